#include "http/detail/wire.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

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
    const int hi = i + 1 < escaped.size() ? text::HexDigitValue(escaped[i + 1]) : -1;
    const int lo = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return {{}, errors::Error::New("invalid URL escape \"" +
                                     std::string(escaped.substr(i, 3)) + "\"")};
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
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

namespace {

// The calendar date of a day since 1970-01-01 (proleptic Gregorian), by
// arithmetic: gmtime_r takes the C library's time-zone lock on every call,
// which the loops would contend for.
struct CivilDay {
  int64_t year;
  int month, day;
};
CivilDay FromDays(int64_t days) {
  days += 719468;  // from 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

void AppendTwo(std::string& out, int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

std::string Format(int64_t seconds) {
  static constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  const CivilDay civil = FromDays(days);
  const int64_t weekday = days % 7;  // 1970-01-01 was a Thursday
  std::string out;
  out.reserve(29);
  out.append(kDays[weekday < 0 ? weekday + 7 : weekday]).append(", ");
  AppendTwo(out, civil.day);
  out.append(" ").append(kMonths[civil.month - 1]).append(" ").append(std::to_string(civil.year)).append(" ");
  AppendTwo(out, of_day / 3600);
  out += ':';
  AppendTwo(out, of_day / 60 % 60);
  out += ':';
  AppendTwo(out, of_day % 60);
  out.append(" GMT");
  return out;
}

}  // namespace

std::string_view FormatHttpDate(std::chrono::system_clock::time_point when) {
  // The text changes once a second: each thread keeps the last one.
  thread_local int64_t kept_second = std::numeric_limits<int64_t>::min();
  thread_local std::string kept;
  const int64_t second =
      std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  if (second != kept_second) {
    kept = Format(second);
    kept_second = second;
  }
  return kept;
}

}  // namespace http::detail
