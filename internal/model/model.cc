/*
 * Fills in the parts of an article record that are not plain columns: the age or date label, the
 * source label and, for records made by hand, the storage behind the text views. Labels are built
 * in stack buffers and copied into the record, while source names view static text that outlives
 * it.
 */
#include "model/model.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

namespace model {
namespace {

constexpr std::string_view kKlixName = "klix";
constexpr std::string_view kSrpskainfoName = "srpskainfo";
constexpr std::string_view kBljesakName = "bljesak";
constexpr std::string_view kOtherSourceName = "arhivnik";
constexpr std::string_view kCreatedAtLayout = "02.01.2006. 15:04:05";
constexpr double kNanosPerHour = 3.6e12;
constexpr double kNanosPerMinute = 6e10;
constexpr double kMaxHoursAsAge = 24;
constexpr std::string_view kAgePrefix = "Prije ";
constexpr std::string_view kMinutesSuffix = " minuta.";
constexpr std::string_view kHoursSuffix = " sati.";
// Years the fixed layout writes with exactly four digits.
constexpr int64_t kMaxFourDigitYear = 9999;

// The longest result, 6 prefix characters, 20 for a 64-bit number and 8 of suffix, makes 34 and
// fits the 47 of the buffer, so the number is never cut.
AgeText Age(int64_t count, std::string_view suffix) {
  char buf[AgeText::kCapacity];
  char* out = std::copy(kAgePrefix.begin(), kAgePrefix.end(), buf);
  out = std::to_chars(out, buf + sizeof buf, count).ptr;
  const size_t room = static_cast<size_t>(buf + sizeof buf - out);
  out = std::copy_n(suffix.begin(), std::min(suffix.size(), room), out);
  return AgeText(std::string_view(buf, static_cast<size_t>(out - buf)));
}

// Takes 0 to 99 only; a larger value would give a character that is no digit.
char* TwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "DD.MM.YYYY. HH:MM:SS" written digit by digit; other years through the
// layout formatter.
AgeText DateForm(const date::Time& t) {
  const date::Civil c = date::ToCivil(t);
  if (c.year < 0 || c.year > kMaxFourDigitYear) return AgeText(date::Format(t, kCreatedAtLayout));
  // Exactly the 20 characters of the form, with no terminator. The year goes in as two halves:
  // 2024 as 20 and 24, 987 as 09 and 87.
  char buf[20];
  char* out = TwoDigits(buf, c.day);
  *out++ = '.';
  out = TwoDigits(out, c.month);
  *out++ = '.';
  out = TwoDigits(out, static_cast<int>(c.year / 100));
  out = TwoDigits(out, static_cast<int>(c.year % 100));
  *out++ = '.';
  *out++ = ' ';
  out = TwoDigits(out, c.hour);
  *out++ = ':';
  out = TwoDigits(out, c.minute);
  *out++ = ':';
  out = TwoDigits(out, c.second);
  return AgeText(std::string_view(buf, static_cast<size_t>(out - buf)));
}

struct OwnTexts {
  std::string title, content, slug, originalUrl;
};

}  // namespace

void SetOwnTexts(DisplayArticle& article, std::string title, std::string content, std::string slug,
                 std::string originalUrl) {
  auto texts = std::make_shared<OwnTexts>(
      OwnTexts{std::move(title), std::move(content), std::move(slug), std::move(originalUrl)});
  // The views are taken only once the strings are in their final place, because moving a short
  // string can move its characters too.
  article.Title = texts->title;
  article.Content = texts->content;
  article.Slug = texts->slug;
  article.OriginalUrl = texts->originalUrl;
  article.storage = std::move(texts);
}

std::string_view SourceName(int64_t sourceId) {
  switch (sourceId) {
    case KlixSource:
      return kKlixName;
    case SrpskainfoSource:
      return kSrpskainfoName;
    case BljesakSource:
      return kBljesakName;
    default:
      return kOtherSourceName;
  }
}

AgeText FormatCreatedAt(const date::Time& createdAt, const date::Time& now) {
  const int64_t age = date::Sub(now, createdAt);
  // Whole hours and the rest apart, so that large ages keep their precision.
  const int64_t wholeHours = age / date::kHour;
  const double hours =
      static_cast<double>(wholeHours) + static_cast<double>(age % date::kHour) / kNanosPerHour;
  // Negative ages all land here, so an article dated in the future gets minutes however far ahead
  // it is.
  if (hours < 1) {
    const int64_t wholeMinutes = age / date::kMinute;
    const double minutes =
        static_cast<double>(wholeMinutes) + static_cast<double>(age % date::kMinute) / kNanosPerMinute;
    // floor rounds down, not towards zero: 90 seconds ahead is -1.5 and reads "Prije -2 minuta."
    return Age(static_cast<int64_t>(std::floor(minutes)), kMinutesSuffix);
  }
  // Exactly 24 hours still reads "Prije 24 sati."; anything beyond shows the date.
  if (hours > kMaxHoursAsAge) return DateForm(createdAt);
  return Age(static_cast<int64_t>(std::floor(hours)), kHoursSuffix);
}

}  // namespace model
