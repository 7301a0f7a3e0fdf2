/*
 * Turns a request target into a path and a query, and a time into the text of a Date header.
 * ParseTarget first cuts off any scheme and authority, then splits at the first '?', and only then
 * has Unescape decode the path; the query stays escaped. Failures come back as the error half of
 * the result, next to an empty value. The date text is cached per thread, so it needs no lock.
 */
#include "http/detail/wire.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "date/date.h"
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
    // An escape cut short by the end of the input reads as -1, so "%4" fails like "%zz".
    const int hi = i + 1 < escaped.size() ? text::HexDigitValue(escaped[i + 1]) : -1;
    const int lo = i + 2 < escaped.size() ? text::HexDigitValue(escaped[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return {{}, errors::Error::New("invalid URL escape \"" +
                                     std::string(escaped.substr(i, 3)) + "\"")};
    }
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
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
  // Succeeds with all three fields empty; the authority is not checked here.
  if (method == "CONNECT" && !target.starts_with('/')) return {std::move(out), {}};
  if (!target.starts_with('/') && !StripSchemeAndAuthority(target)) {
    return {{}, errors::Error::New("invalid URI for request")};
  }
  // Splitting before decoding keeps an escaped "%3F" in the path.
  const std::size_t question = target.find('?');
  out.raw_path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) out.raw_query = std::string(target.substr(question + 1));
  auto [path, err] = Unescape(out.raw_path);
  if (err) return {{}, err};
  out.path = std::move(path);
  return {std::move(out), {}};
}

std::string_view FormatHttpDate(std::chrono::system_clock::time_point when) {
  // The text changes once a second: each thread keeps the last one.
  thread_local int64_t kept_second = std::numeric_limits<int64_t>::min();
  thread_local std::string kept;
  const int64_t second =
      std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
  if (second != kept_second) {
    // lib/date reads UTC by arithmetic; gmtime_r would take the C library's
    // time-zone lock on every call, which the loops would contend for.
    kept = date::Format(date::InUtc(second * date::kSecond), "Mon, 02 Jan 2006 15:04:05 GMT");
    kept_second = second;
  }
  return kept;
}

}  // namespace http::detail
