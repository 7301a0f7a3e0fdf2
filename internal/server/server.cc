#include "server/server.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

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

tmpl::Set getTemplates(std::ostream& log) {
  const std::vector<std::string> allFiles = FindTemplateFiles(templateDirs, log);
  // All or nothing: any unreadable or malformed file leaves the set empty,
  // and every page then reports the template it misses.
  auto [set, err] = tmpl::Set::ParseFiles(allFiles);
  if (err) return tmpl::Set();
  return std::move(set);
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

void LoadTemplates(std::ostream& log) {
  templates = getTemplates(log);
  settleListingContent(templates);
}

const tmpl::Set& templateSet() { return templates; }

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
