#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "date/date.h"

namespace {

// Four times that tell the elements apart: a named zone and a short fraction;
// a negative year in an unnamed zone with seconds in its offset; a five-digit
// year in UTC; an unnamed zero offset.
struct Times {
  date::Time cet = date::InZone(date::FromCivil(2024, 3, 9, 7, 5, 0, 120'000'000, 3600), 3600, "CET");
  // The offset comes to -27015 seconds, so layouts with only hours or minutes must drop the final
  // 15 seconds, as in -0730.
  date::Time negative = date::FromCivil(-1, 12, 31, 23, 59, 59, 999'999'999, -(7 * 3600 + 30 * 60 + 15));
  date::Time big = date::InZone(date::FromCivil(12345, 1, 2, 12, 0, 0, 0, 0), 0, "UTC");
  date::Time unnamed_utc = date::FromCivil(1999, 7, 4, 0, 4, 5, 0, 0);
};

TEST(Format, MatchesTheReferenceLayoutLanguage) {
  const Times t;
  struct Case {
    std::string_view layout;
    std::string_view cet, negative, big, unnamed_utc;
  };
  // Zeros after a point or comma print a fixed number of digits, at most nine. Nines drop trailing
  // zeros, and the separator too when the fraction is zero. The Z forms print a lone Z for a zero
  // offset. In 05.0005 the digit after the zeros rules out a fraction: .00 is text and 05 is the
  // second again, so second 59 gives 59.0059.
  const Case cases[] = {
      {"2006-01-02 15:04:05.999999999 -0700 MST", "2024-03-09 07:05:00.12 +0100 CET",
       "-0001-12-31 23:59:59.999999999 -0730 -0730", "12345-01-02 12:00:00 +0000 UTC",
       "1999-07-04 00:04:05 +0000 +0000"},
      {"Mon Monday Jan January 1 01 2 02 _2 __2 002",
       "Sat Saturday Mar March 3 03 9 09  9  69 069",
       "Fri Friday Dec December 12 12 31 31 31 365 365",
       "Tue Tuesday Jan January 1 01 2 02  2   2 002",
       "Sun Sunday Jul July 7 07 4 04  4 185 185"},
      {"15 03 3 PM pm 04 4 05 5", "07 07 7 AM am 05 5 00 0", "23 11 11 PM pm 59 59 59 59",
       "12 12 12 PM pm 00 0 00 0", "00 12 12 AM am 04 4 05 5"},
      {"06 2006 _2006", "24 2024 _2024", "01 -0001 _-0001", "45 12345 _12345", "99 1999 _1999"},
      {"-0700|-07:00|-07|-070000|-07:00:00", "+0100|+01:00|+01|+010000|+01:00:00",
       "-0730|-07:30|-07|-073015|-07:30:15", "+0000|+00:00|+00|+000000|+00:00:00",
       "+0000|+00:00|+00|+000000|+00:00:00"},
      {"Z0700|Z07:00|Z07|Z070000|Z07:00:00", "+0100|+01:00|+01|+010000|+01:00:00",
       "-0730|-07:30|-07|-073015|-07:30:15", "Z|Z|Z|Z|Z", "Z|Z|Z|Z|Z"},
      {".000 .999 ,000 ,999 .0 .9 .0000000000", ".120 .12 ,120 ,12 .1 .1 .120000000",
       ".999 .999 ,999 ,999 .9 .9 .999999999", ".000  ,000  .0  .000000000",
       ".000  ,000  .0  .000000000"},
      // A lower-case letter after Jan or Mon makes them text; MST and PM stay elements.
      {"Janet Monx Mondays MSTx PMx 05.0005", "Janet Monx Saturdays CETx AMx 00.0000",
       "Janet Monx Fridays -0730x PMx 59.0059", "Janet Monx Tuesdays UTCx PMx 00.0000",
       "Janet Monx Sundays +0000x AMx 05.0005"},
      {"", "", "", "", ""},
      {"T:x\xc3\xa9", "T:x\xc3\xa9", "T:x\xc3\xa9", "T:x\xc3\xa9", "T:x\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    EXPECT_EQ(date::Format(t.cet, c.layout), c.cet);
    EXPECT_EQ(date::Format(t.negative, c.layout), c.negative);
    EXPECT_EQ(date::Format(t.big, c.layout), c.big);
    EXPECT_EQ(date::Format(t.unnamed_utc, c.layout), c.unnamed_utc);
  }
}

TEST(Format, YearsOfEveryWidth) {
  struct Case {
    int64_t year;
    std::string_view want;
  };
  // The sign stands outside the four-digit padding, so -999 becomes -0999. The two-digit year
  // ignores the sign: -10 gives 10 and -1000 gives 00.
  const Case cases[] = {
      {-12345, "-12345 45"}, {-1000, "-1000 00"}, {-999, "-0999 99"}, {-10, "-0010 10"},
      {0, "0000 00"},        {5, "0005 05"},      {99, "0099 99"},    {12345, "12345 45"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date::Format(date::UtcDate(c.year, 1, 1), "2006 06"), c.want);
  }
}

TEST(Format, AppendFormatAddsToWhatIsThere) {
  std::string out = "at ";
  date::AppendFormat(out, date::UtcDate(2024, 3, 9), "02.01.2006.");
  EXPECT_EQ(out, "at 09.03.2024.");
}

TEST(Format, IsoDateIsTheDateInTheTimesOwnZone) {
  // 23:00 UTC is midnight of the next day at +01:00, so one instant has two dates.
  const date::Time late_utc = date::Add(date::UtcDate(2024, 3, 9), 23 * date::kHour);
  EXPECT_EQ(date::IsoDate(late_utc), "2024-03-09");
  EXPECT_EQ(date::IsoDate(date::InZone(late_utc, 3600, "CET")), "2024-03-10");
  EXPECT_EQ(date::IsoDate(date::UtcDate(0, 1, 1)), "0000-01-01");
}

TEST(Format, OffsetsUnderAMinuteAndAtTheInt32Limits) {
  const date::Time base = date::UtcDate(2024, 3, 9);
  constexpr std::string_view kLayout = "-0700|-07:00:00|Z07:00:00|MST|Z070000";
  struct Case {
    int32_t offset;
    std::string_view want;
  };
  // The sign comes from the whole minutes: -30 seconds is zero minutes, hence +, and the seconds
  // then carry their own minus. INT32_MIN is 596523 hours, 14 minutes and 8 seconds below zero, a
  // value whose negation does not fit in int32_t.
  const Case cases[] = {
      {-30, "+0000|+00:00:-30|+00:00:-30|+0000|+0000-30"},
      {45, "+0000|+00:00:45|+00:00:45|+0000|+000045"},
      {INT32_MIN, "-59652314|-596523:14:08|-596523:14:08|-59652314|-5965231408"},
      {INT32_MAX, "+59652314|+596523:14:07|+596523:14:07|+59652314|+5965231407"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(date::Format(date::InZone(base, c.offset, ""), kLayout), c.want);
  }
}

// Parsed layouts are reused: a layout must be told apart from one it is a
// prefix of, from other text in the same buffer, and from the ones that
// pushed it out of the cache.
TEST(Format, ReusedLayoutsAreFoundByTheirWholeText) {
  const date::Time t = date::InZone(date::FromCivil(2024, 3, 9, 7, 5, 0, 0, 3600), 3600, "CET");
  std::string layout = "2006-01-02";
  EXPECT_EQ(date::Format(t, layout), "2024-03-09");
  layout += " 15:04";
  EXPECT_EQ(date::Format(t, layout), "2024-03-09 07:05");
  layout.assign("Mon 02 Jan");  // same buffer, new text
  EXPECT_EQ(date::Format(t, layout), "Sat 09 Mar");
  EXPECT_EQ(date::Format(t, std::string_view(layout).substr(0, 6)), "Sat 09");

  std::vector<std::string> many;
  for (size_t i = 0; i < 40; ++i) many.push_back(std::string(i + 1, 'x') + " 15:04");
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < many.size(); ++i) {
      ASSERT_EQ(date::Format(t, many[i]), std::string(i + 1, 'x') + " 07:05");
    }
  }
  EXPECT_EQ(date::Format(t, "2006-01-02"), "2024-03-09");

  const std::string long_layout = std::string(1000, 'x') + "Z07:00" + std::string(1000, '.');
  EXPECT_EQ(date::Format(t, long_layout), std::string(1000, 'x') + "+01:00" + std::string(1000, '.'));
  std::string kept;
  date::AppendFormat(kept, t, date::Layout(long_layout));
  EXPECT_EQ(kept, date::Format(t, long_layout));
}

TEST(Format, ThreadsFormatAtTheSameTime) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  const date::Time t = date::UtcDate(2024, 3, 9);
  const std::string_view layouts[] = {"2006-01-02", "02.01.2006.", "Jan _2", "2006-01-02T15:04:05Z07:00"};
  const std::string_view wants[] = {"2024-03-09", "09.03.2024.", "Mar  9", "2024-03-09T00:00:00Z"};
  // Every thread writes only its own slot, so no lock is needed, and the slots are compared after
  // all threads have been joined.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < kCalls; ++i) {
        // Adding k starts each thread at a different layout, so different layouts tend to be in
        // use at the same moment. The same index selects the expected text.
        const size_t which = static_cast<size_t>(i + k) % std::size(layouts);
        if (date::Format(t, layouts[which]) != wants[which]) ++failures[k];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// Literal runs of every length between elements, in layouts that fit the
// stack buffer and in ones that do not, appended to text already there: each
// layout, found by its text or parsed once and kept, writes what its parts
// written one by one give.
TEST(Format, LayoutsWriteWhatTheirPartsWrite) {
  const Times times;
  const date::Time all[] = {times.cet, times.negative, times.big, times.unnamed_utc};
  const std::string_view elements[] = {"2006", "01", "02", "15", "04", "05", "Z07:00", "-07:00:00",
                                       "MST", "Monday", "Jan", ".000", ",999", "PM", "_2", "002"};
  uint32_t seed = 22;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    const date::Time& t = all[round % 4];
    std::string layout;
    std::string want = "kept ";
    const uint32_t parts = 1 + next(14);
    for (uint32_t i = 0; i < parts; ++i) {
      // 'X' starts no element, and one at least keeps an element from
      // changing the next (".999" before a digit is text).
      const std::string literal(1 + (next(4) == 0 ? next(40) : next(10)), 'X');
      layout += literal;
      want += literal;
      const std::string_view e = elements[next(std::size(elements))];
      layout += e;
      date::AppendFormat(want, t, e);
    }
    std::string got = "kept ";
    date::AppendFormat(got, t, layout);
    ASSERT_EQ(got, want) << layout;
    // Parsed once and kept, the layout writes the same.
    const date::Layout parsed(layout);
    for (int twice = 0; twice < 2; ++twice) {
      got = "kept ";
      date::AppendFormat(got, t, parsed);
      ASSERT_EQ(got, want) << layout;
    }
  }
}

}  // namespace
