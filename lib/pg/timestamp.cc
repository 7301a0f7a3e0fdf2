/*
 * Parses the date and timestamp text PostgreSQL sends, such as "2024-02-29 13:45:00.25+05:30",
 * into a date::Time. ReadTimestamp moves a Cursor once from left to right through date, time,
 * fraction, offset and era, checks the values, and writes its result only when the whole text was
 * used. ParseTimestamp wraps it for callers who need an error message in place of a bool. Text of
 * another form, "infinity" included, is refused.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "date/date.h"
#include "errors/errors.h"
#include "pg/pg.h"
#include "pg/detail/timestamp.h"
#include "text/text.h"

namespace pg {
namespace {

constexpr int kMinYearDigits = 4;
constexpr int kMaxYearDigits = 7;  // the server's range ends in 294276
constexpr int kMaxFractionDigits = 9;
constexpr int64_t kOffsetHoursLimit = 24;
constexpr std::string_view kBcSuffix = " BC";

// Reads the server's fixed-layout text left to right.
class Cursor final {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Between `min` and `max` decimal digits into `value`.
  bool Digits(int min, int max, int64_t& value) {
    // Stops after `max` digits and leaves the rest of a longer number for the next step to reject.
    // With the limits used here, at most 9, `value` cannot overflow. Too few digits returns false
    // without moving back, so callers give up at once.
    int count = 0;
    value = 0;
    while (count < max && pos_ < text_.size() && IsDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    return count >= min;
  }
  // Like Digits, also returning how many were read.
  int CountedDigits(int max, int64_t& value) {
    const size_t start = pos_;
    Digits(0, max, value);
    return static_cast<int>(pos_ - start);
  }
  bool Skip(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool Skip(std::string_view literal) {
    // `pos_` never passes the end, so substr cannot throw; at the end it gives an empty view.
    if (text_.substr(pos_).starts_with(literal)) {
      pos_ += literal.size();
      return true;
    }
    return false;
  }
  bool Done() const { return pos_ == text_.size(); }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  size_t pos_ = 0;
};

// Two digits after a colon, or 0 when no colon follows.
bool OptionalPart(Cursor& in, int64_t& value) {
  value = 0;
  return !in.Skip(':') || in.Digits(2, 2, value);
}

}  // namespace

namespace detail {

bool ReadTimestamp(std::string_view text, bool with_time, date::Time& out) {
  Cursor in(text);
  int64_t year = 0, month = 0, day = 0;
  if (!in.Digits(kMinYearDigits, kMaxYearDigits, year) || !in.Skip('-') || !in.Digits(2, 2, month) ||
      !in.Skip('-') || !in.Digits(2, 2, day)) {
    return false;
  }
  int64_t hour = 0, minute = 0, second = 0, nanos = 0;
  int32_t offset = 0;
  if (with_time) {
    if (!in.Skip(' ') || !in.Digits(2, 2, hour) || !in.Skip(':') || !in.Digits(2, 2, minute) ||
        !in.Skip(':') || !in.Digits(2, 2, second)) {
      return false;
    }
    if (in.Skip('.')) {
      int digits = in.CountedDigits(kMaxFractionDigits, nanos);
      if (digits == 0) return false;
      // Scales to nanoseconds: ".25" reads 25 from 2 digits, and seven more tens make 250000000.
      for (; digits < kMaxFractionDigits; ++digits) nanos *= 10;
    }
    const bool east = in.Skip('+');
    if (east || in.Skip('-')) {
      int64_t oh = 0, om = 0, os = 0;
      if (!in.Digits(2, 2, oh) || !OptionalPart(in, om) || !OptionalPart(in, os)) return false;
      if (oh >= kOffsetHoursLimit || om >= 60 || os >= 60) return false;
      // The sign covers all parts: "-03:30" gives 3 * 3600 + 30 * 60 = 12600, stored as -12600.
      const int64_t seconds = oh * 3600 + om * 60 + os;
      offset = static_cast<int32_t>(east ? seconds : -seconds);
    }
  }
  const bool bc = in.Skip(kBcSuffix);
  if (!in.Done()) return false;
  // Before Christ there is no year 0: 1 BC is astronomical year 0.
  if (bc) year = 1 - year;
  // The month is checked first so that DaysInMonth gets one in 1..12. The BC shift has already
  // happened, so 29 February of 1 BC is looked up in year 0.
  if (month < 1 || month > 12 || day < 1 || day > date::DaysInMonth(year, static_cast<int>(month)) ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  out = date::FromCivil(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                        static_cast<int>(minute), static_cast<int>(second), nanos, offset);
  return true;
}

}  // namespace detail

errors::Result<date::Time> ParseTimestamp(std::string_view text, bool with_time) {
  date::Time time;
  if (!detail::ReadTimestamp(text, with_time, time)) {
    return {{}, errors::Error::New("cannot parse time " + text::Quote(text))};
  }
  return {time, {}};
}

}  // namespace pg
