// Contextual auto-escaping: the pass that rewrites a parsed template so each
// action's output is escaped for the HTML, URL, JavaScript or CSS context in
// which it appears.
#pragma once

#include <string>

#include "errors/errors.h"

namespace tmpl::detail {

class TemplateSet;

// Rewrites template `name` (and, transitively, what it calls) for contextual
// escaping. Returns an error in html/template's wording when the template
// cannot be escaped safely; the set may then hold partly rewritten trees and
// must not be rendered.
errors::Error EscapeTemplate(TemplateSet& set, const std::string& name);

}  // namespace tmpl::detail
