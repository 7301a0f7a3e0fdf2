// The web front end: the template set shared by every request, and the route
// table that sends each request to its page handler.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "mux/mux.h"
#include "tmpl/tmpl.h"

namespace server {

// Finds and parses the template files of the site's template directories into
// the shared template set; prints one "Template found: " line per file to
// `log`. Called once at start, before the first request. A parse failure
// leaves the set empty, so every page answers 500 naming the missing template;
// each failing file gets one line on `failures`: "file:line: engine text".
void LoadTemplates(std::ostream& log, std::ostream& failures);

// The template set loaded at start, which the page handlers render; empty
// until LoadTemplates ran.
const tmpl::Set& templateSet();

// Sizes what the handlers keep per event loop (the store's connections) for
// the `loops` loops the site runs. Called once at start, before the first
// request.
void UseLoops(size_t loops);

// The route table: "/dan/{date}", "/{id:[0-9]+}/{slug}", "/", in that order.
// Fails, naming the pattern, when a pattern does not compile.
errors::Result<mux::Router> CreateRoutes();

// The ".html" files of `dirs`, in directory order and then byte-wise name
// order, as cleaned paths; each is printed to `log` as it is found. A
// directory that cannot be listed contributes nothing.
std::vector<std::string> FindTemplateFiles(const std::vector<std::string>& dirs, std::ostream& log);

// The line an engine message gives for the file at `path` (it names files by
// base name: "home.html:12:"), or 0.
int TemplateErrorLine(std::string_view text, const std::string& path);
// The message prefixed with the file and line it is about, so that an editor
// can jump there: "web/tpl/home.html:12: template: home.html:12: …".
std::string LocatedTemplateError(const std::string& text, const std::string& path);

}  // namespace server
