/*
 * Builds quoted literals in two ways. The rune-wise path passes each rune, with the bytes it came
 * from, to one shared escaper that appends to the caller's string; the quote character and an
 * ASCII-only flag are its settings. The byte-wise path skips decoding and judges bytes by value
 * alone.
 */
#include <string>
#include <string_view>

#include "text/text.h"

namespace text {
namespace {

// One rune of a quoted literal: `r` as decoded from `raw` (its bytes), inside
// quotes `quote`.
void AppendEscapedRune(std::string& out, Rune r, std::string_view raw, char quote,
                       bool ascii_only) {
  const char32_t code = r.code;
  // A real U+FFFD has width 3 and goes on to the printable test.
  if (code == kRuneError && r.width == 1) {  // a byte that is not UTF-8
    const auto byte = static_cast<unsigned char>(raw[0]);
    out += "\\x";
    out += kLowerHexDigits[byte >> 4];
    out += kLowerHexDigits[byte & 15];
    return;
  }
  // This precedes the printable test because both characters are printable. Only the enclosing
  // quote is escaped, so an apostrophe stays bare inside double quotes.
  if (code == static_cast<char32_t>(quote) || code == '\\') {
    out += '\\';
    out += static_cast<char>(code);
    return;
  }
  if (IsPrint(code) && (!ascii_only || code < 0x80)) {
    out.append(raw.substr(0, r.width));
    return;
  }
  switch (code) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  auto hex = [&](int digits) {
    // Takes hex digits from the most significant down: 0x200B with four digits gives 200b.
    for (int k = digits - 1; k >= 0; --k) out += kLowerHexDigits[(code >> (4 * k)) & 15];
  };
  if (code < 0x20 || code == 0x7f) {
    out += "\\x";
    hex(2);
  } else if (code < 0x10000) {
    out += "\\u";
    hex(4);
  } else {
    out += "\\U";
    hex(8);
  }
}

void AppendQuoted(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s.substr(i));
    AppendEscapedRune(out, r, s.substr(i), '"', ascii_only);
    // The width is at least 1 while bytes remain, so the loop advances even over malformed input.
    i += r.width;
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  // Replacing the value before encoding gives width 3, which keeps the escaper from treating it as
  // a bad byte.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string raw;
  AppendRune(raw, r);
  out += '\'';
  AppendEscapedRune(out, {r, raw.size()}, raw, '\'', ascii_only);
  out += '\'';
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, false);
  return out;
}

void AppendQuote(std::string& out, std::string_view s) { AppendQuoted(out, s, false); }
void AppendQuoteToAscii(std::string& out, std::string_view s) { AppendQuoted(out, s, true); }
void AppendQuoteRune(std::string& out, char32_t r) { AppendQuotedRune(out, r, false); }
void AppendQuoteRuneToAscii(std::string& out, char32_t r) { AppendQuotedRune(out, r, true); }

std::string QuoteBytes(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto byte = static_cast<unsigned char>(ch);
    // 0x7F is copied here, whereas the rune-wise path writes it as \x7f.
    if (byte < 0x20 || byte > 0x7F) {
      out += "\\x";
      out.push_back(kLowerHexDigits[byte >> 4]);
      out.push_back(kLowerHexDigits[byte & 0xF]);
      continue;
    }
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

}  // namespace text
