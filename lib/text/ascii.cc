/*
 * Folds and compares text byte by byte through the constexpr one-character AsciiLower.
 */
#include <string>
#include <string_view>

#include "text/text.h"

namespace text {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool AsciiHasPrefixFold(std::string_view s, std::string_view prefix) {
  // The size test runs first so substr yields exactly prefix.size() bytes; an empty prefix
  // matches.
  return s.size() >= prefix.size() && AsciiEqualFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace text
