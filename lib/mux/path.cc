/*
 * Normalises request paths and percent-encodes them for URLs. The router compares CleanPath's
 * result with the path it received and, when they differ, redirects to that result passed through
 * EscapePath.
 */
#include <string>
#include <string_view>
#include <vector>

#include "mux/detail/path.h"
#include "mux/mux.h"
#include "text/text.h"

namespace mux {
namespace {

constexpr std::string_view kPathSafe = "-_.~$&+,/:;=@";

bool StaysUnescaped(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kPathSafe.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  // `out` is "/seg" repeated; `starts` remembers where each segment began so
  // that ".." drops one in constant time.
  std::string out;
  out.reserve(path.size() + 1);
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(i, end - i);
    if (segment == "..") {
      // At the root there is nothing to drop, so "/../a" gives "/a".
      if (!starts.empty()) {
        // For "/a/b/../c", `starts` is {0, 2} here: cutting "/a/b" to 2 leaves "/a", then "/c"
        // follows.
        out.resize(starts.back());
        starts.pop_back();
      }
    } else if (segment != ".") {
      starts.push_back(out.size());
      out += '/';
      out += segment;
    }
    i = end;
  }
  // An empty path returns here too, so back() below has a character to read.
  if (out.empty()) return "/";
  if (path.back() == '/') out += '/';
  return out;
}

namespace detail {

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Where char is signed, a byte such as 0xC3 would otherwise shift to a negative index.
    const auto c = static_cast<unsigned char>(ch);
    if (StaysUnescaped(c)) {
      out += ch;
    } else {
      out += '%';
      out += text::kUpperHexDigits[c >> 4];
      out += text::kUpperHexDigits[c & 0x0F];
    }
  }
  return out;
}

}  // namespace detail
}  // namespace mux
