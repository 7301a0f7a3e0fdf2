// The zones behind date::LoadZone: a TZif file's table of transitions and the
// POSIX TZ rule in its footer, which carries on past the table's end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "errors/errors.h"

namespace date {

namespace detail {

// One kind of local time: offset east of UTC, daylight saving or not, and
// the abbreviation ("CET", "-03").
struct Period {
  int32_t offset_seconds = 0;
  bool dst = false;
  std::string abbreviation;
};

// A footer rule such as "CET-1CEST,M3.5.0,M10.5.0/3": standard time, and
// optionally daylight saving time between two yearly dates.
struct PosixRule {
  // A yearly date: the Julian day `J1..365` (Feb 29 never counted), the day
  // of the year `0..365`, or `Mm.w.d` (day d of week w of month m, w = 5 the
  // last), at `time` seconds of local time (-167 h..167 h).
  struct Date {
    enum class Kind : uint8_t { kJulian, kDayOfYear, kMonthWeekDay };
    Kind kind = Kind::kMonthWeekDay;
    int day = 0;  // J day, day of year, or weekday 0..6 (0 = Sunday)
    int month = 0;
    int week = 0;
    int32_t time = 2 * 3600;
  };

  Period standard;
  std::optional<Period> daylight;
  Date start;  // into daylight saving time, in standard time
  Date end;    // back to standard time, in daylight saving time

  const Period& At(int64_t unix_seconds) const;
};

// Parses a POSIX TZ string as RFC 8536 extends it (version 3 rule times);
// nullopt when it is malformed.
std::optional<PosixRule> ParsePosixRule(std::string_view tz);

}  // namespace detail

namespace detail {

// The zone the C library would read for the TZ value `tz` (null when unset):
// /etc/localtime, or a file of the zone directory. Null when the C library
// must decide itself: no such file, a POSIX rule as TZ, TZDIR set, an empty
// TZ. Each file is read once per process.
std::shared_ptr<const Zone> LocalZoneFile(const char* tz);

}  // namespace detail

class Zone final {
 public:
  const std::string& Name() const { return name_; }
  // What applies at `unix_seconds`: the table's entry, past the table's last
  // transition the footer's rule, before its first one the first period.
  const detail::Period& At(int64_t unix_seconds) const;

  // Reads TZif data (versions 1 to 4; leap-second records are skipped).
  static errors::Result<std::shared_ptr<const Zone>> Parse(std::string_view name,
                                                           std::string_view tzif);
  // A zone of one period and no transitions.
  static std::shared_ptr<const Zone> Fixed(std::string_view name, detail::Period period);

 private:
  Zone() = default;

  std::string name_;
  std::vector<int64_t> transitions_;  // ascending, in Unix seconds
  std::vector<uint8_t> transition_periods_;
  std::vector<detail::Period> periods_;
  std::optional<detail::PosixRule> rule_;
};

}  // namespace date
