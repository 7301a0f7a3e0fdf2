// The tokenizer that advances an escaping Context over literal template
// text, and the rewriting of that text for output (HTML, JS and CSS comments
// dropped, stray '<' in element text written as "&lt;").
#pragma once

#include <string>
#include <string_view>

#include "tmpl/detail/escape/context.h"

namespace tmpl::detail::escape {

// What an attribute's value holds, by the attribute's name.
enum class ContentType : unsigned char { kPlain, kUnsafe, kURL, kCSS, kJS, kHTML, kSrcset };

// The content type of attribute `name` (lower case): data- and namespace
// prefixes are looked through, on* is script, names containing "src", "uri"
// or "url" are URLs.
ContentType AttrType(std::string_view name);

// The context after text `s` in context `c`, and the text to emit in its
// place. On a kError result `out` is unspecified.
struct TextResult {
  Context context;
  std::string out;
};
TextResult EscapeText(const Context& c, std::string_view s);

// The text content of HTML `html`: tags and comments removed, the content
// of script, style, title and textarea kept as text.
std::string StripTags(std::string_view html);

// Go's strconv.Quote of `s`, cut to `max_runes` runes of input when >= 0
// (fmt's "%.32q").
std::string GoQuote(std::string_view s, int max_runes = -1);

// html.UnescapeString: decodes character references.
std::string UnescapeHtml(std::string_view s);

}  // namespace tmpl::detail::escape
