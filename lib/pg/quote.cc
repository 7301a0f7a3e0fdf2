/*
 * Turns a byte string into a double-quoted one in which quotes, backslashes and ASCII control
 * bytes are escaped, so the result stays on one line.
 */
#include "pg/detail/quote.h"

#include <string>
#include <string_view>

namespace pg::detail {

std::string Quote(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    // Where char is signed, a byte such as 0xc3 is negative and would pass the < 0x20 test; as
    // unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace pg::detail
