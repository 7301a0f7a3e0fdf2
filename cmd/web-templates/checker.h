// The template check: finds and parses the template files as the server
// does, tells which file's definition of each template is in effect, and
// renders both page templates with article data, so that template authors see
// every fault without a database or a running site.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/model.h"

namespace web_templates {

struct Options {
  // Template directories in load order (the server's: ./web/tpl, ./web/data).
  std::vector<std::string> dirs;
  // What the pages show: the listing in this order; the article page shows
  // the article numbered `article_id`, or the first one when it is 0.
  std::vector<model::DisplayArticle> articles;
  int64_t article_id = 0;
  // When set, each rendering is also written to a file in this directory.
  std::string out_dir;
  // When set ("homeHTML" or "articleHTML"), that page is written to `page`.
  std::string print_page;
};

// Writes the report to `report` (and a page asked for to `page`). True when
// every file parsed and both page templates rendered.
bool Check(const Options& options, std::ostream& report, std::ostream& page);

}  // namespace web_templates
