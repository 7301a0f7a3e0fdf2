/*
 * Checks the texts made for articles, namely source names, ages or dates, and addresses, against
 * fixed expected values. Larger sets of inputs sit in tables whose loops use EXPECT, so one wrong
 * case does not hide those after it. The age tests build a creation time, derive "now" from it and
 * pass both to FormatCreatedAt, which answers with an age or a date. The tests share no state and
 * may run in any order.
 */
#include "model/model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/addresses.h"

namespace {

// An id outside the three known ones, be it zero, negative or the smallest integer, gets the
// common fallback name.
TEST(SourceName, KnownSourcesAndTheRest) {
  struct Case {
    int64_t id;
    std::string_view want;
  };
  const Case cases[] = {
      {model::KlixSource, "klix"},
      {model::SrpskainfoSource, "srpskainfo"},
      {model::BljesakSource, "bljesak"},
      {0, "arhivnik"},
      {4, "arhivnik"},
      {-1, "arhivnik"},
      {INT64_MIN, "arhivnik"},
  };
  for (const Case& c : cases) EXPECT_EQ(model::SourceName(c.id), c.want) << c.id;
}

// Below one hour the text counts whole minutes, then whole hours up to and including exactly 24,
// and a single unit more switches to the date. Ages round down: -30 seconds is -0.5 minutes and
// gives -1, where cutting off the fraction would give 0. Negative ages stay in minutes however
// large, as -90 shows.
TEST(FormatCreatedAt, AgeRule) {
  using date::kHour;
  using date::kMinute;
  using date::kSecond;
  const date::Time created = date::FromCivil(2024, 3, 9, 7, 5, 0, 0, 0);
  struct Case {
    int64_t age;
    std::string_view want;
  };
  const Case cases[] = {
      {0, "Prije 0 minuta."},
      {7 * kMinute + 40 * kSecond, "Prije 7 minuta."},
      {59 * kMinute + 59 * kSecond, "Prije 59 minuta."},
      {kHour - 1, "Prije 59 minuta."},
      {kHour, "Prije 1 sati."},
      {2 * kHour - 1, "Prije 1 sati."},
      {24 * kHour, "Prije 24 sati."},
      {24 * kHour + kSecond, "09.03.2024. 07:05:00"},
      {24 * kHour + 1, "09.03.2024. 07:05:00"},
      {400 * 24 * kHour, "09.03.2024. 07:05:00"},
      // Articles from the future: floor goes towards minus infinity.
      {-30 * kSecond, "Prije -1 minuta."},
      {-1, "Prije -1 minuta."},
      {-kMinute, "Prije -1 minuta."},
      {-90 * kMinute, "Prije -90 minuta."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model::FormatCreatedAt(created, date::Add(created, c.age)), c.want) << c.age;
  }
}

TEST(FormatCreatedAt, DateFormIsWrittenInTheCreatedAtOffset) {
  // 23:30 at +01:00 is 22:30 UTC; the text keeps the stored offset's reading
  // whatever zone "now" is in.
  const date::Time created = date::FromCivil(2024, 12, 31, 23, 30, 15, 0, 3600);
  // In this zone the creation time would read 17:30:15, so a text that followed "now" would show
  // the wrong hour.
  const date::Time now = date::InZone(date::Add(created, 48 * date::kHour), -5 * 3600, "EST");
  EXPECT_EQ(model::FormatCreatedAt(created, now), "31.12.2024. 23:30:15");
  const date::Time far_back = date::FromCivil(1, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(model::FormatCreatedAt(far_back, now), "01.01.0001. 00:00:00");
}

TEST(FormatCreatedAt, AgeIgnoresZones) {
  const date::Time created = date::FromCivil(2024, 3, 9, 8, 5, 0, 0, 3600);
  // 08:05 at +01:00 is 07:05 UTC, so "now" reads 10:05. The clock readings are two hours apart,
  // but three hours have passed, and those are what counts.
  const date::Time now = date::InZone(date::Add(created, 3 * date::kHour), 0, "UTC");
  EXPECT_EQ(model::FormatCreatedAt(created, now), "Prije 3 sati.");
}

}  // namespace

namespace {

// Compares the date form with the general formatter where the year's width or sign could go wrong:
// year 0, negative years, and years of one to six digits.
TEST(FormatCreatedAt, DateFormAgreesWithTheLayoutFormatterForEveryYear) {
  struct Case {
    int64_t year;
    int month, day, hour, minute, second;
  };
  const Case cases[] = {
      {2024, 3, 9, 7, 5, 0},  {0, 1, 1, 0, 0, 0},         {1, 12, 31, 23, 59, 59},
      {999, 6, 15, 12, 0, 1}, {9999, 12, 31, 23, 59, 59}, {10000, 1, 1, 0, 0, 0},
      {-1, 5, 5, 5, 5, 5},    {-4712, 1, 1, 12, 0, 0},    {294276, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    const date::Time created = date::FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, 0, 3600);
    // 48 hours is past the 24-hour limit, so each case takes the date form.
    const date::Time later = date::Add(created, 48 * date::kHour);
    EXPECT_EQ(model::FormatCreatedAt(created, later), date::Format(created, "02.01.2006. 15:04:05"))
        << c.year;
  }
}

TEST(AgeText, KeepsItsTextWhenCopied) {
  model::AgeText text = model::FormatCreatedAt(date::UtcDate(2024, 3, 9), date::UtcDate(2024, 3, 9));
  const model::AgeText copy = text;
  // A copy that pointed into the original's buffer would change along with it here.
  text.Assign("other");
  EXPECT_EQ(copy, "Prije 0 minuta.");
  EXPECT_EQ(text, "other");
  // Text longer than the capacity is cut to fit.
  EXPECT_EQ(model::AgeText(std::string(100, 'x')).View().size(), model::AgeText::kCapacity);
}

TEST(Addresses, DayArticleAndTextForms) {
  EXPECT_EQ(model::DayAddress(date::FromCivil(2024, 3, 9, 23, 59, 0, 0, 0)), "/dan/2024-03-09");
  EXPECT_EQ(model::ArticleAddress(42, "naslov-clanka"), "/42/naslov-clanka");
  EXPECT_EQ(model::ArticleAddress(-1, ""), "/-1/");
  EXPECT_EQ(model::WithLineBreaks("a\nb\n"), "a<br>\nb<br>\n");
  EXPECT_EQ(model::WithLineBreaks("bez"), "bez");
  // Each newline gets a break in front and stays in place, and a carriage return is kept before
  // the break. The last case gives its lengths explicitly because a plain literal would end at the
  // zero byte: 4 bytes plus the 4 of the break make 8.
  const struct {
    std::string_view text, want;
  } cases[] = {{"", ""},
               {"\n", "<br>\n"},
               {"\n\n", "<br>\n<br>\n"},
               {"\na", "<br>\na"},
               {"a\n\nb", "a<br>\n<br>\nb"},
               {"a\r\nb", "a\r<br>\nb"},
               {std::string_view("a\0\nb", 4), std::string_view("a\0<br>\nb", 8)}};
  for (const auto& c : cases) EXPECT_EQ(model::WithLineBreaks(c.text), c.want) << c.text;
}

// The window's end lies 1000 further, 7 giving 1007; near the top of the range the sum would
// overflow, so it stops at the largest value.
TEST(Addresses, NextWindowSaturates) {
  EXPECT_EQ(model::NextWindowEnd(7), 1007);
  EXPECT_EQ(model::NextWindowEnd(std::numeric_limits<int64_t>::max() - 5), std::numeric_limits<int64_t>::max());
}

}  // namespace
