// Points in time with the zone offset they are shown in, calendar arithmetic,
// the host's local zone, named zones of the time-zone database, and text
// forms written with reference-time layouts ("2006-01-02 15:04:05"). Knows
// nothing of the application.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/errors.h"

namespace date {

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000 * kNanosecond;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// An instant (nanoseconds since 1970-01-01 00:00:00 UTC) and the zone in which
// its calendar fields are read. `zone_name` is an abbreviation such as "CET"
// or "UTC"; empty means an unnamed fixed offset, printed as the offset itself.
//
// `unix_nanos` alone covers 1677-09-21 to 2262-04-11. Instants outside that
// span (a parsed "0001-01-01", a database "4713-01-01 BC") carry the overflow
// in `nanos_high`: the instant is nanos_high * 2^64 + unix_nanos. It is zero
// for every instant `unix_nanos` can hold, so code that only meets such
// instants may read `unix_nanos` directly; the functions below handle both.
struct Time {
  int64_t unix_nanos = 0;
  int32_t offset_seconds = 0;  // east of UTC
  char zone_name[8] = {};      // NUL-terminated abbreviation, possibly empty
  int32_t nanos_high = 0;      // see above; 0 from 1677 to 2262

  std::string_view ZoneName() const;
  friend bool operator==(const Time&, const Time&) = default;
};

// Calendar fields of a Time in its own zone.
struct Civil {
  int64_t year;   // proleptic Gregorian, astronomical numbering
  int month;      // 1..12
  int day;        // 1..31
  int hour, minute, second;
  int64_t nanosecond;
  int weekday;    // 0 = Sunday
  int year_day;   // 1..366
};

Civil ToCivil(const Time& t);
// ToCivil of the instant this thread asked for last, kept: a card formats
// one time with several layouts and asks for its hour in a row.
const Civil& CachedCivil(const Time& t);

// The current instant in the host's local zone: TZ as the C library reads
// it, the zone's file read once and then looked up without a lock; forms of
// TZ that name no file go to the C library.
Time Now();
// `unix_nanos` read in the host's local zone (offset and abbreviation in force then).
Time InLocal(int64_t unix_nanos);
// `unix_nanos` read in UTC, zone name "UTC".
Time InUtc(int64_t unix_nanos);
// Midnight UTC of a calendar date (fields normalised: day 32 rolls over).
Time UtcDate(int64_t year, int month, int day);
// The instant whose clock reading at the fixed offset `offset_seconds` is the
// given one, with an empty zone name (fields normalised like UtcDate). Years
// beyond about ±292 billion are clamped to the representable range.
Time FromCivil(int64_t year, int month, int day, int hour, int minute, int second,
               int64_t nanosecond, int32_t offset_seconds);
// The same instant read at another fixed offset; `zone_name` longer than 7
// bytes is cut to 7.
Time InZone(const Time& t, int32_t offset_seconds, std::string_view zone_name);

// Whole seconds since the epoch (rounded down) and the nanoseconds past them
// (0..999999999).
int64_t UnixSeconds(const Time& t);
int64_t NanosecondOfSecond(const Time& t);
// a - b in nanoseconds, saturated at the int64 limits (about ±292 years).
int64_t Sub(const Time& a, const Time& b);
// Order of instants, whatever their zones.
bool Before(const Time& a, const Time& b);
// Same instant, whatever the zones.
bool Equal(const Time& a, const Time& b);

// Elapsed-time arithmetic: the same zone, `nanos` later.
Time Add(const Time& t, int64_t nanos);
// The instant rounded down (Truncate), or to the nearest with halves up
// (Round), to a multiple of `d` nanoseconds counted from 0001-01-01 UTC, as
// Go's time package rounds; the zone is kept, and d <= 0 changes nothing.
Time Truncate(const Time& t, int64_t d);
Time Round(const Time& t, int64_t d);
// Calendar arithmetic: same clock reading `days` dates later, in the same
// fixed offset as `t` (normalised like mktime).
Time AddDays(const Time& t, int days);
bool IsLeapYear(int64_t year);
// Length of `month` (1..12) in `year`; 0 for a month outside 1..12.
int DaysInMonth(int64_t year, int month);

// Text of `t` written with a reference-time layout: 2006 06 01 1 Jan January
// 02 2 _2 Mon Monday 15 03 3 04 4 05 5 PM pm MST -0700 -07:00 -07 -070000
// -07:00:00 Z0700 Z07:00 Z07 Z070000 Z07:00:00 .000 .999 ,000 ,999 002 __2,
// everything else copied. MST prints the zone name, or for an unnamed zone
// the offset as -0700. Each thread keeps the last few layouts it parsed, so a
// layout used again costs only the writing.
std::string Format(const Time& t, std::string_view layout);
void AppendFormat(std::string& out, const Time& t, std::string_view layout);

// A layout parsed once, for a caller that keeps it and formats with it many
// times: what Format writes with its text, without finding it in the cache.
class Layout final {
 public:
  explicit Layout(std::string_view layout);
  ~Layout();
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

 private:
  friend void AppendFormat(std::string& out, const Time& t, const Layout& layout);
  struct Parsed;
  std::unique_ptr<const Parsed> parsed_;
};
void AppendFormat(std::string& out, const Time& t, const Layout& layout);
// YYYY-MM-DD of `t` in its own zone.
std::string IsoDate(const Time& t);
// The default text of a Time: "2006-01-02 15:04:05.999999999 -0700 MST".
std::string ToString(const Time& t);

// A zone of the system's time-zone database (/usr/share/zoneinfo): the
// offsets and abbreviations a region has used and will use. Immutable, so
// one may be shared between threads.
class Zone;

// The zone called `name` ("Europe/Sarajevo", "Etc/UTC"; "UTC" needs no
// database), read from its TZif file once and kept for the life of the
// process; safe to call from any thread. Fails with "time: invalid location
// name" for an empty name, one that starts with "/" or holds "..", with
// "unknown time zone NAME" when the database has no such file, and with
// "malformed time zone information for NAME" when it cannot be read.
errors::Result<std::shared_ptr<const Zone>> LoadZone(std::string_view name);
// The instant of `t` read in `zone`: the offset and abbreviation in force
// then, past the end of the file's table by the rule the file ends with.
Time InZone(const Time& t, const Zone& zone);
// `t` named with the zone's abbreviation for its instant when the zone's
// offset then is t's own ("2019-03-10 14:30:00 +0100 +0100" becomes
// "... +0100 CET" in Europe/Sarajevo); otherwise `t` unchanged. By name, a
// zone that cannot be loaded also leaves `t` unchanged.
Time NameZone(const Time& t, const Zone& zone);
Time NameZone(const Time& t, std::string_view zone_name);

// Parses exactly YYYY-MM-DD into midnight UTC of that date. Errors read like
//   parsing time "2024-1-1" as "2006-01-02": cannot parse "1-1" as "01"
//   parsing time "2024-13-01": month out of range
//   parsing time "2024-02-30": day out of range
//   parsing time "2024-01-01x": extra text: "x"
// where the quoted input escapes `"` and `\` with a backslash and bytes below
// 0x20 or above 0x7F as \xNN. On error the value is a zero Time.
errors::Result<Time> ParseIsoDate(std::string_view text);

}  // namespace date
