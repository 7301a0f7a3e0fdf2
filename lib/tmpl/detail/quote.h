// Go-style quoting of text: strconv.Quote / Unquote and UTF-8 decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl::detail {

// Decodes one UTF-8 sequence at the start of `s` (non-empty): the code point
// and its length; an invalid sequence gives U+FFFD and length 1.
struct Rune {
  char32_t cp;
  int len;
};
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t cp);

// strconv.Quote: a double-quoted Go string literal; with `ascii_only`,
// strconv.QuoteToASCII (every non-ASCII rune escaped).
void AppendQuote(std::string& out, std::string_view s, bool ascii_only = false);
// strconv.QuoteRune (QuoteRuneToASCII with `ascii_only`): a single-quoted Go
// character literal.
void AppendQuoteRune(std::string& out, char32_t cp, bool ascii_only = false);
// Whether Go's strconv.IsPrint holds: letters, marks, numbers, punctuation,
// symbols (Unicode 15.0) and U+0020.
bool IsPrintRune(char32_t cp);

// strconv.Unquote of a "..." `...` or '...' literal; false when malformed.
bool Unquote(std::string_view quoted, std::string& out);
// The code point of a '...' literal; false unless exactly one character.
bool UnquoteChar(std::string_view quoted, char32_t& out);
// strconv.UnquoteChar: the first character of `s`, plain or escaped (an
// unescaped `quote` is refused); `used` is its length in `s`. False on a bad
// escape.
bool UnquoteFirst(std::string_view s, char quote, char32_t& out, size_t& used);

}  // namespace tmpl::detail
