// web-templates: checks a site's template files the way the server loads
// them, and previews its pages without a database.
//
//   web-templates [--warn] [--rows FILE] [--article ID] [--out DIR] [--print PAGE] [DIR...]
//
// DIR...: the template directories in load order, by default the server's
// own, ./web/tpl and ./web/data (run it where the server runs). Exit status
// 0 when both page templates render, 1 when they do not, 2 for bad usage.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checker.h"
#include "date/date.h"
#include "sample_data.h"

namespace {

// Turns the command line into one Options value and hands it to Check, together with a stream for
// the report and one for the page HTML. Arguments are parsed first, then the articles are loaded
// and the output directory is made, so Check starts with its input already in place. Failures on
// the way there go through usage and end with status 2, which leaves status 1 to mean that the
// check itself failed.
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: web-templates [--warn] [--rows FILE] [--article ID] [--out DIR] [--print homeHTML|articleHTML]\n"
    "                     [DIR...]\n"
    "\n"
    "Finds and parses the template files of DIR... (default: ./web/tpl ./web/data, as the server\n"
    "loads them), tells which file defines each template and which definitions replace which,\n"
    "and renders the front page, an empty day page and an article page.\n"
    "\n"
    "  --rows FILE     render with these article rows (a JSON array of objects with the columns\n"
    "                  of the articles table) instead of the built-in sample articles\n"
    "  --article ID    the article the article page shows (default: the first row)\n"
    "  --out DIR       also write each rendering to an .html file in DIR\n"
    "  --print PAGE    write that page's HTML to standard output; the report goes to standard error\n"
    "  --warn          before the site starts: the report, on standard error, only when something\n"
    "                  would fail, and exit status 0 whatever the check finds\n"
    "\n"
    "Exit status: 0 when both page templates render, 1 when they do not, 2 for bad usage.\n";

// Returns the status instead of exiting, so main can report a problem and leave in a single return
// statement.
int usage(std::string_view problem) {
  std::cerr << "web-templates: " << problem << "\n\n" << kUsage;
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  web_templates::Options options;
  std::string rowsFile;
  std::vector<std::string> dirs;
  bool warn = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last has no value, so its branch is passed over and the "-" test below
    // reports it. With one, the next argument is taken whatever it looks like: "--rows --warn"
    // names a file called "--warn".
    const bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--warn") {
      warn = true;
    } else if (arg == "--rows" && hasValue) {
      rowsFile = argv[++i];
    } else if (arg == "--article" && hasValue) {
      const std::string_view id = argv[++i];
      const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), options.article_id);
      // The whole argument must be one positive number: "12x" stops the parse at "x", short of the
      // end, "0" fails the last test, and a number too large for the field sets ec.
      if (ec != std::errc() || end != id.data() + id.size() || options.article_id <= 0) {
        return usage("--article needs an article number");
      }
    } else if (arg == "--out" && hasValue) {
      options.out_dir = argv[++i];
    } else if (arg == "--print" && hasValue) {
      options.print_page = argv[++i];
      if (options.print_page != "homeHTML" && options.print_page != "articleHTML") {
        return usage("--print takes homeHTML or articleHTML");
      }
    } else if (arg.starts_with("-")) {
      return usage("unknown option or missing value: " + std::string(arg));
    } else {
      dirs.emplace_back(arg);
    }
  }
  // Directories given by the user replace both defaults rather than adding to them, and keep their
  // command-line order, which is the load order.
  options.dirs = dirs.empty() ? std::vector<std::string>{"./web/tpl", "./web/data"} : dirs;

  const date::Time now = date::Now();
  if (rowsFile.empty()) {
    options.articles = web_templates::SampleArticles(now);
  } else {
    std::ifstream in(rowsFile, std::ios::binary);
    if (!in) return usage("cannot read " + rowsFile + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    auto [articles, err] = web_templates::ArticlesFromJson(text.str(), now);
    if (err) return usage(rowsFile + ": " + err.Text());
    // An empty array is valid JSON but leaves no first row for the article page to default to.
    if (articles.empty()) return usage(rowsFile + ": no article rows");
    options.articles = std::move(articles);
  }
  if (!options.out_dir.empty()) {
    std::error_code ec;
    // A directory that already exists is no error here, and with ec passed a failure comes back as
    // a code instead of an exception.
    std::filesystem::create_directories(options.out_dir, ec);
    if (ec) return usage("cannot create " + options.out_dir + ": " + ec.message());
  }

  if (warn) {
    // Run before every start of the site: silent when all is well, and never
    // the reason a start fails.
    std::ostringstream report;
    // Receives the page HTML and is then dropped, so --print writes no page in this mode.
    std::ostringstream page;
    if (!web_templates::Check(options, report, page)) {
      std::cerr << report.str() << "The site starts all the same; check: cd "
                << std::filesystem::current_path().string() << " && tabloteka-web-templates" << std::endl;
    }
    return 0;
  }
  // With --print, standard output carries the page, so the report moves to standard error and the
  // HTML can be redirected on its own.
  std::ostream& report = options.print_page.empty() ? std::cout : std::cerr;
  const bool ok = web_templates::Check(options, report, std::cout);
  std::cout.flush();
  return ok ? 0 : 1;
}
