#include "date/date.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "date/detail/instant.h"
#include "date/detail/zone.h"

namespace date {
namespace {

using detail::FloorDiv;
using detail::Instant;
using detail::kNanosPerDay;
using detail::SetInstant;
using detail::Wide;

constexpr std::string_view kUtcName = "UTC";
constexpr int64_t kDaysPer400Years = 146097;
// From 0000-03-01, where the eras below start, to 1970-01-01.
constexpr int64_t kEraStartToEpochDays = 719468;

// Clears the whole array first because operator== on Time compares its bytes too: leftovers behind
// a shorter name would make equal times differ. The last byte stays zero.
void SetZoneName(Time& t, std::string_view name) {
  const size_t n = std::min(name.size(), sizeof t.zone_name - 1);
  std::memset(t.zone_name, 0, sizeof t.zone_name);
  std::memcpy(t.zone_name, name.data(), n);
}

// The local zone as this thread last resolved TZ. The zone's own table
// spares glibc's localtime_r, which takes a process-wide lock on every call;
// where no table of ours applies, localtime_r decides, and tzset runs only
// when this thread sees TZ other than it last did (it costs a file check of
// about 2 us per call when TZ is unset).
struct LocalRules {
  bool checked = false;
  std::optional<std::string> tz;
  std::shared_ptr<const Zone> zone;
};

const Zone* RefreshZoneRules() {
  thread_local LocalRules rules;
  const char* tz = std::getenv("TZ");
  const bool same = rules.checked && (tz == nullptr ? !rules.tz.has_value()
                                                    : rules.tz.has_value() && *rules.tz == tz);
  if (same) return rules.zone.get();
  tzset();
  rules.checked = true;
  rules.tz = tz == nullptr ? std::nullopt : std::optional<std::string>(tz);
  rules.zone = detail::LocalZoneFile(tz);
  return rules.zone.get();
}

// Where the zone tables have been checked against the C library.
constexpr int64_t kTableCheckedFrom = -2'208'988'800;  // 1900-01-01
constexpr int64_t kTableCheckedTo = 16'725'225'600;    // 2500-01-01

constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

namespace detail {

// Works in 400-year eras counted from 0000-03-01 so that the leap day falls
// at the end of a year.
void CivilFromDays(int64_t days, Civil& c) {
  // Day 0 gives z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January of
  // 369 + 1600 + 1 = 1970.
  const int64_t z = days + kEraStartToEpochDays;
  // Division truncates towards zero, so a negative z is shifted first: z = -1 falls in era -1 with
  // doe 146096.
  const int64_t era = (z >= 0 ? z : z - (kDaysPer400Years - 1)) / kDaysPer400Years;
  const int64_t doe = z - era * kDaysPer400Years;                         // 0..146096
  // Takes out the leap days before dividing by 365. The last term keeps day 146096, the leap day
  // that ends the era, in year 399 instead of 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                 // 0 = March
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
}

// Inverse of CivilFromDays. `day` is simply added, so day 0 or day 32 runs into the neighbouring
// month.
Wide DaysFromCivil(Wide year, int month, Wide day) {
  const Wide y = month <= 2 ? year - 1 : year;
  const Wide era = FloorDiv(y, 400);
  const Wide yoe = y - era * 400;                                      // 0..399
  const int mp = month > 2 ? month - 3 : month + 9;                    // 0 = March
  const Wide doy = (153 * mp + 2) / 5 + day - 1;
  const Wide doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPer400Years + doe - kEraStartToEpochDays;
}

}  // namespace detail

// The view points into this Time and must not outlive it. The length limit covers an array filled
// without a NUL.
std::string_view Time::ZoneName() const {
  return std::string_view(zone_name, strnlen(zone_name, sizeof zone_name));
}

Civil ToCivil(const Time& t) {
  int64_t days = 0;
  int64_t of_day = 0;
  int64_t local64 = 0;
  // 128-bit division is slow, and almost every instant fits in 64 bits.
  if (t.nanos_high == 0 &&
      !__builtin_add_overflow(t.unix_nanos, int64_t{t.offset_seconds} * kSecond, &local64)) {
    constexpr auto kNanosPerDay64 = static_cast<int64_t>(kNanosPerDay);
    days = local64 / kNanosPerDay64;
    of_day = local64 % kNanosPerDay64;
    // An instant of -1 ns gives day 0 and -1 at first; the correction makes it day -1 and
    // 86399999999999, the last nanosecond of 1969.
    if (of_day < 0) {
      --days;
      of_day += kNanosPerDay64;
    }
  } else {
    const Wide local = Instant(t) + Wide{t.offset_seconds} * kSecond;
    const Wide wide_days = FloorDiv(local, kNanosPerDay);
    of_day = static_cast<int64_t>(local - wide_days * kNanosPerDay);
    days = static_cast<int64_t>(wide_days);
  }
  Civil c{};
  detail::CivilFromDays(days, c);
  const int64_t secs = of_day / kSecond;
  c.nanosecond = of_day % kSecond;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // 1970-01-01 was a Thursday.
  const int64_t weekday = (days + 4) % 7;
  c.weekday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  // The table holds common years, so the leap day is added from March on: 1 March 2024 is 59 + 1 +
  // 1 = 61.
  c.year_day = kDaysBeforeMonth[c.month - 1] + c.day +
               (c.month > 2 && IsLeapYear(c.year) ? 1 : 0);
  return c;
}

Time Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return InLocal(int64_t{ts.tv_sec} * kSecond + ts.tv_nsec);
}

Time InLocal(int64_t unix_nanos) {
  Time t;
  t.unix_nanos = unix_nanos;
  const Zone* zone = RefreshZoneRules();
  const int64_t secs = static_cast<int64_t>(FloorDiv(unix_nanos, kSecond));
  if (zone != nullptr && secs >= kTableCheckedFrom && secs < kTableCheckedTo) {
    const detail::Period& period = zone->At(secs);
    t.offset_seconds = period.offset_seconds;
    SetZoneName(t, period.abbreviation);
    return t;
  }
  const time_t c_secs = static_cast<time_t>(secs);
  tm fields{};
  if (localtime_r(&c_secs, &fields) == nullptr) return InUtc(unix_nanos);
  t.offset_seconds = static_cast<int32_t>(fields.tm_gmtoff);
  SetZoneName(t, fields.tm_zone != nullptr ? std::string_view(fields.tm_zone)
                                           : std::string_view());
  return t;
}

Time InUtc(int64_t unix_nanos) {
  Time t;
  t.unix_nanos = unix_nanos;
  SetZoneName(t, kUtcName);
  return t;
}

Time UtcDate(int64_t year, int month, int day) {
  Time t = FromCivil(year, month, day, 0, 0, 0, 0, 0);
  SetZoneName(t, kUtcName);
  return t;
}

Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
               int64_t nanosecond, int32_t offset_seconds) {
  // Fields in their ranges within these years need no 128-bit arithmetic:
  // the instant fits 64 bits, as a database's rows do.
  if (year >= 1700 && year <= 2200 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
      hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 62 && nanosecond >= 0 &&
      nanosecond < kSecond && offset_seconds > -detail::kSecondsPerDay && offset_seconds < detail::kSecondsPerDay) {
    const int64_t y = month <= 2 ? year - 1 : year;  // from 1699: no negative era
    const int64_t era = y / 400;
    const int64_t yoe = y - era * 400;
    const int mp = month > 2 ? month - 3 : month + 9;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + day - 1;
    const int64_t days = era * kDaysPer400Years + doe - kEraStartToEpochDays;
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
    Time t;
    t.offset_seconds = offset_seconds;
    t.unix_nanos = seconds * kSecond + nanosecond;
    return t;
  }
  const Wide month_index = Wide{month} - 1;
  const Wide year_carry = FloorDiv(month_index, 12);
  const int m = static_cast<int>(month_index - year_carry * 12) + 1;
  const Wide days = detail::DaysFromCivil(Wide{year} + year_carry, m, Wide{day});
  const Wide clock = days * kNanosPerDay + Wide{hour} * kHour + Wide{minute} * kMinute +
                     Wide{second} * kSecond + Wide{nanosecond};
  Time t;
  t.offset_seconds = offset_seconds;
  SetInstant(t, clock - Wide{offset_seconds} * kSecond);
  return t;
}

Time InZone(const Time& t, int32_t offset_seconds, std::string_view zone_name) {
  Time out = t;
  out.offset_seconds = offset_seconds;
  SetZoneName(out, zone_name);
  return out;
}

int64_t UnixSeconds(const Time& t) {
  // Within the 64-bit range (1677-2262) a 64-bit division is enough.
  if (t.nanos_high == 0) {
    const int64_t seconds = t.unix_nanos / kSecond;
    return t.unix_nanos % kSecond < 0 ? seconds - 1 : seconds;
  }
  return static_cast<int64_t>(FloorDiv(Instant(t), kSecond));
}

int64_t NanosecondOfSecond(const Time& t) {
  const Wide i = Instant(t);
  return static_cast<int64_t>(i - FloorDiv(i, kSecond) * kSecond);
}

int64_t Sub(const Time& a, const Time& b) {
  const Wide d = Instant(a) - Instant(b);
  if (d > Wide{INT64_MAX}) return INT64_MAX;
  if (d < Wide{INT64_MIN}) return INT64_MIN;
  return static_cast<int64_t>(d);
}

bool Before(const Time& a, const Time& b) { return Instant(a) < Instant(b); }

// Unlike operator==, this ignores the offset and the zone name.
bool Equal(const Time& a, const Time& b) { return Instant(a) == Instant(b); }

Time Add(const Time& t, int64_t nanos) {
  Time out = t;
  SetInstant(out, Instant(t) + Wide{nanos});
  return out;
}

namespace {

// Go counts multiples of a duration from its zero time, 0001-01-01 UTC.
constexpr Wide kYearOne = Wide{-62135596800} * kSecond;

// The time since year one modulo `d` (> 0), in [0, d).
Wide RemainderSinceYearOne(const Time& t, int64_t d) {
  // The remainder takes the sign of the dividend, so instants before year one need `d` added to
  // land in [0, d).
  Wide r = (Instant(t) - kYearOne) % d;
  if (r < 0) r += d;
  return r;
}

}  // namespace

// The starting point matters for steps longer than a day: 0001-01-01 was a Monday, so d = 7 days
// yields Mondays at midnight UTC.
Time Truncate(const Time& t, int64_t d) {
  if (d <= 0) return t;
  Time out = t;
  SetInstant(out, Instant(t) - RemainderSinceYearOne(t, d));
  return out;
}

Time Round(const Time& t, int64_t d) {
  if (d <= 0) return t;
  const Wide r = RemainderSinceYearOne(t, d);
  Time out = t;
  // With d = 60, r = 29 goes down by 29 and r = 30 goes up by 30. The sum is 128-bit and cannot
  // overflow.
  SetInstant(out, r + r < Wide{d} ? Instant(t) - r : Instant(t) + (Wide{d} - r));
  return out;
}

Time AddDays(const Time& t, int days) {
  // A fixed offset has no daylight-saving jumps: the same clock reading on a
  // later date is always a whole number of 24-hour days away.
  Time out = t;
  SetInstant(out, Instant(t) + Wide{days} * kNanosPerDay);
  return out;
}

bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int64_t year, int month) {
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

}  // namespace date
