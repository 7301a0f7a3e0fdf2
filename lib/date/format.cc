// Writing times with reference-time layouts: each element of the layout is a
// spelling of the reference time Mon Jan 2 15:04:05 MST 2006.
//
// A layout is split into pieces once and kept in a small per-thread cache:
// templates format every article card with the same few layouts, and the
// matching cost more than the writing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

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

enum class Element : uint8_t {
  kLiteral,  // layout bytes copied as they are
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
  // Can be less than the layout's own run: a point and ten zeros have length 11 but digits 9.
  int digits = 0;  // fraction digits, at most kMaxFractionDigits
};

// Tells a short name from the start of an ordinary word: in "Janet" or "Month" the first three
// letters stay literal text.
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

// No spelling here is the prefix of another, so the order is free.
constexpr Spelling kZeroSpellings[] = {
    {"01", Element::kZeroMonth},  {"02", Element::kZeroDay},    {"03", Element::kZeroHour12},
    {"04", Element::kZeroMinute}, {"05", Element::kZeroSecond}, {"06", Element::kYear},
    {"002", Element::kZeroYearDay},
};

// The first entry that fits wins, so a table's order decides between spellings that share a
// beginning.
std::optional<Match> FromTable(std::string_view tail, std::span<const Spelling> table) {
  for (const Spelling& s : table) {
    if (tail.starts_with(s.text)) return Match{s.element, s.text.size()};
  }
  return std::nullopt;
}

// Looks for an element at the very start of `tail`, which must not be empty because its first byte
// is read unchecked. With nullopt the caller copies that one byte and tries again at the next.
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
      // Tested before the single digit, or the year would be read as a day followed by other text.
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
      // A hyphen that begins no zone spelling is plain text, as both are in "2006-01-02".
      return FromTable(tail, kZoneSpellings);
    case '.':
    case ',':
      // A run of 0s or 9s is a fraction only when no other digit follows it.
      if (tail.size() > 1 && (tail[1] == '0' || tail[1] == '9')) {
        size_t end = 1;
        while (end < tail.size() && tail[end] == tail[1]) ++end;
        // In ".005" the run of zeros is followed by 5, so the point and the first zero are copied
        // and "05" is read as the seconds.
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

// Literal runs up to this long are kept in their piece and copied as one
// word: most are a separator ("-", ":", "T", ", ").
constexpr size_t kShortLiteral = 8;

// A run of layout bytes: copied text or one element.
struct Piece {
  Element element;
  uint8_t digits;   // fraction digits
  char lead;        // fraction separator, '.' or ','
  uint32_t offset;  // first layout byte
  uint32_t length;  // layout bytes spanned
  char text[kShortLiteral] = {};  // a short literal's bytes
};

// Most bytes an element writes: the long year is an int64 with its sign; an
// int32 offset spans up to 596523 hours ("-596523:14:08").
constexpr size_t kMaxYearBytes = 20;
constexpr size_t kMaxZoneBytes = 13;

// Write reserves the sum of these bounds and PutElement then writes without checks, so a bound
// must not be lower than what its element can produce. An element that may write more than
// kMaxZoneBytes needs its own case.
constexpr size_t MaxBytes(const Piece& p) {
  switch (p.element) {
    case Element::kLiteral: return p.length;
    case Element::kLongMonth:
    case Element::kLongWeekDay: return 9;  // "September", "Wednesday"
    case Element::kLongYear: return kMaxYearBytes;
    case Element::kFraction0:
    case Element::kFraction9: return 1 + kMaxFractionDigits;
    default: return kMaxZoneBytes;  // the longest of the rest
  }
}

// The pieces of one layout and a bound on the bytes they write.
struct ParsedLayout {
  std::vector<Piece> pieces;
  size_t max_bytes = 0;
};

void Parse(std::string_view layout, ParsedLayout& parsed) {
  parsed.pieces.clear();
  parsed.max_bytes = 0;
  size_t i = 0;
  while (i < layout.size()) {
    const std::string_view tail = layout.substr(i);
    if (const std::optional<Match> m = MatchElement(tail)) {
      parsed.pieces.push_back(Piece{m->element, static_cast<uint8_t>(m->digits), tail[0],
                                    static_cast<uint32_t>(i), static_cast<uint32_t>(m->length)});
      i += m->length;
    } else if (!parsed.pieces.empty() && parsed.pieces.back().element == Element::kLiteral) {
      ++parsed.pieces.back().length;
      ++i;
    } else {
      parsed.pieces.push_back(Piece{Element::kLiteral, 0, 0, static_cast<uint32_t>(i), 1});
      ++i;
    }
  }
  for (Piece& p : parsed.pieces) {
    parsed.max_bytes += MaxBytes(p);
    if (p.element == Element::kLiteral && p.length <= kShortLiteral) {
      std::memcpy(p.text, layout.data() + p.offset, p.length);
    }
  }
}

// Parsed layouts this thread used last, found by their text. Longer layouts
// are parsed on every call so that the cache stays small.
constexpr size_t kCachedLayouts = 8;
constexpr size_t kMaxCachedLayoutBytes = 256;

// A small table searched in order. Slots are overwritten in turn, so a hit does not prolong a
// layout's stay. There is no locking: AppendFormat keeps one cache per thread.
class LayoutCache final {
 public:
  // The reference is good until a later Get reuses the slot, which can happen after kCachedLayouts
  // further misses.
  const ParsedLayout& Get(std::string_view layout) {
    for (Entry& e : entries_) {
      if (e.used && e.text == layout) return e.parsed;
    }
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kCachedLayouts;
    e.text.assign(layout);
    e.used = true;
    Parse(layout, e.parsed);
    return e.parsed;
  }

 private:
  struct Entry {
    bool used = false;
    std::string text;
    ParsedLayout parsed;
  };
  std::array<Entry, kCachedLayouts> entries_;
  size_t next_ = 0;
};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `v` must be below 100: 7 copies bytes 14 and 15 of the table, "07". Like the other Put
// functions, it writes at `p` without a terminator and returns the position after its last byte.
char* Put2(char* p, unsigned v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

char* PutText(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Decimal `value`, zero-padded to `width` digits after any minus sign.
char* PutInt(char* p, int64_t value, int width) {
  // Negating as unsigned keeps the least int64 defined, whose magnitude has no int64 form.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[20];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse. The body runs at least once so
  // that 0 prints as "0"; -5 with width 4 prints as "-0005".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int pad = n; pad < width; ++pad) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// 0..999 without padding.
char* PutSmall(char* p, unsigned v) {
  if (v >= 100) {
    *p++ = static_cast<char>('0' + v / 100);
    return Put2(p, v % 100);
  }
  if (v >= 10) return Put2(p, v);
  *p++ = static_cast<char>('0' + v);
  return p;
}

// Cuts the fraction to the piece's digits and does not round. For 120000000 ns, ".000" writes
// ".120" and ".999" writes ".12".
char* PutFraction(char* p, int64_t nanos, const Piece& piece) {
  char buf[kMaxFractionDigits];
  // `nanos` is below 1000000000, so 32 bits hold it. The loop fills nine places with leading
  // zeros: 5000000 becomes "005000000".
  auto n9 = static_cast<uint32_t>(nanos);
  for (int i = kMaxFractionDigits - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + n9 % 10);
    n9 /= 10;
  }
  int n = piece.digits;
  if (piece.element == Element::kFraction9) {
    while (n > 0 && buf[n - 1] == '0') --n;
    // With the 9s form a fraction of zeros disappears together with its separator.
    if (n == 0) return p;
  }
  *p++ = piece.lead;
  std::memcpy(p, buf, static_cast<size_t>(n));
  return p + n;
}

// Numeric zone offsets; ISO forms write "Z" for UTC.
char* PutZone(char* p, int32_t offset, Element e) {
  const bool iso = e == Element::kIsoZone || e == Element::kIsoSecondsZone ||
                   e == Element::kIsoShortZone || e == Element::kIsoColonZone ||
                   e == Element::kIsoColonSecondsZone;
  // An offset of exactly zero is needed: 30 seconds east still prints as "+0000" with Z0700.
  if (iso && offset == 0) {
    *p++ = 'Z';
    return p;
  }
  // Sixty-four bits so that negating the least offset is defined. Seconds
  // keep their own sign when the offset is under a minute west ("+0000-30").
  int64_t minutes = offset / 60;
  int64_t seconds = offset;
  // The sign is taken off here so that the divisions below see positive numbers: -12600 gives 210
  // minutes, printed as "-0330" or "-03:30".
  if (minutes < 0) {
    *p++ = '-';
    minutes = -minutes;
    seconds = -seconds;
  } else {
    *p++ = '+';
  }
  const int64_t hours = minutes / 60;
  // Put2 reaches no further than 99, so larger hours, which an int32 offset allows, go through
  // PutInt.
  p = hours < 100 ? Put2(p, static_cast<unsigned>(hours)) : PutInt(p, hours, 2);
  // The short forms drop the minutes: an offset of 19800 seconds prints as "+05".
  if (e == Element::kIsoShortZone || e == Element::kNumShortZone) return p;
  const bool colon = e == Element::kIsoColonZone || e == Element::kIsoColonSecondsZone ||
                     e == Element::kNumColonZone || e == Element::kNumColonSecondsZone;
  if (colon) *p++ = ':';
  p = Put2(p, static_cast<unsigned>(minutes % 60));
  if (e == Element::kIsoSecondsZone || e == Element::kIsoColonSecondsZone ||
      e == Element::kNumSecondsZone || e == Element::kNumColonSecondsZone) {
    if (colon) *p++ = ':';
    p = PutInt(p, seconds % 60, 2);
  }
  return p;
}

char* PutElement(char* p, const Time& t, const Civil& c, const Piece& piece,
                 std::string_view layout) {
  const auto hour12 = static_cast<unsigned>(c.hour % 12 == 0 ? 12 : c.hour % 12);
  const auto month = static_cast<unsigned>(c.month);
  const auto day = static_cast<unsigned>(c.day);
  switch (piece.element) {
    case Element::kLiteral:
      if (piece.length <= kShortLiteral) {
        // The buffer has kShortLiteral bytes to spare past its bound.
        std::memcpy(p, piece.text, kShortLiteral);
        return p + piece.length;
      }
      return PutText(p, layout.substr(piece.offset, piece.length));
    case Element::kLongMonth: return PutText(p, kMonthNames[month - 1]);
    case Element::kMonth: return PutText(p, kMonthNames[month - 1].substr(0, 3));
    case Element::kNumMonth: return PutSmall(p, month);
    case Element::kZeroMonth: return Put2(p, month);
    case Element::kLongWeekDay: return PutText(p, kDayNames[c.weekday]);
    case Element::kWeekDay: return PutText(p, kDayNames[c.weekday].substr(0, 3));
    case Element::kDay: return PutSmall(p, day);
    case Element::kUnderDay:
      if (day < 10) *p++ = ' ';
      return PutSmall(p, day);
    case Element::kZeroDay: return Put2(p, day);
    case Element::kUnderYearDay:
      if (c.year_day < 100) *p++ = ' ';
      if (c.year_day < 10) *p++ = ' ';
      return PutSmall(p, static_cast<unsigned>(c.year_day));
    case Element::kZeroYearDay: return PutInt(p, c.year_day, 3);
    case Element::kHour: return Put2(p, static_cast<unsigned>(c.hour));
    case Element::kHour12: return PutSmall(p, hour12);
    case Element::kZeroHour12: return Put2(p, hour12);
    case Element::kMinute: return PutSmall(p, static_cast<unsigned>(c.minute));
    case Element::kZeroMinute: return Put2(p, static_cast<unsigned>(c.minute));
    case Element::kSecond: return PutSmall(p, static_cast<unsigned>(c.second));
    case Element::kZeroSecond: return Put2(p, static_cast<unsigned>(c.second));
    case Element::kLongYear:
      if (c.year >= 1000 && c.year <= 9999) {
        p = Put2(p, static_cast<unsigned>(c.year / 100));
        return Put2(p, static_cast<unsigned>(c.year % 100));
      }
      return PutInt(p, c.year, 4);
    case Element::kYear: return Put2(p, static_cast<unsigned>((c.year < 0 ? -c.year : c.year) % 100));
    case Element::kPM: return PutText(p, c.hour >= 12 ? "PM" : "AM");
    case Element::kpm: return PutText(p, c.hour >= 12 ? "pm" : "am");
    case Element::kZoneName:
      if (const std::string_view name = t.ZoneName(); !name.empty()) return PutText(p, name);
      return PutZone(p, t.offset_seconds, Element::kNumZone);
    case Element::kFraction0:
    case Element::kFraction9: return PutFraction(p, c.nanosecond, piece);
    default: return PutZone(p, t.offset_seconds, piece.element);
  }
}

// Bytes a layout writes into a buffer on the stack before they are
// appended at once; a layout that may write more writes into `out` itself.
constexpr size_t kStackBytes = 128;

void Write(std::string& out, const Time& t, const ParsedLayout& parsed, std::string_view layout) {
  const Civil& c = CachedCivil(t);
  const size_t bound = parsed.max_bytes + kShortLiteral;
  // Most layouts write on the stack and are appended at once: no zero fill
  // of the string's room, and no second resize.
  char buf[kStackBytes];
  const bool on_stack = bound <= kStackBytes;
  const size_t start = out.size();
  if (!on_stack) out.resize(start + bound);
  char* const begin = on_stack ? buf : out.data() + start;
  char* p = begin;
  for (const Piece& piece : parsed.pieces) p = PutElement(p, t, c, piece, layout);
  const auto n = static_cast<size_t>(p - begin);
  if (on_stack) {
    out.append(buf, n);
  } else {
    out.resize(start + n);
  }
}

}  // namespace

const Civil& CachedCivil(const Time& t) {
  struct Last {
    bool set = false;
    int64_t unix_nanos = 0;
    int32_t nanos_high = 0;
    int32_t offset_seconds = 0;
    Civil civil{};
  };
  thread_local Last last;
  if (!last.set || last.unix_nanos != t.unix_nanos || last.nanos_high != t.nanos_high ||
      last.offset_seconds != t.offset_seconds) {
    last.civil = ToCivil(t);
    last.unix_nanos = t.unix_nanos;
    last.nanos_high = t.nanos_high;
    last.offset_seconds = t.offset_seconds;
    last.set = true;
  }
  return last.civil;
}

void AppendFormat(std::string& out, const Time& t, std::string_view layout) {
  // A long layout is parsed into a local object and leaves the cache untouched, so it pushes no
  // short layout out.
  if (layout.size() > kMaxCachedLayoutBytes) {
    ParsedLayout parsed;
    Parse(layout, parsed);
    Write(out, t, parsed, layout);
    return;
  }
  thread_local LayoutCache cache;
  Write(out, t, cache.Get(layout), layout);
}

struct Layout::Parsed {
  std::string text;
  ParsedLayout layout;
};

Layout::Layout(std::string_view layout) {
  auto parsed = std::make_unique<Parsed>();
  parsed->text.assign(layout);
  Parse(parsed->text, parsed->layout);
  parsed_ = std::move(parsed);
}

Layout::~Layout() = default;

void AppendFormat(std::string& out, const Time& t, const Layout& layout) {
  Write(out, t, layout.parsed_->layout, layout.parsed_->text);
}

std::string Format(const Time& t, std::string_view layout) {
  std::string out;
  AppendFormat(out, t, layout);
  return out;
}

std::string IsoDate(const Time& t) { return Format(t, kIsoDateLayout); }

std::string ToString(const Time& t) { return Format(t, kStringLayout); }

}  // namespace date
