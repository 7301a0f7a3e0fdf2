// The YYYY-MM-DD reader behind day addresses, with error texts that name the
// layout element where reading stopped.
#include <string>

#include "date/date.h"
#include "text/text.h"

namespace date {
namespace {

constexpr std::string_view kLayout = "2006-01-02";
constexpr std::string_view kYearElement = "2006";
constexpr std::string_view kMonthElement = "01";
constexpr std::string_view kDayElement = "02";
constexpr std::string_view kHyphen = "-";

// Inputs in error texts, quoted byte by byte as Go's time package does.
using text::QuoteBytes;

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

errors::Result<Time> CannotParse(std::string_view text, std::string_view rest,
                                 std::string_view element) {
  return {Time{},
          errors::Error::New("parsing time " + QuoteBytes(text) + " as " + QuoteBytes(kLayout) +
                             ": cannot parse " + QuoteBytes(rest) + " as " + QuoteBytes(element))};
}

errors::Result<Time> OutOfRange(std::string_view text, std::string_view what) {
  return {Time{}, errors::Error::New("parsing time " + QuoteBytes(text) + ": " + std::string(what) +
                                     " out of range")};
}

// Two digits at the start of `rest`, consumed; -1 when they are not there.
int TakeTwoDigits(std::string_view& rest) {
  if (!IsDigitAt(rest, 0) || !IsDigitAt(rest, 1)) return -1;
  const int value = (rest[0] - '0') * 10 + (rest[1] - '0');
  rest.remove_prefix(2);
  return value;
}

}  // namespace

errors::Result<Time> ParseIsoDate(std::string_view text) {
  std::string_view rest = text;

  // The year's four bytes are taken before they are checked, so a bad year
  // reports what follows them.
  if (rest.size() < 4 || !IsDigitAt(rest, 0)) return CannotParse(text, rest, kYearElement);
  const std::string_view year_text = rest.substr(0, 4);
  rest.remove_prefix(4);
  int year = 0;
  for (const char ch : year_text) {
    if (ch < '0' || ch > '9') return CannotParse(text, rest, kYearElement);
    year = year * 10 + (ch - '0');
  }

  if (!rest.starts_with(kHyphen)) return CannotParse(text, rest, kHyphen);
  rest.remove_prefix(1);
  const int month = TakeTwoDigits(rest);
  if (month < 0) return CannotParse(text, rest, kMonthElement);
  if (month < 1 || month > 12) return OutOfRange(text, "month");

  if (!rest.starts_with(kHyphen)) return CannotParse(text, rest, kHyphen);
  rest.remove_prefix(1);
  const int day = TakeTwoDigits(rest);
  if (day < 0) return CannotParse(text, rest, kDayElement);

  if (!rest.empty()) {
    return {Time{}, errors::Error::New("parsing time " + QuoteBytes(text) +
                                       ": extra text: " + QuoteBytes(rest))};
  }
  if (day < 1 || day > DaysInMonth(year, month)) return OutOfRange(text, "day");
  return {UtcDate(year, month, day), {}};
}

}  // namespace date
