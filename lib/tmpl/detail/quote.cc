#include "tmpl/detail/quote.h"

namespace tmpl::detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
        int h = HexValue(s[i + k]);
        if (h < 0) return false;
        v = v * 16 + static_cast<uint32_t>(h);
      }
      i += n;
      if (e == 'x') {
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

void AppendEscapedRune(std::string& out, char32_t cp, int len, std::string_view raw, char quote,
                       bool ascii_only) {
  if (len == 1 && cp == 0xFFFD) {  // invalid byte
    out += "\\x";
    out += kHex[static_cast<unsigned char>(raw[0]) >> 4];
    out += kHex[static_cast<unsigned char>(raw[0]) & 15];
    return;
  }
  if (cp == static_cast<char32_t>(quote) || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (IsPrintRune(cp) && (!ascii_only || cp < 0x80)) {
    out.append(raw.substr(0, len));
    return;
  }
  switch (cp) {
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
    for (int k = digits - 1; k >= 0; --k) out += kHex[(cp >> (4 * k)) & 15];
  };
  if (cp < 0x20 || cp == 0x7f) {
    out += "\\x";
    hex(2);
  } else if (cp < 0x10000) {
    out += "\\u";
    hex(4);
  } else {
    out += "\\U";
    hex(8);
  }
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {0xFFFD, 1};
}

void AppendRune(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendQuote(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s.substr(i));
    AppendEscapedRune(out, r.cp, r.len, s.substr(i), '"', ascii_only);
    i += r.len;
  }
  out += '"';
}

void AppendQuoteRune(std::string& out, char32_t cp, bool ascii_only) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::string raw;
  AppendRune(raw, cp);
  out += '\'';
  AppendEscapedRune(out, cp, static_cast<int>(raw.size()) + (cp == 0xFFFD ? 1 : 0), raw, '\'',
                    ascii_only);
  out += '\'';
}

bool Unquote(std::string_view q, std::string& out) {
  out.clear();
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
    if (static_cast<size_t>(r.len) != out.size()) return false;
  }
  return true;
}

bool UnquoteChar(std::string_view q, char32_t& cp) {
  std::string s;
  if (q.size() < 3 || q.front() != '\'' || q.back() != '\'') return false;
  std::string_view body = q.substr(1, q.size() - 2);
  size_t i = 0;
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
