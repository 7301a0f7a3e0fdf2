#include "server/server.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "database/database.h"
#include "server/articles.h"

namespace server {
namespace {

// Searched in this order, so a file in ./web/data overrides one of the same
// name in ./web/tpl.
const std::vector<std::string> templateDirs = {"./web/tpl", "./web/data"};

// Built once before the first request; only read afterwards.
tmpl::Set templates;

constexpr std::string_view kTemplateSuffix = ".html";

std::vector<std::string> sortedEntryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());  // byte-wise, as char_traits<char> compares
  return names;
}

tmpl::Set getTemplates(std::ostream& log, std::ostream& failures) {
  const std::vector<std::string> allFiles = FindTemplateFiles(templateDirs, log);
  // All or nothing: any unreadable or malformed file leaves the set empty,
  // and every page then reports the template it misses.
  auto [set, err] = tmpl::Set::ParseFiles(allFiles);
  // No files at all is no file's fault: the absent "Template found:" lines say it.
  if (!err || allFiles.empty()) return err ? tmpl::Set() : std::move(set);
  // The pages will only name the missing template; the operator learns
  // here which files are at fault, each parsed alone so that all are named.
  bool named = false;
  for (const std::string& file : allFiles) {
    if (auto alone = tmpl::Set::ParseFiles({file}); alone.error) {
      failures << LocatedTemplateError(alone.error.Text(), file) << std::endl;
      named = true;
    }
  }
  if (!named) failures << err.Text() << std::endl;
  return tmpl::Set();
}

}  // namespace

std::vector<std::string> FindTemplateFiles(const std::vector<std::string>& dirs, std::ostream& log) {
  std::vector<std::string> allFiles;
  for (const std::string& dir : dirs) {
    for (const std::string& name : sortedEntryNames(dir)) {
      if (!std::string_view(name).ends_with(kTemplateSuffix)) continue;
      const std::string filePath = (std::filesystem::path(dir) / name).lexically_normal().string();
      log << "Template found:  " << filePath << std::endl;
      allFiles.push_back(filePath);
    }
  }
  return allFiles;
}

int TemplateErrorLine(std::string_view text, const std::string& path) {
  const std::string base = std::filesystem::path(path).filename().string();
  for (size_t at = text.find(base); at != std::string_view::npos; at = text.find(base, at + 1)) {
    size_t p = at + base.size();
    if (p >= text.size() || text[p] != ':') continue;
    int line = 0;
    size_t digits = 0;
    for (++p; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p, ++digits) {
      line = line * 10 + (text[p] - '0');
    }
    if (digits > 0) return line;
  }
  return 0;
}

std::string LocatedTemplateError(const std::string& text, const std::string& path) {
  const int line = TemplateErrorLine(text, path);
  return (line > 0 ? path + ":" + std::to_string(line) : path) + ": " + text;
}

void LoadTemplates(std::ostream& log, std::ostream& failures) {
  templates = getTemplates(log, failures);
  settleListingContent(templates);
}

const tmpl::Set& templateSet() { return templates; }

void UseLoops(size_t loops) { database::SizeStoreFor(loops); }

errors::Result<mux::Router> CreateRoutes() {
  const std::pair<std::string_view, http::Handler> routes[] = {
      {"/dan/{date}", dailyArticlesHandler},
      {"/{id:[0-9]+}/{slug}", articleHandler},
      {"/", rootHandler},
  };
  mux::Router router;
  for (const auto& [pattern, handler] : routes) {
    if (errors::Error err = router.Handle(pattern, handler)) return {{}, err};
  }
  return {std::move(router), {}};
}

}  // namespace server
