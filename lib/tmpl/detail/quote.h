// Go string literals read back (strconv.Unquote), and the quoting and UTF-8
// helpers of lib/text under the names the engine uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace tmpl::detail {

// DecodeRune takes a non-empty `s`; an invalid sequence gives U+FFFD, length 1.
struct Rune {
  char32_t cp;
  int len;
};
inline Rune DecodeRune(std::string_view s) {
  const text::Rune r = text::DecodeRune(s);
  return {r.code, static_cast<int>(r.width)};
}
using text::AppendRune;
// strconv.Quote; with `ascii_only`, strconv.QuoteToASCII.
inline void AppendQuote(std::string& out, std::string_view s, bool ascii_only = false) {
  if (ascii_only) {
    text::AppendQuoteToAscii(out, s);
  } else {
    text::AppendQuote(out, s);
  }
}
// strconv.QuoteRune; with `ascii_only`, strconv.QuoteRuneToASCII.
inline void AppendQuoteRune(std::string& out, char32_t cp, bool ascii_only = false) {
  if (ascii_only) {
    text::AppendQuoteRuneToAscii(out, cp);
  } else {
    text::AppendQuoteRune(out, cp);
  }
}
inline bool IsPrintRune(char32_t cp) { return text::IsPrint(cp); }

// strconv.Unquote of a "..." `...` or '...' literal; false when malformed.
bool Unquote(std::string_view quoted, std::string& out);
// The code point of a '...' literal; false unless exactly one character.
bool UnquoteChar(std::string_view quoted, char32_t& out);
// strconv.UnquoteChar: the first character of `s`, plain or escaped (an
// unescaped `quote` is refused); `used` is its length in `s`. False on a bad
// escape.
bool UnquoteFirst(std::string_view s, char quote, char32_t& out, size_t& used);

}  // namespace tmpl::detail
