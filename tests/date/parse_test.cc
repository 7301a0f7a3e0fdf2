/*
 * Tests ParseIsoDate from three sides: known dates and exact error texts, random input judged by
 * the separate IsValidIsoDate, and each date from year 0 to 9999. Accepted text is formatted again
 * with IsoDate and must come back unchanged, which ties parser and formatter together. Rejected
 * text must yield an error with the expected opening.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "date/date.h"
#include "valid_iso_date.h"

namespace {

TEST(ParseIsoDate, ValidDatesAreMidnightUtc) {
  struct Case {
    std::string_view text;
    int64_t unix_seconds;
  };
  const Case cases[] = {
      {"2024-03-09", 1709942400}, {"2024-02-29", 1709164800},   {"2000-02-29", 951782400},
      {"0000-02-29", -62162121600}, {"0000-01-01", -62167219200}, {"9999-12-31", 253402214400},
  };
  for (const Case& c : cases) {
    const auto [t, err] = date::ParseIsoDate(c.text);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(date::UnixSeconds(t), c.unix_seconds) << c.text;
    EXPECT_EQ(t.offset_seconds, 0);
    EXPECT_EQ(t.ZoneName(), "UTC");
    EXPECT_EQ(date::IsoDate(t), c.text);
  }
}

TEST(ParseIsoDate, ErrorTexts) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  // The last quoted part is what remained unread when an element failed. The year takes four bytes
  // before judging them, so 24-01-01 leaves 1-01. If the text is too short or does not begin with
  // a digit, all of it is quoted. Range errors name the field and quote no remainder.
  const Case cases[] = {
      {"2024-1-1", R"(parsing time "2024-1-1" as "2006-01-02": cannot parse "1-1" as "01")"},
      {"2024-13-01", R"(parsing time "2024-13-01": month out of range)"},
      {"2024-00-01", R"(parsing time "2024-00-01": month out of range)"},
      // The month is judged before the day is read.
      {"2024-13-x", R"(parsing time "2024-13-x": month out of range)"},
      {"2024-02-30", R"(parsing time "2024-02-30": day out of range)"},
      {"2023-02-29", R"(parsing time "2023-02-29": day out of range)"},
      {"1900-02-29", R"(parsing time "1900-02-29": day out of range)"},
      {"2024-01-00", R"(parsing time "2024-01-00": day out of range)"},
      {"2024-04-31", R"(parsing time "2024-04-31": day out of range)"},
      {"2024-01-01x", R"(parsing time "2024-01-01x": extra text: "x")"},
      // Extra text is reported before the day's range.
      {"2024-02-30x", R"(parsing time "2024-02-30x": extra text: "x")"},
      {"2024-01-01/", R"(parsing time "2024-01-01/": extra text: "/")"},
      {"24-01-01", R"(parsing time "24-01-01" as "2006-01-02": cannot parse "1-01" as "2006")"},
      {"20a4-01-01", R"(parsing time "20a4-01-01" as "2006-01-02": cannot parse "-01-01" as "2006")"},
      {"-202-01-01", R"(parsing time "-202-01-01" as "2006-01-02": cannot parse "-202-01-01" as "2006")"},
      {"", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"202", R"(parsing time "202" as "2006-01-02": cannot parse "202" as "2006")"},
      {"2024/01/01", R"(parsing time "2024/01/01" as "2006-01-02": cannot parse "/01/01" as "-")"},
      {"2024", R"(parsing time "2024" as "2006-01-02": cannot parse "" as "-")"},
      {"2024-01", R"(parsing time "2024-01" as "2006-01-02": cannot parse "" as "-")"},
      {"2024-1", R"(parsing time "2024-1" as "2006-01-02": cannot parse "1" as "01")"},
      {"2024-01-1", R"(parsing time "2024-01-1" as "2006-01-02": cannot parse "1" as "02")"},
      {"12024-01-01", R"(parsing time "12024-01-01" as "2006-01-02": cannot parse "4-01-01" as "-")"},
      // Quoting: backslash before " and \, \xNN for control and non-ASCII bytes, DEL as is.
      {"\"\\\x01\x7f\xc3\xa9",
       "parsing time \"\\\"\\\\\\x01\x7f\\xc3\\xa9\" as \"2006-01-02\": cannot parse "
       "\"\\\"\\\\\\x01\x7f\\xc3\\xa9\" as \"2006\""},
      {"2024-01-01\xef\xbf\xbd\n",
       R"(parsing time "2024-01-01\xef\xbf\xbd\x0a": extra text: "\xef\xbf\xbd\x0a")"},
      {std::string_view("2024-01-01\0", 11),
       R"(parsing time "2024-01-01\x00": extra text: "\x00")"},
  };
  for (const Case& c : cases) {
    const auto [t, err] = date::ParseIsoDate(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Text(), c.want);
    // A failed parse returns a default Time, not the fields read so far.
    EXPECT_EQ(t, date::Time{});
  }
}

using date_test::IsValidIsoDate;

TEST(ParseIsoDate, RandomTextsAcceptedExactlyWhenValidAndRoundTrip) {
  // The fixed seed makes each run of the same build test the same texts.
  std::mt19937 rng(20240309);
  // The hyphen appears twice to be drawn more often. The other characters bring in quotes, a
  // backslash, control bytes and bytes outside ASCII, which the error text must escape or pass
  // through.
  constexpr std::string_view kAlphabet = "0123456789--x\"\\\x01\x7f\xc3\xff ";
  constexpr int kRounds = 200'000;
  int accepted = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string text;
    if (round % 2 == 0) {
      // Near-dates: plausible digits with a few bytes changed, inserted or dropped.
      char buf[16];
      // Months run from 0 to 13 and days from 0 to 32, so values just outside the valid range
      // occur even without an edit.
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(rng() % 10000),
                    static_cast<unsigned>(rng() % 14), static_cast<unsigned>(rng() % 33));
      text = buf;
      for (unsigned edits = rng() % 3; edits > 0; --edits) {
        // The position may equal the size, which is valid for an insertion at the end. Erasing and
        // overwriting need an existing byte and are skipped there, also when an earlier edit
        // shortened the text.
        const size_t at = rng() % (text.size() + 1);
        const char ch = kAlphabet[rng() % kAlphabet.size()];
        switch (rng() % 3) {
          case 0: text.insert(at, 1, ch); break;
          case 1: if (at < text.size()) text.erase(at, 1); break;
          default: if (at < text.size()) text[at] = ch; break;
        }
      }
    } else {
      for (unsigned n = rng() % 14; n > 0; --n) text.push_back(kAlphabet[rng() % kAlphabet.size()]);
    }
    const auto [t, err] = date::ParseIsoDate(text);
    ASSERT_EQ(!err, IsValidIsoDate(text)) << text << ": " << err.Text();
    if (err) {
      ASSERT_TRUE(err.Text().starts_with("parsing time \"")) << err.Text();
      continue;
    }
    ++accepted;
    ASSERT_EQ(date::IsoDate(t), text);
    ASSERT_EQ(date::ToCivil(t).hour, 0);
  }
  // Guards against a run that accepts almost nothing and so hardly tests the round trip: more than
  // 20'000 of the 200'000 texts must be valid.
  EXPECT_GT(accepted, kRounds / 10);
}

TEST(ParseIsoDate, EveryDateOfTheFourDigitYearsRoundTrips) {
  int days = 0;
  // The loop stops on reaching 10000-01-01, the first date whose year no longer fits four digits.
  for (date::Time t = date::UtcDate(0, 1, 1); date::ToCivil(t).year <= 9999; t = date::AddDays(t, 1)) {
    const std::string text = date::IsoDate(t);
    const auto [parsed, err] = date::ParseIsoDate(text);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(parsed, t) << text;
    ++days;
  }
  // Ten thousand years are 25 cycles of 400 years, 3'652'425 days in all, so a skipped or repeated
  // day would show here.
  EXPECT_EQ(days, 25 * 146097);
}

}  // namespace
