// The template conformance cases as a data file: each case names its group,
// its template files, the template it executes, the page data's V and the
// output it wants. The format is described at the top of
// conformance/cases.txt; this reader is strict, so that a slip in an edited
// case is an error naming its line rather than a case that quietly changed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmpl_test {

struct ConformanceCase {
  std::string group;
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, text
  std::string exec;
  std::string v;
  std::string want;  // the output, or "ERR " and the error text
  int line = 0;      // of its "case" line
};

struct ConformanceCases {
  std::vector<ConformanceCase> cases;
  std::string error;  // "source:line: what is wrong"; empty when all were read
};

// Reads `text`; `source` names it in errors and in each case's place.
ConformanceCases ParseConformanceCases(std::string_view text, std::string_view source);
// Reads the file at `path`.
ConformanceCases ReadConformanceCases(const std::string& path);

}  // namespace tmpl_test
