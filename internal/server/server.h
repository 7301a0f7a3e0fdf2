// The web front end: the template set shared by every request, and the route
// table that sends each request to its page handler.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "mux/mux.h"
#include "tmpl/tmpl.h"

namespace server {

// Finds and parses the template files of the site's template directories into
// the shared template set; prints one "Template found: " line per file to
// `log`. Called once at start, before the first request. A parse failure
// leaves the set empty, so every page answers 500 naming the missing template.
void LoadTemplates(std::ostream& log);

// The template set loaded at start, which the page handlers render; empty
// until LoadTemplates ran.
const tmpl::Set& templateSet();

// The route table: "/dan/{date}", "/{id:[0-9]+}/{slug}", "/", in that order.
// Fails, naming the pattern, when a pattern does not compile.
errors::Result<mux::Router> CreateRoutes();

// The ".html" files of `dirs`, in directory order and then byte-wise name
// order, as cleaned paths; each is printed to `log` as it is found. A
// directory that cannot be listed contributes nothing.
std::vector<std::string> FindTemplateFiles(const std::vector<std::string>& dirs, std::ostream& log);

}  // namespace server
