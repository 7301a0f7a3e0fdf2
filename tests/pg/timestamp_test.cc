/*
 * Checks pg::ParseTimestamp against texts with known results. A parameterised suite compares the
 * exact instant and zone offset of ordinary timestamps, while the single tests cover dates alone,
 * BC years, years of more than four digits and refused texts. Where the year is what matters, the
 * result goes through date::ToCivil and the calendar field is compared instead of the nanoseconds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string_view>

#include "date/date.h"
#include "pg/pg.h"

namespace {

// 2024-03-09 07:05:00 UTC.
constexpr int64_t kMarch9Seconds = 1709967900;

// unix_nanos is the UTC instant, with the offset already taken out; offset_seconds is positive
// east of UTC.
struct Parsed {
  std::string_view text;
  int64_t unix_nanos;
  int32_t offset_seconds;
};

// Names the discovered tests after the text.
void PrintTo(const Parsed& parsed, std::ostream* out) { *out << parsed.text; }

class ParseTimestampTest : public testing::TestWithParam<Parsed> {};

TEST_P(ParseTimestampTest, ReadsInstantAndOffset) {
  const Parsed& c = GetParam();
  auto [time, err] = pg::ParseTimestamp(c.text);
  ASSERT_FALSE(err) << err.Text();
  // The offset is subtracted from the written time: 08:05:00+01 is 07:05:00 UTC, so it has the
  // same unix_nanos as the plain text but an offset of 3600.
  EXPECT_EQ(time.unix_nanos, c.unix_nanos);
  EXPECT_EQ(time.offset_seconds, c.offset_seconds);
  EXPECT_EQ(time.nanos_high, 0);
  EXPECT_EQ(time.ZoneName(), "");
}

// The sign covers the minutes too: -03:30 is -(3 * 3600 + 30 * 60) = -12600. With seconds,
// +01:16:08 is 3600 + 960 + 8 = 4568. A fraction counts forward even before 1970, so one
// microsecond before the epoch is -1000.
INSTANTIATE_TEST_SUITE_P(
    ServerTexts, ParseTimestampTest,
    testing::Values(
        Parsed{"2024-03-09 07:05:00", kMarch9Seconds * date::kSecond, 0},
        Parsed{"2024-03-09 07:05:00.5", kMarch9Seconds * date::kSecond + 500 * date::kMillisecond, 0},
        Parsed{"2024-03-09 07:05:00.000001", kMarch9Seconds * date::kSecond + 1000, 0},
        Parsed{"2024-03-09 07:05:00.123456", kMarch9Seconds * date::kSecond + 123456000, 0},
        Parsed{"2024-03-09 08:05:00+01", kMarch9Seconds * date::kSecond, 3600},
        Parsed{"2024-03-09 03:35:00-03:30", kMarch9Seconds * date::kSecond, -12600},
        Parsed{"2024-03-09 12:35:00.25+05:30", kMarch9Seconds * date::kSecond + 250 * date::kMillisecond, 19800},
        // Local mean time offsets come with seconds.
        Parsed{"2024-03-09 08:21:08+01:16:08", kMarch9Seconds * date::kSecond, 4568},
        Parsed{"1970-01-01 00:00:00", 0, 0},
        Parsed{"1969-12-31 23:59:59.999999", -1000, 0},
        Parsed{"2024-02-29 00:00:00", 1709164800 * date::kSecond, 0}));

// A date alone means midnight UTC: 25500 seconds, or 7 h 5 min, before kMarch9Seconds.
TEST(ParseTimestamp, DateAlone) {
  auto [time, err] = pg::ParseTimestamp("2024-03-09", false);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(time.unix_nanos, 1709942400 * date::kSecond);
}

// The astronomical year is 1 minus the BC year, so 44 BC gives -43. Leap years follow the
// astronomical number: 5 BC is -4, divisible by 4, and has a February 29.
TEST(ParseTimestamp, BeforeChristHasNoYearZero) {
  struct Case {
    std::string_view text;
    int64_t year;  // astronomical
  };
  for (const Case& c : {Case{"0001-01-01 00:00:00 BC", 0}, Case{"0044-03-15 12:00:00 BC", -43},
                        Case{"4713-01-01 00:00:00+00 BC", -4712}, Case{"0005-02-29 00:00:00 BC", -4}}) {
    auto [time, err] = pg::ParseTimestamp(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    const date::Civil civil = date::ToCivil(time);
    EXPECT_EQ(civil.year, c.year) << c.text;
  }
  // 4 BC (astronomical -3) was no leap year.
  EXPECT_TRUE(pg::ParseTimestamp("0004-02-29 00:00:00 BC").error);
}

// This year lies far past 2262, where a signed 64-bit count of nanoseconds from 1970 ends, so the
// check reads the year and not unix_nanos.
TEST(ParseTimestamp, LaterYearsNeedMoreDigits) {
  auto [time, err] = pg::ParseTimestamp("294276-12-31 23:59:59");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(date::ToCivil(time).year, 294276);
}

// Mostly near misses: a missing part, a short field, a value just out of range or a trailing
// character. Hour 24 is refused, and so is an AD suffix, although BC is accepted.
TEST(ParseTimestamp, RejectsOtherTexts) {
  for (const std::string_view text :
       {"", "infinity", "-infinity", "2024-03-09 07:05", "2024-03-09T07:05:00", "24-03-09 07:05:00",
        "2024-3-09 07:05:00", "2024-13-01 00:00:00", "2024-00-01 00:00:00", "2023-02-29 00:00:00",
        "2024-03-09 24:00:00", "2024-03-09 07:60:00", "2024-03-09 07:05:00.", "2024-03-09 07:05:00x",
        "2024-03-09 07:05:00+1", "2024-03-09 07:05:00+01:", "2024-03-09 07:05:00 AD"}) {
    auto [time, err] = pg::ParseTimestamp(text);
    ASSERT_TRUE(err) << text;
    // The message quotes the whole input, also when it is empty.
    EXPECT_EQ(err.Text(), "cannot parse time \"" + std::string(text) + "\"");
  }
  // With with_time false, a time after the date is an error and is not ignored.
  EXPECT_TRUE(pg::ParseTimestamp("2024-03-09 07:05:00", false).error);
}

}  // namespace
