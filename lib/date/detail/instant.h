// Wide instants and day counts shared by the date library's sources.
#pragma once

#include <cstdint>

#include "date/date.h"

namespace date::detail {

// 128 bits hold any instant the two fields of Time can express.
__extension__ typedef __int128 Wide;

inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr Wide kNanosPerDay = Wide{kSecondsPerDay} * kSecond;
// Instants are kept where their whole seconds fit in int64.
inline constexpr Wide kMaxInstant = Wide{INT64_MAX} * kSecond;
inline constexpr Wide kMinInstant = Wide{INT64_MIN} * kSecond;

inline Wide Instant(const Time& t) {
  return Wide{t.nanos_high} * (Wide{1} << 64) + Wide{t.unix_nanos};
}

// Stores `instant` (clamped to the kept range) into `t`, keeping its zone.
inline void SetInstant(Time& t, Wide instant) {
  if (instant > kMaxInstant) instant = kMaxInstant;
  if (instant < kMinInstant) instant = kMinInstant;
  const auto low = static_cast<int64_t>(static_cast<uint64_t>(instant));
  t.unix_nanos = low;
  t.nanos_high = static_cast<int32_t>((instant - Wide{low}) >> 64);
}

inline Wide FloorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date with month in 1..12
// and day counted from 1 (day may lie outside the month).
Wide DaysFromCivil(Wide year, int month, Wide day);
// Year, month and day of a day count since 1970-01-01 (the other fields of
// `c` are left alone).
void CivilFromDays(int64_t days, Civil& c);

}  // namespace date::detail
