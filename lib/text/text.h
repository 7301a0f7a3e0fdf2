// Byte-level text helpers the libraries share: ASCII case folding and hex
// digits, UTF-8 decoding and encoding as Go's unicode/utf8 does it, Go's
// quoting of strings and runes, and host:port text. Knows nothing of the
// application.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// ---- ASCII ------------------------------------------------------------------
// Only 'A'..'Z' and 'a'..'z' fold; every other byte, non-ASCII included, is
// left as it is (whatever the C locale says).

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view s);
bool AsciiEqualFold(std::string_view a, std::string_view b);
bool AsciiHasPrefixFold(std::string_view s, std::string_view prefix);

// The value of a hex digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// ---- UTF-8 ------------------------------------------------------------------

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// A code point and the number of bytes it took.
struct Rune {
  char32_t code;
  std::size_t width;
};

namespace detail {
Rune DecodeMultiByte(std::string_view s);
}  // namespace detail

// The rune at the start of `s`. A byte that does not begin a well-formed
// sequence (overlong forms, surrogates and code points past U+10FFFF are not)
// gives {kRuneError, 1}; an empty `s` gives {kRuneError, 0}. A real U+FFFD is
// told apart by its width, 3.
inline Rune DecodeRune(std::string_view s) {
  if (!s.empty() && static_cast<unsigned char>(s[0]) < 0x80) {
    return {static_cast<char32_t>(s[0]), 1};
  }
  return detail::DecodeMultiByte(s);
}
// The rune at the end of `s`, with the same results.
Rune DecodeLastRune(std::string_view s);
// The UTF-8 form of `r`; a surrogate or a value past kMaxRune is written as
// U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and
// U+0020 (Unicode 15.0).
bool IsPrint(char32_t r);

// ---- Quoting ------------------------------------------------------------------

// Go's strconv.Quote: a double-quoted Go string literal. `"` and `\` are
// escaped, \a \b \f \n \r \t \v named, a byte that is not UTF-8 written \xNN,
// an unprintable rune \xNN, \uNNNN or \UNNNNNNNN; printable runes are copied.
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);
// strconv.QuoteToASCII: the same, every non-ASCII rune escaped as well.
void AppendQuoteToAscii(std::string& out, std::string_view s);
// strconv.QuoteRune and QuoteRuneToASCII: a single-quoted Go rune literal; a
// surrogate or a value past kMaxRune is quoted as U+FFFD.
void AppendQuoteRune(std::string& out, char32_t r);
void AppendQuoteRuneToAscii(std::string& out, char32_t r);
// The byte-wise quoting of Go's time package errors: `"` and `\` escaped,
// every byte below 0x20 or above 0x7F written \xNN, the rest copied.
std::string QuoteBytes(std::string_view s);

// ---- Network addresses --------------------------------------------------------

// "host:port", with the host in brackets when it holds a ':' (an IPv6
// address): "127.0.0.1:8080", "[::1]:8080".
std::string JoinHostPort(std::string_view host, unsigned port);

}  // namespace text
