/*
 * Converts between UTF-8 bytes and code points. Forward decoding picks the sequence length from
 * the first byte, checks the bytes that follow and then joins their payload bits. Backward
 * decoding finds a likely first byte and reuses the forward decoder, and encoding splits the code
 * point into the same bit groups.
 */
#include <string>
#include <string_view>

#include "text/text.h"

namespace text {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

namespace detail {

Rune DecodeMultiByte(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  constexpr Rune kInvalid{kRuneError, 1};
  // Reading past the end gives 0, which is no continuation byte, so a truncated sequence fails the
  // same checks as a malformed one.
  auto byte = [&](std::size_t i) -> unsigned char {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
  };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80. C3 A9 gives 3 <<
  // 6 | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!IsContinuation(byte(1))) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  // The second byte's range rules out overlong forms, surrogates and values
  // past kMaxRune.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char b1 = byte(1);
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || !IsContinuation(byte(2))) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (byte(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char b1 = byte(1);
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || !IsContinuation(byte(2)) || !IsContinuation(byte(3))) {
      return kInvalid;
    }
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
                                  (byte(3) & 0x3F)),
            4};
  }
  return kInvalid;
}

}  // namespace detail

Rune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  // A rune is at most four bytes: look back no further for its first byte.
  std::size_t start = s.size() - 1;
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
  const Rune r = DecodeRune(s.substr(start));
  // The rune must end exactly where the input does. For C3 A9 80 the scan stops at C3, whose rune
  // covers two of the three bytes, so the trailing 80 is reported as invalid.
  if (start + r.width != s.size()) return {kRuneError, 1};
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    // Four bits, then six and six: 0x20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

}  // namespace text
