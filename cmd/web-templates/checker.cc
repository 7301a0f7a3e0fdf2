/*
 * Loads the template files of the given directories, reports which definition of each template
 * counts, and renders both page templates with article rows, ending in one overall verdict. Run
 * sets the order: the files are parsed one by one, then together into set_, and only after both
 * succeed do the reports and renderings read that set. File indexes tie files_, alone_ and the
 * origins in set_ together, so the load order must stay the same throughout. A parse failure ends
 * the run early, while a page that fails to render is noted and the others still go ahead.
 */
#include "checker.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "date/date.h"
#include "escape_words.h"
#include "model/addresses.h"
#include "server/articles.h"
#include "server/page_data.h"
#include "server/server.h"
#include "tmpl/tmpl.h"

namespace web_templates {
namespace {

constexpr std::string_view kHomePage = "homeHTML";
constexpr std::string_view kArticlePage = "articleHTML";

std::string where(const std::string& path, int line) { return path + ":" + std::to_string(line); }

// fileNamedIn takes a result of 0 to mean that the text does not name this file.
int lineIn(std::string_view text, const std::string& path) { return server::TemplateErrorLine(text, path); }

std::string located(const std::string& text, const std::string& path) {
  return server::LocatedTemplateError(text, path);
}

// The file a rendering error names by its base name. Several files may share
// it; the one whose definitions are in the set is meant.
std::optional<std::string> fileNamedIn(const std::string& text, const std::vector<std::string>& files,
                                       const tmpl::Set& set) {
  // A file in effect overwrites whatever was found before it, while one not in effect is taken
  // only when nothing was found yet. With two files of one base name, the first overridden and the
  // second in effect, the second is returned; if neither is in effect, the first is. Without a
  // match the caller prints the error with no place added.
  std::optional<std::string> found;
  for (size_t i = 0; i < files.size(); ++i) {
    if (lineIn(text, files[i]) == 0) continue;
    const std::vector<std::string> names = set.Names();
    const bool inEffect = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      // Origins carry an index into the list the set was parsed from, so `files` must be that same
      // list in the same order.
      const auto origin = set.OriginOf(name);
      return origin && origin->file == i;
    });
    if (inEffect || !found) found = files[i];
  }
  return found;
}

// One page to render. Two renderings share the template homeHTML, so the label and the file name
// tell them apart, not the template name.
struct Rendering {
  std::string label;     // what a reader would open
  std::string name;      // the page template
  std::string fileName;  // where --out writes it
  tmpl::Map data;
};

// Serves a single run: parseEachFile appends to alone_, and printed_ is not reset. The options and
// both streams are held by reference and must outlive it.
class Checker final {
 public:
  Checker(const Options& options, std::ostream& report, std::ostream& page)
      : options_(options), report_(report), page_(page) {}

  bool Run() {
    files_ = server::FindTemplateFiles(options_.dirs, report_);
    if (files_.empty()) {
      report_ << "No template files found: the server would start with an empty template set, and every "
                 "page would answer 500.\n";
      return false;
    }
    if (!parseEachFile()) return false;
    auto [set, err] = tmpl::Set::ParseFiles(files_);
    if (err) {  // each file parsed alone; should the whole set fail, say so all the same
      report_ << err.Text() << '\n';
      return false;
    }
    set_ = std::move(set);
    reportDefinitions();
    // The result is kept instead of returned at once, so that a missing page template does not
    // hide the listing note or the renderings.
    const bool defined = reportPages();
    reportListingContent();
    // renderPages stands first because && would skip it when a page template is undefined.
    return renderPages() && defined;
  }

 private:
  // Parses every file on its own, so that each faulty file is named, not
  // only the first one the server's all-or-nothing parse stops at.
  bool parseEachFile() {
    bool ok = true;
    for (const std::string& file : files_) {
      auto [set, err] = tmpl::Set::ParseFiles({file});
      if (err) {
        report_ << located(err.Text(), file) << '\n';
        ok = false;
      }
      // Stored even when parsing failed, so that alone_[k] belongs to files_[k].
      alone_.push_back(std::move(set));
    }
    if (!ok) {
      report_ << "The server discards the whole template set when one file fails: every page would "
                 "answer 500.\n";
    }
    return ok;
  }

  // Replays the load file by file: which definition each file adds, which
  // earlier one it replaces, and which of its own is ignored (an empty body
  // does not replace an earlier definition).
  void reportDefinitions() {
    report_ << "Definitions, in load order:\n";
    size_t width = 0;
    // A first pass finds the widest file:line, so that the second can line the names up in one
    // column.
    for (size_t k = 0; k < files_.size(); ++k) {
      for (const auto& [line, name] : byLine(alone_[k]))
        width = std::max(width, where(files_[k], line).size());
    }
    // By template name, the definition in effect after the files handled so far.
    std::map<std::string, tmpl::Set::Origin, std::less<>> inEffect;
    for (size_t k = 0; k < files_.size(); ++k) {
      tmpl::Set prefix;
      const tmpl::Set* upTo = &set_;
      // For file k the set is parsed from files 0 to k, so its origins show the state right after
      // that file loaded. The last file needs no extra parse, as set_ already covers all files.
      if (k + 1 < files_.size()) {
        prefix = std::move(
            tmpl::Set::ParseFiles({files_.begin(), files_.begin() + static_cast<long>(k) + 1}).value);
        upTo = &prefix;
      }
      for (const auto& [line, name] : byLine(alone_[k])) {
        const std::optional<tmpl::Set::Origin> origin = upTo->OriginOf(name);
        if (!origin) continue;
        const auto before = inEffect.find(name);
        report_ << "  " << padded(where(files_[k], line), width) << "  " << name;
        // An origin in another file means this file's definition did not take hold. Say files 0
        // and 1 both define homeHTML: after file 1 the origin is 1 if its body replaced the first,
        // and still 0 if its body was empty.
        if (origin->file != k) {
          report_ << ": empty body, ignored; " << describe(*origin) << " stays";
        } else if (before != inEffect.end()) {
          report_ << ", replacing " << describe(before->second);
        }
        report_ << '\n';
        // Updated only after printing, since `before` may point at this same entry and must still
        // hold the earlier origin.
        inEffect[name] = *origin;
      }
    }
  }

  // The templates one file defines, by the line their bodies start on.
  static std::vector<std::pair<int, std::string>> byLine(const tmpl::Set& file) {
    std::vector<std::pair<int, std::string>> names;
    for (const std::string& name : file.Names()) {
      // Only the line is kept, so the set must come from a single file, as those in alone_ do.
      if (const auto origin = file.OriginOf(name)) names.emplace_back(origin->line, name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string padded(std::string text, size_t width) {
    // Taking the larger size keeps resize from cutting a text that is longer than the width.
    text.resize(std::max(width, text.size()), ' ');
    return text;
  }

  std::string describe(const tmpl::Set::Origin& origin) const {
    return where(files_[origin.file], origin.line);
  }

  bool reportPages() {
    bool ok = true;
    report_ << "Page templates:\n";
    for (std::string_view name : {kHomePage, kArticlePage}) {
      const std::optional<tmpl::Set::Origin> origin = set_.OriginOf(name);
      // 13 is one more than the longest label, "articleHTML:" with its 12 characters.
      report_ << "  " << padded(std::string(name) + ":", 13);
      if (origin) {
        report_ << describe(*origin) << '\n';
      } else {
        report_ << "not defined by any file\n";
        ok = false;
      }
    }
    return ok;
  }

  // The shipped listings show no article text, so the site leaves it out of
  // the listing query; a set whose homeHTML may show it costs the database
  // every listed article's text on every listing page.
  void reportListingContent() {
    // Without a homeHTML there is no listing to judge, and reportPages has already named it as
    // missing.
    if (!set_.OriginOf(kHomePage) || !server::ListingReadsContent(set_)) return;
    report_ << "Note: homeHTML may show an article's .Content (named, or a whole article printed or passed\n"
               "  on): listings then fetch every listed article's text from the database, which the shipped\n"
               "  templates avoid. Show only the fields a listing needs (.Title, .CreatedAt …) to keep it so.\n";
  }

  // Builds two listing pages and, if the wanted article is among the rows, one article page.
  // renderPages tells from the count, 2 or 3, whether the article was found.
  std::vector<Rendering> renderings(const date::Time& now) {
    const std::vector<model::DisplayArticle>& articles = options_.articles;
    std::vector<Rendering> out;

    Rendering front{"front page", std::string(kHomePage), "homeHTML.html", {}};
    front.data.Set("title", tmpl::Value::String("Pocetna"));
    front.data.Set("articles", tmpl::Value::List(articles));
    front.data.SetText("previous", model::DayAddress(date::InLocal(now.unix_nanos - 24 * date::kHour)));
    front.data.Set("next", tmpl::Value::String("/"));
    out.push_back(std::move(front));

    // The empty day is yesterday, so its link to the previous day lies 48 hours before now.
    const date::Time yesterday = date::InLocal(now.unix_nanos - 24 * date::kHour);
    Rendering empty{"day page without articles", std::string(kHomePage), "homeHTML-empty-day.html", {}};
    empty.data.SetText("title", "Arhivnik na dan " + date::IsoDate(yesterday));
    empty.data.Set("articles", tmpl::Value::List(noArticles_));
    empty.data.SetText("previous", model::DayAddress(date::Add(yesterday, -24 * date::kHour)));
    empty.data.Set("next", tmpl::Value::String("/"));
    out.push_back(std::move(empty));

    const auto shown = std::find_if(articles.begin(), articles.end(), [&](const model::DisplayArticle& a) {
      return options_.article_id == 0 || a.ID == options_.article_id;
    });
    if (shown != articles.end()) {
      article_ = *shown;
      // The texts are copied out of article_ before the call changes it. Working on the member
      // leaves the caller's rows as they were, and the member outlasts the renderings built from
      // it.
      model::SetOwnTexts(article_, std::string(article_.Title), model::WithLineBreaks(article_.Content),
                         std::string(article_.Slug), std::string(article_.OriginalUrl));
      // Neighbours by number among the given rows, within the numbers the
      // site looks at; "#" where there is none.
      std::string previous = "#", next = "#";
      // Both bounds are exclusive and close in on the shown article, so the order of the rows does
      // not matter. With rows 1204, 1203, 1202 and 1201 and 1203 shown, 1202 raises `below` from 0
      // and 1201 no longer passes; 1204 becomes next if it lies under NextWindowEnd(1203).
      int64_t below = 0, above = model::NextWindowEnd(shown->ID);
      for (const model::DisplayArticle& a : articles) {
        if (a.ID < shown->ID && a.ID > below) below = a.ID, previous = model::ArticleAddress(a.ID, a.Slug);
        if (a.ID > shown->ID && a.ID < above) above = a.ID, next = model::ArticleAddress(a.ID, a.Slug);
      }
      Rendering page{
          "article page " + model::ArticleAddress(shown->ID, shown->Slug), std::string(kArticlePage), "articleHTML.html", {}};
      page.data.Set("title", tmpl::Value::String(article_.Title));
      page.data.Set("article", tmpl::Value::Record(article_));
      page.data.SetText("previous", previous);
      page.data.SetText("next", next);
      out.push_back(std::move(page));
    }
    return out;
  }

  bool renderPages() {
    const date::Time now = date::Now();
    std::vector<Rendering> pages = renderings(now);
    bool ok = true;
    report_ << "Renderings (" << options_.articles.size() << " articles):\n";
    if (pages.size() < 3) {
      report_ << "  article page: no article " << options_.article_id << " among the rows\n";
      ok = false;
    }
    for (const Rendering& r : pages) {
      auto [html, err] = set_.ExecuteToString(r.name, tmpl::Value::OfMap(r.data));
      report_ << "  " << r.label << " (" << r.name << "): ";
      if (err) {
        // The file is looked up in the engine's own text; the reworded text is only for printing.
        const std::optional<std::string> file = fileNamedIn(err.Text(), files_, set_);
        const std::string words = InAuthorsWords(err.Text());
        report_ << (file ? located(words, *file) : words) << '\n';
        if (words != err.Text()) report_ << "    the site's page says: " << err.Text() << '\n';
        ok = false;
        continue;
      }
      report_ << html.size() << " bytes";
      if (!options_.out_dir.empty()) {
        const std::filesystem::path path = std::filesystem::path(options_.out_dir) / r.fileName;
        std::ofstream file(path, std::ios::binary);
        file << html;
        // Closing first flushes the buffered bytes, so the one test below catches a failed open,
        // write or flush.
        file.close();
        if (!file) {
          report_ << ", cannot write " << path.string();
          ok = false;
        } else {
          report_ << ", written to " << path.string();
        }
      }
      report_ << '\n';
      // homeHTML is rendered twice, and printed_ lets only the first success through: the front
      // page, or the empty day if the front page failed.
      if (r.name == options_.print_page && !printed_) {
        page_ << html;
        printed_ = true;
      }
    }
    report_ << (ok ? "Both page templates render.\n"
                   : "Not every page renders: the site would answer 500 there.\n");
    return ok;
  }

  const Options& options_;
  std::ostream& report_;
  std::ostream& page_;
  std::vector<std::string> files_;
  std::vector<tmpl::Set> alone_;  // each file parsed on its own
  tmpl::Set set_;                 // all files, as the server parses them
  model::DisplayArticle article_;
  const std::vector<model::DisplayArticle> noArticles_;
  bool printed_ = false;
};

}  // namespace

bool Check(const Options& options, std::ostream& report, std::ostream& page) {
  return Checker(options, report, page).Run();
}

}  // namespace web_templates
