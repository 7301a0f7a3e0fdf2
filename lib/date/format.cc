// Writing times with reference-time layouts: each element of the layout is a
// spelling of the reference time Mon Jan 2 15:04:05 MST 2006.
#include <array>
#include <algorithm>
#include <optional>
#include <span>

#include "date/date.h"

namespace date {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view kIsoDateLayout = "2006-01-02";
constexpr std::string_view kStringLayout = "2006-01-02 15:04:05.999999999 -0700 MST";
constexpr int kMaxFractionDigits = 9;

enum class Element {
  kLongMonth, kMonth, kNumMonth, kZeroMonth,
  kLongWeekDay, kWeekDay,
  kDay, kUnderDay, kZeroDay, kUnderYearDay, kZeroYearDay,
  kHour, kHour12, kZeroHour12, kMinute, kZeroMinute, kSecond, kZeroSecond,
  kLongYear, kYear, kPM, kpm, kZoneName,
  kIsoZone, kIsoSecondsZone, kIsoShortZone, kIsoColonZone, kIsoColonSecondsZone,
  kNumZone, kNumSecondsZone, kNumShortZone, kNumColonZone, kNumColonSecondsZone,
  kFraction0, kFraction9,
};

// An element found at the start of a layout tail.
struct Match {
  Element element;
  size_t length;   // bytes of layout it spans
  int digits = 0;  // fraction digits, at most kMaxFractionDigits
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

struct Spelling {
  std::string_view text;
  Element element;
};

// Longest spellings first wherever one is the prefix of another.
constexpr Spelling kZoneSpellings[] = {
    {"-070000", Element::kNumSecondsZone}, {"-07:00:00", Element::kNumColonSecondsZone},
    {"-0700", Element::kNumZone},          {"-07:00", Element::kNumColonZone},
    {"-07", Element::kNumShortZone},       {"Z070000", Element::kIsoSecondsZone},
    {"Z07:00:00", Element::kIsoColonSecondsZone}, {"Z0700", Element::kIsoZone},
    {"Z07:00", Element::kIsoColonZone},    {"Z07", Element::kIsoShortZone},
};

constexpr Spelling kZeroSpellings[] = {
    {"01", Element::kZeroMonth},  {"02", Element::kZeroDay},    {"03", Element::kZeroHour12},
    {"04", Element::kZeroMinute}, {"05", Element::kZeroSecond}, {"06", Element::kYear},
    {"002", Element::kZeroYearDay},
};

std::optional<Match> FromTable(std::string_view tail, std::span<const Spelling> table) {
  for (const Spelling& s : table) {
    if (tail.starts_with(s.text)) return Match{s.element, s.text.size()};
  }
  return std::nullopt;
}

std::optional<Match> MatchElement(std::string_view tail) {
  switch (tail[0]) {
    case 'J':
      if (tail.starts_with("January")) return Match{Element::kLongMonth, 7};
      if (tail.starts_with("Jan") && !StartsWithLower(tail.substr(3))) return Match{Element::kMonth, 3};
      break;
    case 'M':
      if (tail.starts_with("Monday")) return Match{Element::kLongWeekDay, 6};
      if (tail.starts_with("Mon") && !StartsWithLower(tail.substr(3))) return Match{Element::kWeekDay, 3};
      if (tail.starts_with("MST")) return Match{Element::kZoneName, 3};
      break;
    case '0':
      return FromTable(tail, kZeroSpellings);
    case '1':
      if (tail.starts_with("15")) return Match{Element::kHour, 2};
      return Match{Element::kNumMonth, 1};
    case '2':
      if (tail.starts_with("2006")) return Match{Element::kLongYear, 4};
      return Match{Element::kDay, 1};
    case '_':
      // "_2006" is a literal underscore before the year.
      if (tail.starts_with("_2") && !tail.starts_with("_2006")) return Match{Element::kUnderDay, 2};
      if (tail.starts_with("__2")) return Match{Element::kUnderYearDay, 3};
      break;
    case '3':
      return Match{Element::kHour12, 1};
    case '4':
      return Match{Element::kMinute, 1};
    case '5':
      return Match{Element::kSecond, 1};
    case 'P':
      if (tail.starts_with("PM")) return Match{Element::kPM, 2};
      break;
    case 'p':
      if (tail.starts_with("pm")) return Match{Element::kpm, 2};
      break;
    case '-':
    case 'Z':
      return FromTable(tail, kZoneSpellings);
    case '.':
    case ',':
      // A run of 0s or 9s is a fraction only when no other digit follows it.
      if (tail.size() > 1 && (tail[1] == '0' || tail[1] == '9')) {
        size_t end = 1;
        while (end < tail.size() && tail[end] == tail[1]) ++end;
        if (!IsDigitAt(tail, end)) {
          const int digits = static_cast<int>(std::min<size_t>(end - 1, kMaxFractionDigits));
          return Match{tail[1] == '0' ? Element::kFraction0 : Element::kFraction9, end, digits};
        }
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Decimal `value`, zero-padded to `width` digits after any minus sign.
void AppendInt(std::string& out, int64_t value, int width) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    out.push_back('-');
    magnitude = 0 - magnitude;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int pad = n; pad < width; ++pad) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

void AppendFraction(std::string& out, int64_t nanos, const Match& m, char separator) {
  char buf[kMaxFractionDigits];
  for (int i = kMaxFractionDigits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + nanos % 10);
    nanos /= 10;
  }
  int n = m.digits;
  if (m.element == Element::kFraction9) {
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n == 0) return;
  }
  out.push_back(separator);
  out.append(buf, static_cast<size_t>(n));
}

// Numeric zone offsets; ISO forms write "Z" for UTC.
void AppendZone(std::string& out, int32_t offset, Element e) {
  const bool iso = e == Element::kIsoZone || e == Element::kIsoSecondsZone ||
                   e == Element::kIsoShortZone || e == Element::kIsoColonZone ||
                   e == Element::kIsoColonSecondsZone;
  if (iso && offset == 0) {
    out.push_back('Z');
    return;
  }
  int32_t minutes = offset / 60;
  int32_t seconds = offset;
  if (minutes < 0) {
    out.push_back('-');
    minutes = -minutes;
    seconds = -seconds;
  } else {
    out.push_back('+');
  }
  AppendInt(out, minutes / 60, 2);
  const bool colon = e == Element::kIsoColonZone || e == Element::kIsoColonSecondsZone ||
                     e == Element::kNumColonZone || e == Element::kNumColonSecondsZone;
  if (e == Element::kIsoShortZone || e == Element::kNumShortZone) return;
  if (colon) out.push_back(':');
  AppendInt(out, minutes % 60, 2);
  if (e == Element::kIsoSecondsZone || e == Element::kIsoColonSecondsZone ||
      e == Element::kNumSecondsZone || e == Element::kNumColonSecondsZone) {
    if (colon) out.push_back(':');
    AppendInt(out, seconds % 60, 2);
  }
}

void AppendElement(std::string& out, const Time& t, const Civil& c, const Match& m,
                   char lead) {
  const int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
  switch (m.element) {
    case Element::kLongMonth: out.append(kMonthNames[c.month - 1]); break;
    case Element::kMonth: out.append(kMonthNames[c.month - 1].substr(0, 3)); break;
    case Element::kNumMonth: AppendInt(out, c.month, 0); break;
    case Element::kZeroMonth: AppendInt(out, c.month, 2); break;
    case Element::kLongWeekDay: out.append(kDayNames[c.weekday]); break;
    case Element::kWeekDay: out.append(kDayNames[c.weekday].substr(0, 3)); break;
    case Element::kDay: AppendInt(out, c.day, 0); break;
    case Element::kUnderDay:
      if (c.day < 10) out.push_back(' ');
      AppendInt(out, c.day, 0);
      break;
    case Element::kZeroDay: AppendInt(out, c.day, 2); break;
    case Element::kUnderYearDay:
      if (c.year_day < 100) out.push_back(' ');
      if (c.year_day < 10) out.push_back(' ');
      AppendInt(out, c.year_day, 0);
      break;
    case Element::kZeroYearDay: AppendInt(out, c.year_day, 3); break;
    case Element::kHour: AppendInt(out, c.hour, 2); break;
    case Element::kHour12: AppendInt(out, hour12, 0); break;
    case Element::kZeroHour12: AppendInt(out, hour12, 2); break;
    case Element::kMinute: AppendInt(out, c.minute, 0); break;
    case Element::kZeroMinute: AppendInt(out, c.minute, 2); break;
    case Element::kSecond: AppendInt(out, c.second, 0); break;
    case Element::kZeroSecond: AppendInt(out, c.second, 2); break;
    case Element::kLongYear: AppendInt(out, c.year, 4); break;
    case Element::kYear: AppendInt(out, (c.year < 0 ? -c.year : c.year) % 100, 2); break;
    case Element::kPM: out.append(c.hour >= 12 ? "PM" : "AM"); break;
    case Element::kpm: out.append(c.hour >= 12 ? "pm" : "am"); break;
    case Element::kZoneName:
      if (!t.ZoneName().empty()) {
        out.append(t.ZoneName());
      } else {
        int32_t minutes = t.offset_seconds / 60;
        out.push_back(minutes < 0 ? '-' : '+');
        if (minutes < 0) minutes = -minutes;
        AppendInt(out, minutes / 60, 2);
        AppendInt(out, minutes % 60, 2);
      }
      break;
    case Element::kFraction0:
    case Element::kFraction9: AppendFraction(out, c.nanosecond, m, lead); break;
    default: AppendZone(out, t.offset_seconds, m.element); break;
  }
}

}  // namespace

void AppendFormat(std::string& out, const Time& t, std::string_view layout) {
  const Civil c = ToCivil(t);
  size_t i = 0;
  while (i < layout.size()) {
    const std::string_view tail = layout.substr(i);
    if (const std::optional<Match> m = MatchElement(tail)) {
      AppendElement(out, t, c, *m, tail[0]);
      i += m->length;
    } else {
      out.push_back(tail[0]);
      ++i;
    }
  }
}

std::string Format(const Time& t, std::string_view layout) {
  std::string out;
  out.reserve(layout.size() + 10);
  AppendFormat(out, t, layout);
  return out;
}

std::string IsoDate(const Time& t) { return Format(t, kIsoDateLayout); }

std::string ToString(const Time& t) { return Format(t, kStringLayout); }

}  // namespace date
