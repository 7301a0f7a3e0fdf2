/*
 * Takes a request target apart and renders times for a header. ParseTarget removes a scheme and
 * authority first, then cuts at the first '?', and only then has Unescape decode the path, so an
 * escaped "%3F" stays in the path instead of starting a query. The query is handed on still
 * escaped. Failures travel as the error half of the Result, beside an empty value.
 */
#include "http/detail/wire.h"

#include <ctime>

#include "text/text.h"

namespace http::detail {
namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// "http://host/p?q" with the scheme and authority stripped: "/p?q". Returns
// false when `target` has no scheme.
bool StripSchemeAndAuthority(std::string_view& target) {
  const std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(target[i])) return false;
  }
  const std::string_view rest = target.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?");
  target = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  return true;
}

}  // namespace

errors::Result<std::string> Unescape(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out.push_back(escaped[i]);
      continue;
    }
    // The bounds tests turn an escape cut off by the end, such as "%4", into -1 and so into the
    // error below.
    const int hi = i + 1 < escaped.size() ? text::HexDigitValue(escaped[i + 1]) : -1;
    const int lo = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return {{}, errors::Error::New("invalid URL escape \"" +
                                     std::string(escaped.substr(i, 3)) + "\"")};
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Steps over both digits, so decoded output is never decoded again: "%2541" becomes "%41".
    i += 2;
  }
  return {std::move(out), {}};
}

errors::Result<Target> ParseTarget(std::string_view target, std::string_view method) {
  Target out;
  if (target == "*") {
    out.raw_path = out.path = "*";
    return {std::move(out), {}};
  }
  // A CONNECT target such as "h:443" succeeds with every field left empty.
  if (method == "CONNECT" && !target.starts_with('/')) return {std::move(out), {}};
  if (!target.starts_with('/') && !StripSchemeAndAuthority(target)) {
    return {{}, errors::Error::New("invalid URI for request")};
  }
  const std::size_t question = target.find('?');
  out.raw_path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) out.raw_query = std::string(target.substr(question + 1));
  auto [path, err] = Unescape(out.raw_path);
  if (err) return {{}, err};
  out.path = std::move(path);
  return {std::move(out), {}};
}

std::string FormatHttpDate(std::chrono::system_clock::time_point when) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Good for 0 to 99 only, which covers the day and clock fields.
  auto two = [](int v) { return std::string{char('0' + v / 10), char('0' + v % 10)}; };
  std::string out;
  out.reserve(29);
  out.append(kDays[tm.tm_wday]).append(", ").append(two(tm.tm_mday)).append(" ");
  out.append(kMonths[tm.tm_mon]).append(" ").append(std::to_string(tm.tm_year + 1900)).append(" ");
  out.append(two(tm.tm_hour)).append(":").append(two(tm.tm_min)).append(":").append(two(tm.tm_sec));
  out.append(" GMT");
  return out;
}

}  // namespace http::detail
