/*
 * Builds page addresses, article markup and the bound of the "next" search from their arguments
 * alone, with no shared state.
 */
#include "model/addresses.h"

#include <charconv>
#include <cstddef>
#include <limits>

namespace model {
namespace {

constexpr std::string_view kDayPrefix = "/dan/";
constexpr std::string_view kLineBreak = "<br>\n";

}  // namespace

std::string DayAddress(const date::Time& day) { return std::string(kDayPrefix) + date::IsoDate(day); }

std::string ArticleAddress(int64_t id, std::string_view slug) {
  // The longest 64-bit number, with its sign, takes 20 characters, so the conversion cannot run
  // out of room and its error code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  std::string url;
  url.reserve(static_cast<size_t>(end - digits) + slug.size() + 2);
  url += '/';
  url.append(digits, end);
  url += '/';
  url += slug;
  return url;
}

std::string WithLineBreaks(std::string_view text) {
  size_t breaks = 0;
  // Counting first lets one reservation fit the result: "a\nb" has 3 bytes and one break that
  // grows by 4, so 7.
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++breaks;
  std::string out;
  out.reserve(text.size() + breaks * (kLineBreak.size() - 1));
  // Whole runs between newlines at a time: an article is kilobytes of text
  // and a few dozen breaks.
  while (!text.empty()) {
    const size_t at = text.find('\n');
    if (at == std::string_view::npos) {
      out += text;
      break;
    }
    out.append(text.data(), at);
    out += kLineBreak;
    text.remove_prefix(at + 1);
  }
  return out;
}

int64_t NextWindowEnd(int64_t id) {
  // Comparing before adding avoids signed overflow, which is undefined; an id of 5 gives 1005.
  return id > std::numeric_limits<int64_t>::max() - kNextWindow ? std::numeric_limits<int64_t>::max()
                                                                 : id + kNextWindow;
}

}  // namespace model
