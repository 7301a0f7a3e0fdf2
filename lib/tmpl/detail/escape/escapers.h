// The escaping functions the escape pass appends to action pipelines, each
// byte-exact with html/template's: first over text (the value's printed
// form), then as native escaper commands over Values.
#pragma once

#include <string>
#include <string_view>

#include "tmpl/detail/parse/ast.h"

namespace tmpl::detail::escape {

// The text that replaces a value a filter rejects.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Text escapers. `is_html` says the text is trusted HTML.
void EscapeHtml(std::string& out, std::string_view s, bool is_html);          // element text
void EscapeRcdata(std::string& out, std::string_view s, bool is_html);        // title, textarea
void EscapeAttr(std::string& out, std::string_view s, bool is_html);          // quoted value
void EscapeHtmlNospace(std::string& out, std::string_view s, bool is_html);   // unquoted value
void FilterHtmlName(std::string& out, std::string_view s);                    // attribute name
void FilterUrl(std::string& out, std::string_view s);                         // URL start
void EscapeUrl(std::string& out, std::string_view s);                         // query, fragment
void NormalizeUrl(std::string& out, std::string_view s);                      // URL path
void FilterAndEscapeSrcset(std::string& out, std::string_view s);             // srcset
void EscapeJsStr(std::string& out, std::string_view s);                       // JS '...' "..."
void EscapeJsTmplLit(std::string& out, std::string_view s);                   // JS `...`
void EscapeJsRegexp(std::string& out, std::string_view s);                    // JS /.../
void EscapeCss(std::string& out, std::string_view s);                         // CSS strings
void FilterCssValue(std::string& out, std::string_view s);                    // CSS values

// Whether a URL may be emitted as it is: no scheme, or http, https, mailto.
bool IsSafeUrl(std::string_view s);

// The JavaScript value literal of v (JSON, padded with spaces where it could
// merge with a neighbouring token).
void EscapeJsVal(std::string& out, const Value& v);

// The escapers the escape pass can append to a pipeline.
enum class Escaper : unsigned char {
  kAttr,
  kComment,
  kCss,
  kCssValueFilter,
  kHtmlNameFilter,
  kHtml,
  kJsRegexp,
  kJsStr,
  kJsTmplLit,
  kJsVal,
  kNospace,
  kRcdata,
  kSrcset,
  kUrlEscaper,
  kUrlFilter,
  kUrlNormalizer,
};

// The native command for `e` and the name it shows in the tree
// ("_html_template_htmlescaper").
EscaperFn EscaperFunction(Escaper e);
std::string_view EscaperName(Escaper e);

}  // namespace tmpl::detail::escape
