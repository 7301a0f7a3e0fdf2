// The predefined escapers: text/template's html, js and urlquery functions,
// which templates may call themselves (html/template then merges or keeps
// them, see escape.h).
#pragma once

#include <string>
#include <string_view>

namespace tmpl::detail::escape {

// Go's template.HTMLEscapeString: " ' & < > as character references, NUL as U+FFFD.
void AppendHtmlEscaped(std::string& out, std::string_view s);
// Go's template.JSEscapeString: \ ' " as backslash escapes, < > & = and
// control or unprintable runes as \uXXXX.
void AppendJsEscaped(std::string& out, std::string_view s);
// Go's url.QueryEscape: space as '+', bytes outside [A-Za-z0-9-_.~] as %XX.
void AppendQueryEscaped(std::string& out, std::string_view s);

}  // namespace tmpl::detail::escape
