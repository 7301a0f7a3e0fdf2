/*
 * Checks calendar arithmetic on `date::Time`: civil fields to instants and back, carrying of
 * out-of-range fields, differences, rounding and zones. Expected values come from fixed tables,
 * from a day-by-day walk over one 400-year cycle, from a second route through `FromCivil`, and
 * from the C library's `localtime_r`. Most tests build a time with `UtcDate`, `FromCivil` or
 * `InUtc`, move it, then read it back through `ToCivil` or `ToString`. The `LocalZone` tests
 * change TZ, which the whole process shares, so they depend on the fixture to restore it.
 */
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "date/date.h"

namespace {

TEST(ToCivil, KnownDates) {
  struct Case {
    int64_t year;
    int month, day;
    int64_t unix_seconds;
    int weekday, year_day;
  };
  // Weekdays count from Sunday as 0 and year days from 1, so 1970-01-01, a Thursday, is 4 and 1.
  // March 1 is day 61 in 2000 but day 60 in 1900, which has no leap day. Year 0 exists and is a
  // leap year, with year -1 right before it.
  const Case cases[] = {
      {1970, 1, 1, 0, 4, 1},
      {1969, 12, 31, -86400, 3, 365},
      {2000, 2, 29, 951782400, 2, 60},
      {2000, 3, 1, 951868800, 3, 61},
      {1900, 3, 1, -2203891200, 4, 60},
      {2024, 12, 31, 1735603200, 2, 366},
      {0, 1, 1, -62167219200, 6, 1},
      {0, 2, 29, -62162121600, 2, 60},
      {-1, 12, 31, -62167305600, 5, 365},
      {1, 1, 1, -62135596800, 1, 1},
      {9999, 12, 31, 253402214400, 5, 365},
      {10000, 1, 1, 253402300800, 6, 1},
      {-4713, 11, 24, -210866803200, 1, 328},
  };
  for (const Case& c : cases) {
    // Packs the date into one number for the failure message: 2000-02-29 shows as 20000229.
    SCOPED_TRACE(c.year * 10000 + c.month * 100 + c.day);
    const date::Time t = date::UtcDate(c.year, c.month, c.day);
    EXPECT_EQ(date::UnixSeconds(t), c.unix_seconds);
    const date::Civil civil = date::ToCivil(t);
    EXPECT_EQ(civil.year, c.year);
    EXPECT_EQ(civil.month, c.month);
    EXPECT_EQ(civil.day, c.day);
    EXPECT_EQ(civil.hour, 0);
    EXPECT_EQ(civil.weekday, c.weekday);
    EXPECT_EQ(civil.year_day, c.year_day);
  }
}

TEST(ToCivil, ReadsFieldsInTheTimesOwnOffset) {
  // 1999-12-31 23:59:59.5 UTC is already the next year at +01:00.
  const date::Time utc = date::Add(date::UtcDate(2000, 1, 1), -date::kSecond / 2);
  // `InZone` keeps the instant and changes the reading: 23:59:59.5 UTC becomes 00:59:59.5 on
  // January 1.
  const date::Civil c = date::ToCivil(date::InZone(utc, 3600, "CET"));
  EXPECT_EQ(c.year, 2000);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 0);
  EXPECT_EQ(c.minute, 59);
  EXPECT_EQ(c.second, 59);
  EXPECT_EQ(c.nanosecond, 500'000'000);
  // One nanosecond before the epoch must borrow from the second, giving 59 s and 999,999,999 ns
  // rather than a negative remainder.
  const date::Civil before_epoch = date::ToCivil(date::InUtc(-1));
  EXPECT_EQ(before_epoch.year, 1969);
  EXPECT_EQ(before_epoch.second, 59);
  EXPECT_EQ(before_epoch.nanosecond, 999'999'999);
}

TEST(ToCivil, EveryDayOfFourHundredYearsFollowsTheCalendar) {
  // Walks 0000-01-01 .. 0399-12-31 day by day and checks each step against
  // the month lengths, which also pins where the leap days fall.
  date::Time t = date::UtcDate(0, 1, 1);
  date::Civil prev = date::ToCivil(t);
  // 400 years hold 400 * 365 + 97 = 146,097 days, so the last step lands on 0400-01-01. The checks
  // inside are ASSERTs because each step is judged against the previous one, and a single slip
  // would otherwise repeat through the rest of the walk.
  for (int i = 0; i < 146097; ++i) {
    t = date::AddDays(t, 1);
    const date::Civil c = date::ToCivil(t);
    // The previous day's own month length decides whether the month goes on. The year is compared
    // only when a month starts, and once more after the loop.
    if (prev.day < date::DaysInMonth(prev.year, prev.month)) {
      ASSERT_EQ(c.day, prev.day + 1);
      ASSERT_EQ(c.month, prev.month);
    } else {
      ASSERT_EQ(c.day, 1);
      // December wraps to January, as 12 % 12 + 1 = 1, while March gives 3 % 12 + 1 = 4.
      ASSERT_EQ(c.month, prev.month % 12 + 1);
      ASSERT_EQ(c.year, prev.month == 12 ? prev.year + 1 : prev.year);
    }
    ASSERT_EQ(c.weekday, (prev.weekday + 1) % 7);
    prev = c;
  }
  EXPECT_EQ(prev.year, 400);
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  struct Case {
    int64_t year;
    bool leap;
  };
  for (const Case c : {Case{2000, true}, Case{0, true}, Case{1900, false}, Case{2023, false},
                       Case{2024, true}, Case{-4, true}, Case{-100, false}, Case{-400, true}}) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(date::IsLeapYear(c.year), c.leap);
    EXPECT_EQ(date::DaysInMonth(c.year, 2), c.leap ? 29 : 28);
  }
  EXPECT_EQ(date::DaysInMonth(2023, 4), 30);
  EXPECT_EQ(date::DaysInMonth(2023, 12), 31);
  // A month outside 1 to 12 has length 0; it does not wrap into a neighbouring year as it does in
  // `UtcDate`.
  EXPECT_EQ(date::DaysInMonth(2023, 0), 0);
  EXPECT_EQ(date::DaysInMonth(2023, 13), 0);
}

TEST(UtcDate, NormalisesFieldsOutsideTheirRange) {
  struct Case {
    int64_t year;
    int month, day;
    std::string_view want;
  };
  // Months carry into the year and days into the month, in both directions. Month 0 is the
  // December before, so month -11 of 2024 is January 2023. Day 0 is the last day of the month
  // before, which for March is February 29 or 28 depending on the year.
  const Case cases[] = {
      {2024, 1, 32, "2024-02-01"}, {2024, 13, 1, "2025-01-01"}, {2024, 0, 1, "2023-12-01"},
      {2024, 3, 0, "2024-02-29"},  {2023, 3, 0, "2023-02-28"},  {2024, -11, 1, "2023-01-01"},
      {2024, 1, 366, "2024-12-31"},
  };
  for (const Case& c : cases) {
    const date::Time t = date::UtcDate(c.year, c.month, c.day);
    EXPECT_EQ(date::IsoDate(t), c.want) << c.year << " " << c.month << " " << c.day;
    EXPECT_EQ(t.ZoneName(), "UTC");
  }
}

TEST(FromCivil, ClockReadingAtAFixedOffset) {
  const date::Time t = date::FromCivil(2024, 3, 9, 7, 5, 0, 0, 3600);
  // 07:05 at +01:00 is 06:05 UTC: midnight at 1709942400 plus 21,900 seconds.
  EXPECT_EQ(date::UnixSeconds(t), 1709964300);
  EXPECT_EQ(t.offset_seconds, 3600);
  // A fixed offset brings no zone name, so `ToString` prints the offset again in the name's place.
  EXPECT_EQ(t.ZoneName(), "");
  EXPECT_EQ(date::ToString(t), "2024-03-09 07:05:00 +0100 +0100");
}

// Ordinary fields take a 64-bit path; a month past December takes the general
// one. Both must name the same instant, across the years where the first
// path ends and starts, leap days, offsets and fractions.
TEST(FromCivil, OrdinaryFieldsGiveWhatTheGeneralPathGives) {
  const int64_t years[] = {1600, 1699, 1700, 1701, 1899, 1900, 1969, 1970, 2000, 2024, 2100, 2199, 2200, 2201, 2300};
  struct Clock {
    int hour, minute, second;
    int64_t nanos;
    int32_t offset;
  };
  // Some offsets push the instant onto another UTC day: 12:00 at +14:00 is 22:00 the day before,
  // and 23:00 at -12:15 is 11:15 the day after.
  const Clock clocks[] = {{0, 0, 0, 0, 0},           {23, 59, 59, 999'999'999, 0}, {7, 5, 0, 120'000, 3600},
                          {0, 30, 0, 0, -5 * 3600},  {12, 0, 0, 1, 14 * 3600},     {23, 0, 0, 0, -(12 * 3600 + 15)}};
  for (const int64_t year : years) {
    for (int month = 1; month <= 12; ++month) {
      // Days 29 to 31 are tried in short months too, where both calls must carry alike: 1900-02-30
      // is 1900-03-02.
      for (const int day : {1, 15, 28, 29, 30, 31}) {
        for (const Clock& c : clocks) {
          const date::Time t = date::FromCivil(year, month, day, c.hour, c.minute, c.second, c.nanos, c.offset);
          // Names the same month with a number from 13 to 24, so March 2024 is passed as month 15
          // of 2023.
          const date::Time general =
              date::FromCivil(year - 1, month + 12, day, c.hour, c.minute, c.second, c.nanos, c.offset);
          EXPECT_EQ(t, general) << year << "-" << month << "-" << day << " " << c.hour << " " << c.offset;
        }
      }
    }
  }
}

TEST(Arithmetic, AddSubAndCompareAcrossTheInt64NanosecondRange) {
  const date::Time far_past = date::UtcDate(1, 1, 1);
  const date::Time epoch = date::InUtc(0);
  // Year 1 lies about 62 billion seconds before the epoch, while 64 bits of nanoseconds reach only
  // about 9.2 billion, so the high part is needed.
  EXPECT_NE(far_past.nanos_high, 0);
  EXPECT_EQ(epoch.nanos_high, 0);
  EXPECT_TRUE(date::Before(far_past, epoch));
  EXPECT_FALSE(date::Before(epoch, far_past));
  // A difference too large for 64 bits stops at the limit of its sign instead of wrapping.
  EXPECT_EQ(date::Sub(epoch, far_past), INT64_MAX);
  EXPECT_EQ(date::Sub(far_past, epoch), INT64_MIN);
  EXPECT_EQ(date::Sub(date::InUtc(5), date::InUtc(-7)), 12);

  // Stepping over the edge of what unix_nanos holds and back again.
  const date::Time edge = date::InUtc(INT64_MAX);
  const date::Time past_edge = date::Add(edge, 1);
  EXPECT_EQ(past_edge.nanos_high, 1);
  EXPECT_EQ(date::Sub(past_edge, edge), 1);
  EXPECT_EQ(date::Add(past_edge, -1), edge);
  EXPECT_EQ(date::ToString(past_edge), "2262-04-11 23:47:16.854775808 +0000 UTC");

  EXPECT_EQ(date::IsoDate(date::AddDays(far_past, -1)), "0000-12-31");
  EXPECT_EQ(date::UnixSeconds(date::InUtc(-1)), -1);
  // Seconds round down, not toward zero: -1,000,000,001 ns is second -2. With `NanosecondOfSecond`
  // the parts add up again, as -1 ns is second -1 plus 999,999,999 ns.
  for (const auto& [nanos, seconds] : {std::pair<int64_t, int64_t>{-1'000'000'000, -1}, {-1'000'000'001, -2},
                                       {999'999'999, 0}, {1'000'000'000, 1}, {INT64_MIN, -9'223'372'037},
                                       {INT64_MAX, 9'223'372'036}}) {
    EXPECT_EQ(date::UnixSeconds(date::InUtc(nanos)), seconds) << nanos;
  }
  EXPECT_EQ(date::UnixSeconds(past_edge), 9'223'372'036);
  EXPECT_EQ(date::UnixSeconds(far_past), -62'135'596'800);
  EXPECT_EQ(date::NanosecondOfSecond(date::InUtc(-1)), 999'999'999);
  // `Equal` compares instants, so a different offset and name do not matter.
  EXPECT_TRUE(date::Equal(date::InZone(epoch, 3600, "CET"), epoch));
}

// Multiples count from 0001-01-01 UTC, a Monday: days end at UTC midnight
// whatever the zone, weeks on Mondays; halves round up, also before year one.
TEST(RoundAndTruncate, MultiplesSinceYearOne) {
  const date::Time t = date::InZone(date::FromCivil(2024, 3, 9, 7, 5, 0, 500'000'000, 3600), 3600, "CET");
  const date::Time half = date::InZone(date::FromCivil(2024, 3, 9, 6, 5, 0, 0, 0), 0, "UTC");
  const date::Time before_year_one = date::Add(date::UtcDate(1, 1, 1), -500'000'000);
  struct Case {
    date::Time t;
    bool round;
    int64_t d;
    std::string_view want;
  };
  // `t` is 06:05:00.5 UTC, so cutting to a day gives midnight UTC, shown as 01:00 at +01:00, and
  // cutting to a week gives Monday March 4. `half` lies exactly between 06:00 and 06:10 and rounds
  // up. Before year one, truncating still goes to the earlier multiple. A zero or negative step
  // leaves the time as it was, fraction included.
  const Case cases[] = {
      {t, false, date::kSecond, "2024-03-09 07:05:00 +0100 CET"},
      {t, true, date::kSecond, "2024-03-09 07:05:01 +0100 CET"},
      {half, true, 10 * date::kMinute, "2024-03-09 06:10:00 +0000 UTC"},
      {half, false, 10 * date::kMinute, "2024-03-09 06:00:00 +0000 UTC"},
      {t, true, date::kHour, "2024-03-09 07:00:00 +0100 CET"},
      {t, false, 24 * date::kHour, "2024-03-09 01:00:00 +0100 CET"},
      {t, false, 7 * 24 * date::kHour, "2024-03-04 01:00:00 +0100 CET"},
      {t, true, 0, "2024-03-09 07:05:00.5 +0100 CET"},
      {t, false, -date::kSecond, "2024-03-09 07:05:00.5 +0100 CET"},
      {before_year_one, false, date::kSecond, "0000-12-31 23:59:59 +0000 UTC"},
      {before_year_one, true, date::kSecond, "0001-01-01 00:00:00 +0000 UTC"},
      {date::InUtc(0), false, date::kHour, "1970-01-01 00:00:00 +0000 UTC"},
  };
  for (const Case& c : cases) {
    const date::Time got = c.round ? date::Round(c.t, c.d) : date::Truncate(c.t, c.d);
    EXPECT_EQ(date::ToString(got), c.want) << (c.round ? "Round " : "Truncate ") << c.d;
  }
}

TEST(AddDays, KeepsTheClockReadingAndOffset) {
  // 23:30 at -05:00 is already 04:30 UTC on the 29th, so counting days from the UTC date would
  // show here.
  const date::Time t = date::FromCivil(2024, 2, 28, 23, 30, 0, 0, -5 * 3600);
  EXPECT_EQ(date::Format(date::AddDays(t, 1), "2006-01-02 15:04 -07:00"), "2024-02-29 23:30 -05:00");
  EXPECT_EQ(date::Format(date::AddDays(t, 2), "2006-01-02 15:04"), "2024-03-01 23:30");
  EXPECT_EQ(date::Format(date::AddDays(t, -365), "2006-01-02 15:04"), "2023-02-28 23:30");
}

// Sets TZ for one test and puts the old value back.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later `setenv` may invalidate the pointer from `getenv`. An
    // empty optional means TZ was unset, which differs from TZ set to an empty string.
    if (const char* old = std::getenv("TZ")) saved_ = old;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(LocalZone, FollowsTzRulesAndChangesOfTz) {
  setenv("TZ", "Europe/Sarajevo", 1);
  struct Case {
    int64_t unix_seconds;
    std::string_view want;
  };
  // The first two instants are one second apart across the spring change, where the clock skips
  // from 02:00 to 03:00. The third is the moment the clock falls back, so 02:00 is read for the
  // second time that night, now as CET.
  const Case cases[] = {
      {1711846799, "2024-03-31 01:59:59 +0100 CET"},
      {1711846800, "2024-03-31 03:00:00 +0200 CEST"},
      {1729990800, "2024-10-27 02:00:00 +0100 CET"},
      {0, "1970-01-01 01:00:00 +0100 CET"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date::ToString(date::InLocal(c.unix_seconds * date::kSecond)), c.want);
  }
  // TZ changes again with no `tzset` call here, so `InLocal` has to notice the new value itself.
  setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(date::ToString(date::InLocal(1700000000 * date::kSecond)),
            "2023-11-15 03:43:20 +0530 IST");
  setenv("TZ", "UTC", 1);
  const date::Time now = date::Now();
  EXPECT_EQ(now.offset_seconds, 0);
  EXPECT_EQ(now.ZoneName(), "UTC");
}

// Every form TZ takes (unset, a zone name with or without the colon, a path,
// a POSIX rule, nonsense, empty) reads the same offset and name as the C
// library, whether the zone's table or the C library answers.
TEST_F(LocalZone, AgreesWithTheCLibraryForEveryFormOfTz) {
  // POSIX rules count offsets westward, so "XST-14" is 14 hours ahead of UTC. Lord Howe shifts by
  // half an hour in summer, which catches code that assumes whole hours.
  const std::optional<std::string> forms[] = {
      std::nullopt,      "Europe/Sarajevo", ":America/New_York", "/usr/share/zoneinfo/Asia/Kolkata",
      "XST-14",          "CET-1CEST,M3.5.0,M10.5.0/3",          "no/such/zone",
      "",                "UTC",             "../zoneinfo/UTC",   ":Australia/Lord_Howe"};
  // The outermost values, 9 billion seconds either way, stay just inside what `secs * kSecond` can
  // hold in 64 bits. Others fall beyond the 32-bit range of seconds.
  const int64_t instants[] = {0, 1711846799, 1711846800, 1729990800, 1700000000, 2100000000,
                              -1000000000, 4102444800, -5000000000, 9000000000, -9000000000};
  for (const auto& form : forms) {
    SCOPED_TRACE(form ? "TZ=\"" + *form + "\"" : std::string("TZ unset"));
    if (form) {
      setenv("TZ", form->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    for (const int64_t secs : instants) {
      const date::Time ours = date::InLocal(secs * date::kSecond);
      // `localtime_r` is not required to reread TZ, so `tzset` does it first. It comes after
      // `InLocal`, which therefore meets each new form without that help.
      tzset();
      const time_t c_secs = static_cast<time_t>(secs);
      tm fields{};
      ASSERT_NE(localtime_r(&c_secs, &fields), nullptr);
      EXPECT_EQ(ours.offset_seconds, fields.tm_gmtoff) << secs;
      // Only the first seven characters of the C library's name are compared, so `ZoneName` must
      // return a longer one cut to seven.
      EXPECT_EQ(ours.ZoneName(), std::string(fields.tm_zone).substr(0, 7)) << secs;
    }
  }
}

}  // namespace
