/*
 * Turns Go string and character literals into the text they stand for. UnquoteOne handles one
 * character or escape and moves the index on; Unquote loops over it for a whole literal, while
 * UnquoteChar and UnquoteFirst call it once. When Unquote returns false, out may hold part of the
 * text.
 */
#include "tmpl/detail/quote.h"

namespace tmpl::detail {
namespace {

// One escaped or plain character of a quoted literal at s[i]; advances i.
bool UnquoteOne(std::string_view s, size_t& i, char quote, std::string& out) {
  char c = s[i];
  if (c == quote && quote != '`') return false;
  if (c != '\\') {
    Rune r = DecodeRune(s.substr(i));
    out.append(s.substr(i, r.len));
    i += r.len;
    return true;
  }
  if (i + 1 >= s.size()) return false;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case '\\': out += '\\'; return true;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \' is refused inside "..." and \" inside
      // '...'.
      if (e != quote) return false;
      out += e;
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return false;
      uint32_t v = 0;
      for (size_t k = 0; k < n; ++k) {
        int h = text::HexDigitValue(s[i + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
        // In '...' the number is a code point, in "..." a raw byte: \xe9 adds U+00E9, two bytes of
        // UTF-8, or the single byte E9.
        if (quote == '\'') {
          AppendRune(out, v);
        } else {
          out += static_cast<char>(v);
        }
        return true;
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
      AppendRune(out, v);
      return true;
    }
    default:
      if (e >= '0' && e <= '7') {
        if (i + 2 > s.size()) return false;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2; ++k) {
          char d = s[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        // Three octal digits can reach 511: \377 is 255 and passes, \400 is 256 and fails.
        if (v > 255) return false;
        i += 2;
        if (quote == '\'') {
          AppendRune(out, v);
        } else {
          out += static_cast<char>(v);
        }
        return true;
      }
      return false;
  }
}

}  // namespace

bool Unquote(std::string_view q, std::string& out) {
  out.clear();
  // The size test keeps a lone quote character from serving as both ends.
  if (q.size() < 2 || q.front() != q.back()) return false;
  char quote = q.front();
  std::string_view body = q.substr(1, q.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return true;
  }
  if (quote != '"' && quote != '\'') return false;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '\n') return false;
    if (!UnquoteOne(body, i, quote, out)) return false;
  }
  if (quote == '\'') {
    if (out.empty()) return false;
    Rune r = DecodeRune(out);
    // The first character must cover all of out, which refuses 'ab'.
    if (static_cast<size_t>(r.len) != out.size()) return false;
  }
  return true;
}

bool UnquoteChar(std::string_view q, char32_t& cp) {
  std::string s;
  if (q.size() < 3 || q.front() != '\'' || q.back() != '\'') return false;
  std::string_view body = q.substr(1, q.size() - 2);
  size_t i = 0;
  // Input left over after one character, as in 'ab', leaves i short of the end.
  if (!UnquoteOne(body, i, '\'', s) || i != body.size()) return false;
  cp = DecodeRune(s).cp;
  return true;
}

bool UnquoteFirst(std::string_view s, char quote, char32_t& cp, size_t& used) {
  if (s.empty()) return false;
  std::string one;
  size_t i = 0;
  if (!UnquoteOne(s, i, quote, one)) return false;
  used = i;
  cp = DecodeRune(one).cp;
  return true;
}

}  // namespace tmpl::detail
