// Contextual auto-escaping: the pass that rewrites a parsed template so each
// action's output is escaped for the HTML, URL, JavaScript or CSS context in
// which it appears.
#pragma once

#include <string>

#include "errors/errors.h"

namespace tmpl::detail {

class TemplateSet;

// Rewrites template `name` (and, transitively, what it calls) for contextual
// escaping: escaper commands appended to actions, text rewritten, calls
// renamed to copies of their targets specialised for the calling context
// (added to the set). Trees already escaped are left as they are. Returns
// an error in html/template's wording ("html/template:NAME:LINE:COL: ...")
// when the template cannot be escaped safely; the set is then unchanged and
// `name` must not be rendered.
errors::Error EscapeTemplate(TemplateSet& set, const std::string& name);

}  // namespace tmpl::detail
