// Named zones from the system's time-zone database, and times named after
// them.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "date/date.h"
#include "date/detail/zone.h"

namespace {

using namespace std::string_literals;

// Offset and name are printed side by side, so a time that got a name reads +0100 CET and one left
// bare reads +0100 +0100.
constexpr std::string_view kLayout = "2006-01-02 15:04:05 -0700 MST";
constexpr int32_t kHour = 3600;

// One call of NameZone: the zone name to look up, the time to be named, and the text expected in
// kLayout.
struct NameCase {
  std::string zone;
  date::Time time;  // a clock reading at a bare offset
  std::string named;
};

// Builds a time with an offset in seconds east of UTC and no zone name, so any name seen later
// came from NameZone.
date::Time At(int64_t year, int month, int day, int hour, int minute, int32_t offset) {
  return date::FromCivil(year, month, day, hour, minute, 0, 0, offset);
}

TEST(ZoneTest, NamesTimesWhoseOffsetTheZoneAgreesWith) {
  // A name is attached only when the zone has exactly the time's offset at that instant. Sarajevo
  // is at +0100 in March 2019, so 14:30 at 3600 becomes CET, while 14:00 at offset 0 stays bare.
  // In the Tehran row +0330 is the zone's own abbreviation, which looks the same as a bare offset.
  const std::vector<NameCase> cases = {
      {"UTC", At(2019, 3, 10, 14, 0, 0), "2019-03-10 14:00:00 +0000 UTC"},
      {"Etc/UTC", At(2019, 3, 10, 14, 0, 0), "2019-03-10 14:00:00 +0000 UTC"},
      {"Europe/Sarajevo", At(2019, 3, 10, 14, 30, kHour), "2019-03-10 14:30:00 +0100 CET"},
      {"Europe/Sarajevo", At(2019, 7, 1, 12, 0, 2 * kHour), "2019-07-01 12:00:00 +0200 CEST"},
      // Past the file's table, by the rule in its footer.
      {"Europe/Sarajevo", At(2100, 1, 15, 8, 0, kHour), "2100-01-15 08:00:00 +0100 CET"},
      {"Europe/Sarajevo", At(2100, 7, 1, 8, 0, 2 * kHour), "2100-07-01 08:00:00 +0200 CEST"},
      {"Europe/Sarajevo", At(2500, 7, 1, 8, 0, 2 * kHour), "2500-07-01 08:00:00 +0200 CEST"},
      {"Europe/Sarajevo", At(1975, 7, 1, 8, 0, kHour), "1975-07-01 08:00:00 +0100 CET"},
      {"America/St_Johns", At(2019, 1, 15, 10, 0, -(3 * kHour + 1800)),
       "2019-01-15 10:00:00 -0330 NST"},
      {"America/St_Johns", At(2019, 7, 1, 10, 0, -(2 * kHour + 1800)),
       "2019-07-01 10:00:00 -0230 NDT"},
      {"Australia/Sydney", At(2100, 1, 15, 8, 0, 11 * kHour), "2100-01-15 08:00:00 +1100 AEDT"},
      {"Australia/Sydney", At(2100, 7, 1, 8, 0, 10 * kHour), "2100-07-01 08:00:00 +1000 AEST"},
      // Rules of the third version: times before midnight and past 24:00.
      {"America/Nuuk", At(2100, 7, 1, 8, 0, -kHour), "2100-07-01 08:00:00 -0100 -01"},
      {"America/Nuuk", At(2100, 1, 15, 8, 0, -2 * kHour), "2100-01-15 08:00:00 -0200 -02"},
      {"Asia/Jerusalem", At(2100, 7, 1, 8, 0, 3 * kHour), "2100-07-01 08:00:00 +0300 IDT"},
      {"Asia/Tehran", At(2100, 7, 1, 8, 0, 3 * kHour + 1800), "2100-07-01 08:00:00 +0330 +0330"},
      // The zone disagrees: the offset stays bare.
      {"Europe/Sarajevo", At(2019, 3, 10, 14, 0, 0), "2019-03-10 14:00:00 +0000 +0000"},
      {"Europe/Sarajevo", At(2019, 7, 1, 12, 0, kHour), "2019-07-01 12:00:00 +0100 +0100"},
      {"Etc/UTC", At(2019, 3, 10, 14, 30, kHour), "2019-03-10 14:30:00 +0100 +0100"},
      // No such zone, or a name that leaves the database: bare as well.
      {"Europe/Nowhere", At(2019, 3, 10, 14, 30, kHour), "2019-03-10 14:30:00 +0100 +0100"},
      {"", At(2019, 3, 10, 14, 0, 0), "2019-03-10 14:00:00 +0000 +0000"},
      {"Europe", At(2019, 3, 10, 14, 30, kHour), "2019-03-10 14:30:00 +0100 +0100"},
      {"../../../../usr/share/zoneinfo/Europe/Sarajevo", At(2019, 3, 10, 14, 30, kHour),
       "2019-03-10 14:30:00 +0100 +0100"},
      {"/usr/share/zoneinfo/Europe/Sarajevo", At(2019, 3, 10, 14, 30, kHour),
       "2019-03-10 14:30:00 +0100 +0100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + date::Format(c.time, kLayout));
    const date::Time named = date::NameZone(c.time, c.zone);
    EXPECT_EQ(date::Format(named, kLayout), c.named);
    // Naming must not move the time: the instant and the offset stay as they were, whether or not
    // a name was found.
    EXPECT_TRUE(date::Equal(named, c.time));
    EXPECT_EQ(named.offset_seconds, c.time.offset_seconds);
  }
}

TEST(ZoneTest, RefusesNamesOutsideTheDatabase) {
  // There are three kinds of failure: a name refused for its form, a well-formed name without a
  // zone file, and a file that is not zone data. The s suffix keeps the embedded null character;
  // without it the string would end after Europe/Sarajevo, a valid name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "time: invalid location name"},
      {"/etc/localtime", "time: invalid location name"},
      {"\\etc", "time: invalid location name"},
      {"../etc/localtime", "time: invalid location name"},
      {"Europe/../../../etc/localtime", "time: invalid location name"},
      {"Europe/Sarajevo\0/x"s, "time: invalid location name"},
      {std::string(300, 'a'), "time: invalid location name"},
      {"Europe/Nowhere", "unknown time zone Europe/Nowhere"},
      {"Europe", "unknown time zone Europe"},  // a directory
      {"zone1970.tab", "malformed time zone information for zone1970.tab"},
  };
  for (const auto& [name, error] : cases) {
    auto [zone, err] = date::LoadZone(name);
    EXPECT_EQ(err.Text(), error) << testing::PrintToString(name);
    EXPECT_EQ(zone, nullptr);
  }
}

TEST(ZoneTest, EachNameIsReadOnceAndSharedBetweenThreads) {
  const std::vector<std::string> names = {"Europe/Sarajevo", "America/St_Johns", "UTC",
                                          "Europe/Nowhere"};
  // All eight lists exist before the first thread starts and the outer vector is not resized
  // afterwards, so the references captured by the threads stay valid. Each thread appends only to
  // its own list.
  std::vector<std::vector<const date::Zone*>> seen(8);
  std::vector<std::thread> threads;
  for (auto& mine : seen) {
    threads.emplace_back([&names, &mine] {
      for (int round = 0; round < 200; ++round) {
        for (const auto& name : names) {
          auto [zone, err] = date::LoadZone(name);
          // The raw pointer is stored for comparison only and is not followed later. Equal lists
          // then mean that the threads got the same object for each name in each round.
          mine.push_back(zone.get());
          const date::Time t = date::NameZone(At(2019, 3, 10, 14, 30, kHour), name);
          // A wrong name is recorded as an extra entry, which makes this list differ from that of
          // a thread without one.
          if (name == "Europe/Sarajevo" && t.ZoneName() != "CET") mine.push_back(nullptr);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& mine : seen) EXPECT_EQ(mine, seen.front());
  // The first round fills the list in the order of names, so index 0 is Europe/Sarajevo and index
  // 3 is Europe/Nowhere.
  EXPECT_NE(seen.front()[0], nullptr);
  EXPECT_EQ(seen.front()[3], nullptr);  // an unknown name loads as nothing, every time
}

// ---- TZif data and TZ rules ------------------------------------------------

// TZif bytes: a header and one data block, 32-bit times for version 1,
// 64-bit otherwise (after an empty version 1 block), then the footer.
struct Tzif {
  // A null character here means version 1, which has 32-bit times and no footer. Later versions
  // use their digit.
  char version = '2';
  std::vector<int64_t> transitions;
  // Runs parallel to transitions: the entry at i is the index in types of the period that begins
  // at transition i.
  std::vector<uint8_t> indices;
  struct Type {
    int32_t offset;
    bool dst;
    // The byte position in chars where the null-terminated name starts, not the number of the
    // name.
    uint8_t abbreviation;
  };
  std::vector<Type> types;
  std::string chars;
  std::string footer;

  // Writes the fields without checking them, so that tests can build malformed data from a valid
  // zone by changing one of them.
  std::string Bytes() const {
    std::string out;
    auto u32 = [&out](uint32_t v) {
      // Most significant byte first, as the format requires: 3600 is written as 00 00 0E 10.
      for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
    };
    auto header = [&](uint32_t times, uint32_t type_count, uint32_t char_count) {
      out += "TZif";
      out += version;
      out += std::string(15, '\0');
      // The three zero counts are for the optional parts left out here: the two indicator lists
      // and the leap seconds. The other three must match what is written after the header, or a
      // reader loses its place.
      for (uint32_t count : {0u, 0u, 0u, times, type_count, char_count}) u32(count);
    };
    const int time_size = version == '\0' ? 4 : 8;
    if (time_size == 8) {
      header(0, 1, 1);
      // These seven bytes match the counts in the header just written. A reader has to step over
      // them to reach the second header and the 64-bit data.
      out += std::string(6, '\0') + '\0';  // one type, one character
    }
    header(static_cast<uint32_t>(transitions.size()), static_cast<uint32_t>(types.size()),
           static_cast<uint32_t>(chars.size()));
    for (int64_t at : transitions) {
      // The high half goes first. For a negative time it is filled with one bits, so
      // -1'000'000'000 begins with FF FF FF FF.
      if (time_size == 8) u32(static_cast<uint32_t>(static_cast<uint64_t>(at) >> 32));
      u32(static_cast<uint32_t>(at));
    }
    for (uint8_t index : indices) out += static_cast<char>(index);
    for (const Type& type : types) {
      u32(static_cast<uint32_t>(type.offset));
      out += static_cast<char>(type.dst);
      out += static_cast<char>(type.abbreviation);
    }
    out += chars;
    // The footer stands between two newlines, so an empty one is still written as two newline
    // characters.
    if (time_size == 8) out += "\n" + footer + "\n";
    return out;
  }
};

// A zone one hour east until 2000-01-01, two hours east after (with
// daylight saving time by `footer` from then on, in later versions).
Tzif TwoPeriods(char version, std::string footer) {
  Tzif tzif;
  tzif.version = version;
  // The first period begins in 1938. Earlier instants have no transition before them, and the
  // tests expect the first period for them too.
  tzif.transitions = {-1'000'000'000, 946'684'800};
  tzif.indices = {0, 1};
  tzif.types = {{kHour, false, 0}, {2 * kHour, false, 4}};
  // The s suffix keeps the null characters, which makes eight bytes: ONE starts at 0 and TWO at 4,
  // the positions used in types.
  tzif.chars = "ONE\0TWO\0"s;
  tzif.footer = std::move(footer);
  return tzif;
}

// Turns a period into text such as TWO 7200 or THREE 10800 dst, so one comparison covers name,
// offset and daylight saving flag.
std::string PeriodAt(const date::Zone& zone, int64_t unix_seconds) {
  const date::detail::Period& p = zone.At(unix_seconds);
  return p.abbreviation + " " + std::to_string(p.offset_seconds) + (p.dst ? " dst" : "");
}

TEST(TzifTest, ReadsEveryVersion) {
  constexpr int64_t kBefore = -2'000'000'000;    // 1906, before the table
  constexpr int64_t kBetween = 0;                // 1970
  constexpr int64_t k2019July = 1'561'939'200;   // 2019-07-01 00:00 UTC
  constexpr int64_t k2019January = 1'547'510'400;  // 2019-01-15 00:00 UTC
  struct Case {
    char version;
    std::string footer;
    std::string before, between, july, january;
  };
  // In the footer a negative offset lies east of UTC, so TWO-2 is 7200 seconds. THREE gives no
  // offset and gets one hour more, 10800, from the last Sunday of March to the last Sunday of
  // October. That puts July in THREE and January in TWO. The footer applies only after the last
  // transition, so the 1906 and 1970 results do not depend on it.
  const std::vector<Case> cases = {
      // Version 1 has no footer: the last period stays.
      {'\0', "", "ONE 3600", "ONE 3600", "TWO 7200", "TWO 7200"},
      {'2', "", "ONE 3600", "ONE 3600", "TWO 7200", "TWO 7200"},
      {'2', "TWO-2THREE,M3.5.0,M10.5.0/3", "ONE 3600", "ONE 3600", "THREE 10800 dst", "TWO 7200"},
      {'3', "<+02>-2<+03>,M3.5.0/-1,M10.5.0/25", "ONE 3600", "ONE 3600", "+03 10800 dst",
       "+02 7200"},
      {'4', "TWO-2", "ONE 3600", "ONE 3600", "TWO 7200", "TWO 7200"},
      // A rule this reader cannot follow leaves the last period in force.
      {'2', "TWO-2THREE,M3.9.0,M10.5.0", "ONE 3600", "ONE 3600", "TWO 7200", "TWO 7200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("version ") + (c.version ? c.version : '1') + " " + c.footer);
    auto [zone, err] = date::Zone::Parse("Test/Zone", TwoPeriods(c.version, c.footer).Bytes());
    // Stops the test here on an error, since the lines below dereference the zone.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(zone->Name(), "Test/Zone");
    EXPECT_EQ(PeriodAt(*zone, kBefore), c.before);
    EXPECT_EQ(PeriodAt(*zone, kBetween), c.between);
    EXPECT_EQ(PeriodAt(*zone, k2019July), c.july);
    EXPECT_EQ(PeriodAt(*zone, k2019January), c.january);
  }
}

TEST(TzifTest, RefusesMalformedData) {
  // The footer TWO-2 and its two newlines are the last 7 bytes. Removing 7 therefore drops exactly
  // the footer, removing 1 drops the closing newline, and removing 12 also cuts into the
  // abbreviations.
  const std::string good = TwoPeriods('2', "TWO-2").Bytes();
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"no magic", "TZip" + good.substr(4)},
      {"cut short", good.substr(0, good.size() - 12)},
      {"no footer", good.substr(0, good.size() - 7)},
      {"footer not closed", good.substr(0, good.size() - 1)},
  };
  // Each case below starts from fresh valid data and breaks one thing, so an error can only come
  // from that change.
  Tzif bad = TwoPeriods('2', "");
  bad.indices = {0, 2};
  cases.emplace_back("period out of range", bad.Bytes());
  bad = TwoPeriods('2', "");
  // The abbreviations take 8 bytes, so 8 is the first position past their end.
  bad.types[1].abbreviation = 8;
  cases.emplace_back("abbreviation out of range", bad.Bytes());
  bad = TwoPeriods('2', "");
  bad.transitions = {946'684'800, 0};
  cases.emplace_back("transitions out of order", bad.Bytes());
  bad = TwoPeriods('2', "");
  bad.types.clear();
  // Both lists are emptied as well, so that no index points to a missing type and the lack of
  // types is the only fault left.
  bad.indices = {};
  bad.transitions = {};
  cases.emplace_back("no periods", bad.Bytes());
  for (const auto& [what, bytes] : cases) {
    auto [zone, err] = date::Zone::Parse("Test/Zone", bytes);
    EXPECT_EQ(err.Text(), "malformed time zone information for Test/Zone") << what;
    EXPECT_EQ(zone, nullptr) << what;
  }
}

TEST(TzifTest, PosixRules) {
  struct Case {
    std::string tz;
    std::optional<std::string> january, july;  // nullopt: refused
  };
  constexpr int64_t k2019January = 1'547'510'400;
  constexpr int64_t k2019July = 1'561'939'200;
  // Offsets count west of Greenwich: NST3:30 is -(3 * 3600 + 1800) = -12600, and NDT is an hour
  // more, -9000. Sydney's rule starts in October and ends in April, so January has daylight saving
  // time. In the all-year row the end, 25:00 on 31 December, is 1 January by daylight time and
  // meets the next start. An hour of 167 is the largest accepted, and 168 is refused.
  const std::vector<Case> cases = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", "CET 3600", "CEST 7200 dst"},
      {"NST3:30NDT,M3.2.0,M11.1.0", "NST -12600", "NDT -9000 dst"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", "AEDT 39600 dst", "AEST 36000"},
      {"<+0330>-3:30", "+0330 12600", "+0330 12600"},
      {"UTC0", "UTC 0", "UTC 0"},
      {"EST5EDT", "EST -18000", "EDT -14400 dst"},  // the default dates
      {"EST5EDT4,J60/1:30:15,300", "EST -18000", "EDT -14400 dst"},
      {"EST5EDT,0/0,J365/25", "EDT -14400 dst", "EDT -14400 dst"},  // all year
      {"XXX-10:30:15YYY-11,M1.1.0,M12.5.6/167", "YYY 39600 dst", "YYY 39600 dst"},
      {"", std::nullopt, std::nullopt},
      {"CET", std::nullopt, std::nullopt},
      {"C-1", std::nullopt, std::nullopt},
      {"CET25", std::nullopt, std::nullopt},
      {"<>-1", std::nullopt, std::nullopt},
      {"<+03-3", std::nullopt, std::nullopt},
      {"CET-1CEST,", std::nullopt, std::nullopt},
      {"CET-1CEST,M3.5.0", std::nullopt, std::nullopt},
      {"CET-1CEST,M13.5.0,M10.5.0", std::nullopt, std::nullopt},
      {"CET-1CEST,M3.6.0,M10.5.0", std::nullopt, std::nullopt},
      {"CET-1CEST,M3.5.7,M10.5.0", std::nullopt, std::nullopt},
      {"CET-1CEST,J366,M10.5.0", std::nullopt, std::nullopt},
      {"CET-1CEST,M3.5.0/168,M10.5.0", std::nullopt, std::nullopt},
      {"CET-1:60", std::nullopt, std::nullopt},
      {"CET-1CEST,M3.5.0,M10.5.0x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const std::optional<date::detail::PosixRule> rule = date::detail::ParsePosixRule(c.tz);
    ASSERT_EQ(rule.has_value(), c.january.has_value());
    // A refused rule has no periods to compare, so agreement that it was refused completes the
    // case.
    if (!rule) continue;
    auto describe = [&](int64_t at) {
      const date::detail::Period& p = rule->At(at);
      return p.abbreviation + " " + std::to_string(p.offset_seconds) + (p.dst ? " dst" : "");
    };
    EXPECT_EQ(describe(k2019January), *c.january);
    EXPECT_EQ(describe(k2019July), *c.july);
  }
}

// ---- Against the C library -------------------------------------------------

// Every zone file of the database (the posix/ and right/ copies aside).
void ListZones(const std::string& root, const std::string& prefix,
               std::vector<std::string>& out) {
  // The root must end in a slash, as names are appended directly. A directory that cannot be
  // opened adds no names.
  DIR* dir = opendir((root + prefix).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Skipping the two dot entries keeps the recursion from running forever. The posix and right
    // copies are left out only at the top level, where the prefix is empty.
    if (name == "." || name == ".." || (prefix.empty() && (name == "posix" || name == "right"))) {
      continue;
    }
    struct stat info {};
    // stat follows symbolic links, so a zone that is a link to another file is listed under its
    // own name too.
    if (stat((root + prefix + name).c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ListZones(root, prefix + name + "/", out);
    } else if (S_ISREG(info.st_mode)) {
      out.push_back(prefix + name);
    }
  }
  closedir(dir);
}

// Holds what is compared between the two readers, offset and name. The daylight saving flag is
// left out.
struct LibcPeriod {
  int32_t offset;
  std::string abbreviation;
  bool operator==(const LibcPeriod&) const = default;
};

LibcPeriod Libc(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm fields{};
  // localtime_r need not look at TZ itself, so tzset must have been called after the last change
  // of TZ. The name is copied into a string because tm_zone points to storage of the C library.
  localtime_r(&t, &fields);
  return {static_cast<int32_t>(fields.tm_gmtoff), fields.tm_zone ? fields.tm_zone : ""};
}

LibcPeriod Ours(const date::Zone& zone, int64_t unix_seconds) {
  const date::detail::Period& p = zone.At(unix_seconds);
  return {p.offset_seconds, p.abbreviation};
}

// The C library reads the same files; from 1900 to 2500 the two must agree
// on every zone, at random instants and at each change of offset or name
// between 2020 and 2045, where tables end and footer rules take over.
TEST(ZoneTest, AgreesWithTheCLibraryOnEveryZone) {
  std::vector<std::string> names;
  ListZones("/usr/share/zoneinfo/", "", names);
  constexpr int64_t k1900 = -2'208'988'800;
  constexpr int64_t k2020 = 1'577'836'800;
  constexpr int64_t k2045 = 2'366'755'200;
  constexpr int64_t k2500 = 16'725'225'600;
  constexpr int64_t kDay = 86'400;
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> instant(k1900, k2500);

  const char* saved = std::getenv("TZ");
  // Copied before the loop changes TZ, which may invalidate the pointer from getenv.
  const std::optional<std::string> saved_tz =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  int zones = 0;
  for (const auto& name : names) {
    const auto loaded = date::LoadZone(name);
    if (loaded.error) continue;  // zone.tab, leapseconds and the like
    // This pointer is borrowed from loaded, which keeps the zone alive until the end of the
    // iteration.
    const date::Zone* zone = loaded.value.get();
    ++zones;
    SCOPED_TRACE(name);
    // The leading colon marks the value as a zone file name and not a rule, which matters for
    // names such as EST5EDT that could be read as either. tzset then makes the C library load it.
    setenv("TZ", (":" + name).c_str(), 1);
    tzset();
    int failures = 0;
    auto check = [&](int64_t at) {
      // After three reported differences the remaining checks of this zone are skipped, so one bad
      // zone cannot flood the output.
      if (failures < 3 && !(Ours(*zone, at) == Libc(at))) {
        ++failures;
        ADD_FAILURE() << "at " << at << ": ours " << Ours(*zone, at).abbreviation << " "
                      << Ours(*zone, at).offset << ", C library " << Libc(at).abbreviation
                      << " " << Libc(at).offset;
      }
    };
    for (int i = 0; i < 300; ++i) check(instant(rng));
    for (int64_t day = k2020; day < k2045; day += kDay) {
      if (Ours(*zone, day) == Ours(*zone, day + kDay)) continue;
      // The change lies in (day, day + kDay]: find its first second.
      int64_t lo = day;
      int64_t hi = day + kDay;
      // Throughout the search lo has the period of the day's start and hi has a different one.
      // Halving the 86400 seconds takes at most 17 steps and leaves the two one second apart.
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (Ours(*zone, mid) == Ours(*zone, day) ? lo : hi) = mid;
      }
      // Checks the last second before the change and the first one after it, where an error of a
      // single second would show.
      check(lo);
      check(hi);
    }
  }
  if (saved_tz) {
    setenv("TZ", saved_tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Makes the C library take up the restored TZ, so that code running later does not see the last
  // zone tested.
  tzset();
  // Without this check a missing or unreadable database would pass, because the loop would have
  // nothing to compare.
  EXPECT_GT(zones, 300);
}

}  // namespace
