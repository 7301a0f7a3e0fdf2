// TZif files (RFC 8536) and the POSIX TZ rules in their footers.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "date/detail/instant.h"
#include "date/detail/zone.h"

namespace date {
namespace {

using detail::Period;
using detail::PosixRule;
using detail::Wide;

constexpr int32_t kSecondsPerHour = 3600;
// Offsets reach a day past UTC at most; rule times, as version 3 allows, a
// week either side of midnight.
constexpr int kMaxOffsetHours = 24;
constexpr int kMaxRuleTimeHours = 167;
constexpr int kMinAbbreviation = 3;

// ---- POSIX TZ strings ----------------------------------------------------

class TzReader final {
 public:
  explicit TzReader(std::string_view s) : s_(s) {}

  bool AtEnd() const { return pos_ == s_.size(); }
  bool Consume(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // "CET", or quoted with angle brackets: "<+0330>", "<-03>".
  bool Name(std::string& out) {
    if (Consume('<')) {
      const std::size_t close = s_.find('>', pos_);
      if (close == std::string_view::npos || close == pos_) return false;
      for (std::size_t i = pos_; i < close; ++i) {
        const char c = s_[i];
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-') return false;
      }
      out = std::string(s_.substr(pos_, close - pos_));
      pos_ = close + 1;
      return true;
    }
    const std::size_t start = pos_;
    while (pos_ < s_.size() && IsAlpha(s_[pos_])) ++pos_;
    if (pos_ - start < static_cast<std::size_t>(kMinAbbreviation)) return false;
    out = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to `max_hours`.
  bool Duration(int32_t& out, int max_hours) {
    int sign = 1;
    if (Consume('-')) {
      sign = -1;
    } else {
      Consume('+');
    }
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!Number(hours, 3) || hours > max_hours) return false;
    if (Consume(':')) {
      if (!Number(minutes, 2) || minutes > 59) return false;
      if (Consume(':') && (!Number(seconds, 2) || seconds > 59)) return false;
    }
    out = sign * (hours * kSecondsPerHour + minutes * 60 + seconds);
    return true;
  }

  // Jn, n or Mm.w.d, then an optional /time.
  bool RuleDate(PosixRule::Date& out) {
    if (Consume('J')) {
      out.kind = PosixRule::Date::Kind::kJulian;
      if (!Number(out.day, 3) || out.day < 1 || out.day > 365) return false;
    } else if (Consume('M')) {
      out.kind = PosixRule::Date::Kind::kMonthWeekDay;
      if (!Number(out.month, 2) || out.month < 1 || out.month > 12) return false;
      if (!Consume('.') || !Number(out.week, 1) || out.week < 1 || out.week > 5) return false;
      if (!Consume('.') || !Number(out.day, 1) || out.day > 6) return false;
    } else {
      out.kind = PosixRule::Date::Kind::kDayOfYear;
      if (!Number(out.day, 3) || out.day > 365) return false;
    }
    out.time = 2 * kSecondsPerHour;
    return !Consume('/') || Duration(out.time, kMaxRuleTimeHours);
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  bool Number(int& out, int max_digits) {
    const std::size_t start = pos_;
    out = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9' &&
           pos_ - start < static_cast<std::size_t>(max_digits)) {
      out = out * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    return pos_ > start;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

int64_t WeekdayOfDays(int64_t days) {
  const int64_t w = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return w < 0 ? w + 7 : w;
}

// The instant, in Unix seconds, at which `date` falls in `year` on a clock
// `offset` seconds east of UTC.
Wide TransitionIn(int64_t year, const PosixRule::Date& date, int32_t offset) {
  const Wide new_year = detail::DaysFromCivil(year, 1, 1);
  Wide days = 0;
  switch (date.kind) {
    case PosixRule::Date::Kind::kJulian:
      days = new_year + date.day - 1 + (IsLeapYear(year) && date.day >= 60 ? 1 : 0);
      break;
    case PosixRule::Date::Kind::kDayOfYear:
      days = new_year + date.day;
      break;
    case PosixRule::Date::Kind::kMonthWeekDay: {
      const Wide first = detail::DaysFromCivil(year, date.month, 1);
      int64_t day = (date.day - WeekdayOfDays(static_cast<int64_t>(first)) + 7) % 7;
      day += int64_t{date.week - 1} * 7;
      while (day >= DaysInMonth(year, date.month)) day -= 7;
      days = first + day;
      break;
    }
  }
  return days * detail::kSecondsPerDay + date.time - offset;
}

// ---- TZif ----------------------------------------------------------------

class ByteReader final {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  bool Has(std::size_t n) const { return data_.size() - pos_ >= n; }
  void Skip(std::size_t n) { pos_ += n; }
  std::string_view Take(std::size_t n) {
    const std::string_view out = data_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  uint8_t U8() { return static_cast<uint8_t>(data_[pos_++]); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | U8();
    return v;
  }
  int64_t I64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | U8();
    return static_cast<int64_t>(v);
  }
  std::string_view Rest() const { return data_.substr(pos_); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

constexpr std::string_view kMagic = "TZif";
constexpr std::size_t kHeaderSize = 44;

struct Counts {
  char version = 0;
  uint32_t isut = 0, isstd = 0, leap = 0, time = 0, type = 0, chars = 0;

  // The size of the data block that follows, with `time_size`-byte times.
  uint64_t BlockSize(uint64_t time_size) const {
    return uint64_t{time} * (time_size + 1) + uint64_t{type} * 6 + chars +
           uint64_t{leap} * (time_size + 4) + isstd + isut;
  }
};

std::optional<Counts> ReadHeader(ByteReader& in) {
  if (!in.Has(kHeaderSize) || in.Take(kMagic.size()) != kMagic) return std::nullopt;
  Counts c;
  c.version = static_cast<char>(in.U8());
  in.Skip(15);
  c.isut = in.U32();
  c.isstd = in.U32();
  c.leap = in.U32();
  c.time = in.U32();
  c.type = in.U32();
  c.chars = in.U32();
  // At least one local time type and one abbreviation byte; the indicator
  // arrays, when present, cover every type.
  if (c.type == 0 || c.type > 256 || c.chars == 0) return std::nullopt;
  if ((c.isut != 0 && c.isut != c.type) || (c.isstd != 0 && c.isstd != c.type)) return std::nullopt;
  return c;
}

}  // namespace

namespace detail {

const Period& PosixRule::At(int64_t unix_seconds) const {
  if (!daylight) return standard;
  // The latest transition at or before the instant decides. Those of the
  // years around it are enough: a rule time reaches a week past its date.
  Civil civil{};
  CivilFromDays(static_cast<int64_t>(FloorDiv(unix_seconds, kSecondsPerDay)), civil);
  const Period* current = &standard;
  Wide latest = 0;
  bool found = false;
  for (int64_t year = civil.year - 2; year <= civil.year + 1; ++year) {
    const Wide begins = TransitionIn(year, start, standard.offset_seconds);
    const Wide ends = TransitionIn(year, end, daylight->offset_seconds);
    // A start and an end at the same instant leave daylight saving time on
    // (a rule for daylight saving time all year).
    if (ends <= unix_seconds && (!found || ends > latest)) {
      latest = ends;
      current = &standard;
      found = true;
    }
    if (begins <= unix_seconds && (!found || begins >= latest)) {
      latest = begins;
      current = &*daylight;
      found = true;
    }
  }
  return *current;
}

std::optional<PosixRule> ParsePosixRule(std::string_view tz) {
  TzReader in(tz);
  PosixRule rule;
  int32_t west = 0;
  if (!in.Name(rule.standard.abbreviation) || !in.Duration(west, kMaxOffsetHours)) {
    return std::nullopt;
  }
  rule.standard.offset_seconds = -west;
  if (in.AtEnd()) return rule;

  Period daylight;
  daylight.dst = true;
  if (!in.Name(daylight.abbreviation)) return std::nullopt;
  daylight.offset_seconds = rule.standard.offset_seconds + kSecondsPerHour;
  bool dates_follow = in.Consume(',');
  if (!dates_follow && !in.AtEnd()) {
    if (!in.Duration(west, kMaxOffsetHours)) return std::nullopt;
    daylight.offset_seconds = -west;
    dates_follow = in.Consume(',');
    if (!dates_follow && !in.AtEnd()) return std::nullopt;
  }
  rule.daylight = std::move(daylight);
  if (in.AtEnd() && !dates_follow) {
    // No dates given: the United States' rules, as POSIX suggests.
    rule.start = {PosixRule::Date::Kind::kMonthWeekDay, 0, 3, 2, 2 * kSecondsPerHour};
    rule.end = {PosixRule::Date::Kind::kMonthWeekDay, 0, 11, 1, 2 * kSecondsPerHour};
    return rule;
  }
  if (!in.RuleDate(rule.start) || !in.Consume(',') || !in.RuleDate(rule.end) || !in.AtEnd()) {
    return std::nullopt;
  }
  return rule;
}

}  // namespace detail

const Period& Zone::At(int64_t unix_seconds) const {
  if (transitions_.empty() || unix_seconds < transitions_.front()) return periods_.front();
  const auto next = std::upper_bound(transitions_.begin(), transitions_.end(), unix_seconds);
  const auto index = static_cast<std::size_t>(next - transitions_.begin()) - 1;
  if (index + 1 == transitions_.size() && rule_) return rule_->At(unix_seconds);
  return periods_[transition_periods_[index]];
}

errors::Result<std::shared_ptr<const Zone>> Zone::Parse(std::string_view name,
                                                        std::string_view tzif) {
  const auto malformed = [name] {
    return errors::Result<std::shared_ptr<const Zone>>{
        nullptr,
        errors::Error::New("malformed time zone information for " + std::string(name))};
  };
  ByteReader in(tzif);
  std::optional<Counts> counts = ReadHeader(in);
  if (!counts) return malformed();
  // Version 2 and later repeat the data with 64-bit times after the 32-bit
  // block, then add the footer; the first block is only for old readers.
  uint64_t time_size = 4;
  if (counts->version != '\0') {
    const uint64_t skip = counts->BlockSize(4);
    if (!in.Has(skip)) return malformed();
    in.Skip(skip);
    counts = ReadHeader(in);
    if (!counts) return malformed();
    time_size = 8;
  }
  if (!in.Has(counts->BlockSize(time_size))) return malformed();

  std::shared_ptr<Zone> zone(new Zone());
  zone->name_ = std::string(name);
  zone->transitions_.reserve(counts->time);
  for (uint32_t i = 0; i < counts->time; ++i) {
    const int64_t at = time_size == 8 ? in.I64() : static_cast<int32_t>(in.U32());
    if (!zone->transitions_.empty() && at <= zone->transitions_.back()) return malformed();
    zone->transitions_.push_back(at);
  }
  zone->transition_periods_.reserve(counts->time);
  for (uint32_t i = 0; i < counts->time; ++i) {
    const uint8_t period = in.U8();
    if (period >= counts->type) return malformed();
    zone->transition_periods_.push_back(period);
  }
  struct RawType {
    int32_t offset;
    bool dst;
    uint8_t abbreviation;
  };
  std::vector<RawType> types;
  for (uint32_t i = 0; i < counts->type; ++i) {
    const auto offset = static_cast<int32_t>(in.U32());
    const uint8_t dst = in.U8();
    const uint8_t abbreviation = in.U8();
    if (dst > 1 || abbreviation >= counts->chars) return malformed();
    types.push_back({offset, dst == 1, abbreviation});
  }
  const std::string_view chars = in.Take(counts->chars);
  for (const RawType& type : types) {
    std::string_view abbreviation = chars.substr(type.abbreviation);
    abbreviation = abbreviation.substr(0, abbreviation.find('\0'));
    zone->periods_.push_back({type.offset, type.dst, std::string(abbreviation)});
  }
  // Leap seconds are left out, as civil time does; the standard/wall and
  // UT/local indicators only matter to tools that build TZ rules.
  in.Skip(uint64_t{counts->leap} * (time_size + 4) + counts->isstd + counts->isut);

  if (time_size == 8) {
    // The footer: a POSIX TZ string between two newlines, possibly empty.
    const std::string_view rest = in.Rest();
    if (rest.empty() || rest.front() != '\n') return malformed();
    const std::size_t end = rest.find('\n', 1);
    if (end == std::string_view::npos) return malformed();
    const std::string_view tz = rest.substr(1, end - 1);
    // A rule this reader cannot follow leaves the last transition in force.
    if (!tz.empty()) zone->rule_ = detail::ParsePosixRule(tz);
  }
  return {std::move(zone), {}};
}

std::shared_ptr<const Zone> Zone::Fixed(std::string_view name, Period period) {
  std::shared_ptr<Zone> zone(new Zone());
  zone->name_ = std::string(name);
  zone->periods_.push_back(std::move(period));
  return zone;
}

}  // namespace date
