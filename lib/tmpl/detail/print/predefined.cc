/*
 * Appends text to a caller's string in escaped form, with one function each for HTML, JavaScript
 * strings and URL queries. Each makes a single pass over the input and keeps no state. `s` must
 * not view `out` itself, since growing `out` may move its storage. Input that is already escaped
 * is escaped again.
 */
#include "tmpl/detail/print/predefined.h"

#include "text/text.h"
#include "tmpl/detail/quote.h"

namespace tmpl::detail::escape {

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
}

void AppendJsEscaped(std::string& out, std::string_view s) {
  constexpr std::string_view kHex = text::kUpperHexDigits;
  // At least four digits: a rune above U+FFFF keeps all of its own.
  auto unicode = [&](char32_t cp) {
    out += "\\u";
    int digits = cp > 0xFFFFF ? 6 : cp > 0xFFFF ? 5 : 4;
    for (int k = digits - 1; k >= 0; --k) out += kHex[(cp >> (4 * k)) & 15];
  };
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            unicode(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // An invalid sequence decodes with length 1, so the loop still advances; printable runes are
    // copied as their source bytes, not encoded anew.
    detail::Rune r = detail::DecodeRune(s.substr(i));
    if (detail::IsPrintRune(r.cp)) {
      out.append(s.substr(i, r.len));
    } else {
      unicode(r.cp);
    }
    i += r.len;
  }
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
  constexpr std::string_view kHex = text::kUpperHexDigits;
  for (char ch : s) {
    // Unsigned, so that c >> 4 stays within kHex for bytes from 0x80 up: C3 A9 gives %C3%A9.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace tmpl::detail::escape
