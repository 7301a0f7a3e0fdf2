// What readers see on the shipped pages, rendered by the real binary: the
// listing shows titles, sources and clock times without the article text,
// long days are grouped by hour with links to the hours, ages under an hour
// read as a reader says them, sources without a label of their own are named by their
// host, the pager names the neighbouring days with their weekdays, and every
// page is valid UTF-8 with an inline icon, a skip link and its one address.
#include <cstdint>
#include <regex>

#include "date/date.h"
#include "e2e_fixture.h"

namespace webtest {
namespace {

// A marker that occurs in none of the titles or slugs, so finding it in a page means the article
// text was rendered.
constexpr std::string_view kArticleText = "TEKST-CLANKA-KOJI-NE-IDE-U-LISTU";

// Whether `text` is well-formed UTF-8 (no stray, overlong or surrogate forms).
bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // char may be signed, and a byte such as 0xC4 would then be negative and pass the ASCII test
    // below.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b = byte(i);
    size_t length = 0;
    uint32_t rune = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      // The lead byte gives the length of the sequence and its own payload bits: 5, 3 or 4 of them
      // for lengths 2, 3 and 4 in the order 5, 4, 3. A continuation byte in this place, or one
      // from 0xF8 up, falls through to the rejection.
      length = 2, rune = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, rune = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, rune = b & 0x07;
    } else {
      return false;
    }
    // Checked before the loop, so that a sequence cut off at the end of the text is rejected and
    // not read past.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For "č", bytes C4 8D, 0x04 shifted by six plus 0x0D
      // gives 0x10D.
      rune = (rune << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length; entries 0 and 1 are fillers. A value below its entry would have fitted a
    // shorter form: C0 80 decodes to 0, under 0x80, and is overlong.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (rune < smallest[length] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Collects the first capture group of each match, in order of appearance. The pattern needs such a
// group, because a match without one adds an empty string. An empty group, "()", is enough when
// the caller just counts matches.
std::vector<std::string> allMatches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  // The iterator refers to the regex and the text without copying them, so both must outlive the
  // loop.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Runs the site on the shipped templates instead of the probe ones, so these tests search the HTML
// itself. They depend on exact class names, attributes and wording, and a change to the markup has
// to be carried over to the patterns here.
class ShippedPagesTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
  }

  void StartShippedSite() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SHIPPED_TEMPLATES)) {
      // The binary looks for templates below its working directory, so each file is copied to the
      // same relative place that the probe template uses.
      files["web/tpl/" + entry.path().filename().string()] = ReadTextFile(entry.path());
    }
    // A fixed zone keeps the site's idea of today in line with dates computed through InUtc.
    StartSite(files, {"TZ=UTC"});
  }

  // `count` articles on 2024-03-10, one every 25 minutes from 06:40 on, with
  // a long text.
  static std::vector<ArticleRow> dayOfArticles(int count) {
    std::vector<ArticleRow> rows;
    for (int i = 0; i < count; ++i) {
      // Counts minutes from midnight: article 0 is at 400, or 06:40, and article 15 at 775, or
      // 12:55. Up to 42 articles stay within the day; the next would be at 1450, or 24:10.
      const int minutes = 6 * 60 + 40 + 25 * i;
      char at[32];
      std::snprintf(at, sizeof at, "2024-03-10 %02d:%02d:00", minutes / 60, minutes % 60);
      // Numbers rise with the time, so highest number first is also latest first. The source runs
      // through 1, 2 and 3.
      rows.push_back({100 + i, "Naslov " + std::to_string(i), "<p>" + std::string(kArticleText) + " čćžšđ</p>",
                      "naslov-" + std::to_string(i), 1 + i % 3, at});
    }
    return rows;
  }

  std::string bodyOf(const std::string& target) {
    const testsupport::Response response = Get(target);
    EXPECT_EQ(response.status, 200) << target << ": " << response.body;
    return response.body;
  }
};

TEST_F(ShippedPagesTest, ListingShowsTitleSourceAndClockTimeButNotTheText) {
  LoadArticles({{7, "Kratka vijest", "<p>" + std::string(kArticleText) + "</p>", "kratka", 2, "2024-03-10 09:05:00"}});
  StartShippedSite();
  const std::string body = bodyOf("/dan/2024-03-10");
  EXPECT_NE(body.find(">Kratka vijest</a>"), std::string::npos) << body;
  EXPECT_NE(body.find(">Srpska Info<"), std::string::npos);
  EXPECT_NE(body.find(">09:05</time>"), std::string::npos);
  EXPECT_EQ(body.find(kArticleText), std::string::npos) << "the listing carries the article text";
  // The age text of an old article repeats date and time: it is left out.
  EXPECT_EQ(body.find("10.03.2024. 09:05:00"), std::string::npos);
  // The article page has it all.
  const std::string article = bodyOf("/7/kratka");
  EXPECT_NE(article.find(kArticleText), std::string::npos);
  EXPECT_NE(article.find(">nedjelja, 10. 3. 2024. u 09:05</time>"), std::string::npos) << article;
}

TEST_F(ShippedPagesTest, LongDaysAreGroupedByHourWithLinksToTheHours) {
  struct Case {
    std::string what;
    int articles;
    std::vector<ArticleRow> extra;
    std::vector<std::string> headings;  // in listing order, highest number first
    std::vector<std::string> anchors;   // hour links at the top, and the ids they lead to
  };
  const std::vector<Case> cases = {
      {"short day", 12, {}, {}, {}},
      // 06:40 to 12:55, listed highest number (latest) first.
      {"long day",
       16,
       {},
       {"12:00", "11:00", "10:00", "09:00", "08:00", "07:00", "06:00"},
       {"12", "11", "10", "09", "08", "07", "06"}},
      // A late number with an early time starts a second 06:00 group at
      // the top: each hour keeps one anchor, at its first group.
      {"late number, early time",
       16,
       {{500, "Zakasnila", "<p>Tekst zakasnjele vijesti.</p>", "zakasnila", 1, "2024-03-10 06:50:00"}},
       {"06:00", "12:00", "11:00", "10:00", "09:00", "08:00", "07:00", "06:00"},
       {"06", "12", "11", "10", "09", "08", "07"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ArticleRow> rows = dayOfArticles(c.articles);
    rows.insert(rows.end(), c.extra.begin(), c.extra.end());
    LoadArticles(rows);
    StartShippedSite();
    const std::string body = bodyOf("/dan/2024-03-10");
    EXPECT_EQ(allMatches(body, "<h2 class=\"hour-head\"[^>]*>([0-9:]+)</h2>"), c.headings);
    EXPECT_EQ(allMatches(body, "<a href=\"#sat-([0-9]+)\">"), c.anchors);
    EXPECT_EQ(allMatches(body, " id=\"sat-([0-9]+)\""), c.anchors);
    EXPECT_EQ(allMatches(body, "<article class=\"card\">()").size(), rows.size());
    EXPECT_EQ(body.find(kArticleText), std::string::npos);
    TearDown();
  }
}

TEST_F(ShippedPagesTest, AgesReadAsAReaderSaysThem) {
  struct Case {
    int64_t seconds_ago;  // half a unit past the whole one, so a slow request still reads the same
    std::string shown;    // after the clock time; empty: no age at all
  };
  const std::vector<Case> cases = {
      {30, "upravo"},
      {90, "prije 1 minute"},
      {3 * 60 + 30, "prije 3 minute"},
      {5 * 60 + 30, "prije 5 minuta"},
      {12 * 60 + 30, "prije 12 minuta"},
      {21 * 60 + 30, "prije 21 minute"},
      {11 * 60 + 30, "prije 11 minuta"},
      {32 * 60 + 30, "prije 32 minute"},
      {59 * 60 + 30, "prije 59 minuta"},
      {-5 * 60, ""},            // the collector's clock ahead: no true age to tell
      {-12 * 60, ""},
      {3600 + 1800, ""},        // past the hour the clock time says it
      {2 * 24 * 3600, ""},      // and so do date and time
  };
  std::vector<ArticleRow> rows;
  const date::Time now = date::Now();
  for (size_t i = 0; i < cases.size(); ++i) {
    const date::Time at = date::InUtc(now.unix_nanos - cases[i].seconds_ago * date::kSecond);
    rows.push_back({static_cast<int64_t>(i + 1), "Vijest " + std::to_string(i), "<p>Tekst vijesti.</p>",
                    "v" + std::to_string(i), 1, date::Format(at, "2006-01-02 15:04:05")});
  }
  LoadArticles(rows);
  StartShippedSite();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].seconds_ago);
    const std::string article = bodyOf("/" + std::to_string(i + 1) + "/v" + std::to_string(i));
    const std::vector<std::string> ages = allMatches(article, "</time><span class=\"sep\"> · </span><span>([^<]*)</span>");
    EXPECT_EQ(ages, cases[i].shown.empty() ? std::vector<std::string>{} : std::vector{cases[i].shown});
  }
}

TEST_F(ShippedPagesTest, SourcesWithoutALabelAreNamedByTheirHost) {
  struct Case {
    int64_t source_id;
    std::string url;
    std::string badge;
    std::string link_text;  // of the link to the original
  };
  const std::vector<Case> cases = {
      {1, "https://www.klix.ba/vijesti/a/240310001", "Klix", "klix.ba"},
      {2, "https://srpskainfo.com/a/", "Srpska Info", "srpskainfo.com"},
      {3, "https://www.bljesak.info/vijesti/flash/a/400001", "Bljesak", "bljesak.info"},
      {4, "https://n1info.ba/vijesti/a/", "n1info.ba", "n1info.ba"},
      {5, "http://radio.example.org:8080/x?y=1", "radio.example.org", "radio.example.org"},
      {6, "https://džemat.ba#vijest", "džemat.ba", "džemat.ba"},
      {0, "https://portal.ba?id=1", "portal.ba", "portal.ba"},
      {99, "nije adresa", "Ostali izvori", "Ostali izvori"},
      {99, "https:///bez-hosta", "Ostali izvori", "Ostali izvori"},
  };
  std::vector<ArticleRow> rows;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Case i becomes article i + 1 with slug "v" + i, and the requests below rebuild their paths
    // from the same rule.
    rows.push_back({static_cast<int64_t>(i + 1), "Vijest " + std::to_string(i), "<p>Tekst.</p>",
                    "v" + std::to_string(i), cases[i].source_id, "2024-03-10 10:00:00", cases[i].url});
  }
  LoadArticles(rows);
  StartShippedSite();
  const std::string listing = bodyOf("/dan/2024-03-10");
  const std::vector<std::string> badges = allMatches(listing, "<span class=\"badge [a-z-]+\">([^<]*)</span>");
  // Fatal, because the loop indexes badges by the number of cases.
  ASSERT_EQ(badges.size(), cases.size()) << listing;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The listing is highest number first.
    EXPECT_EQ(badges[cases.size() - 1 - i], cases[i].badge) << cases[i].url;
    const std::string article = bodyOf("/" + std::to_string(i + 1) + "/v" + std::to_string(i));
    // The article page must carry exactly one badge, as the whole list is compared.
    EXPECT_EQ(allMatches(article, "<span class=\"badge [a-z-]+\">([^<]*)</span>"), std::vector{cases[i].badge});
    EXPECT_EQ(allMatches(article, "<p class=\"original\">Izvorni članak: <a [^>]*>([^<]*)</a>"),
              std::vector{cases[i].link_text})
        << cases[i].url;
  }
}

// A date as the pages write it: "4. 1. 2027.", after its weekday when one is given.
std::string readerDate(const std::string& iso, const std::string& weekday = "") {
  const std::string date = std::to_string(std::stoi(iso.substr(8, 2))) + ". " +
                           std::to_string(std::stoi(iso.substr(5, 2))) + ". " + iso.substr(0, 4) + ".";
  return weekday.empty() ? date : weekday + ", " + date;
}

// The weekday of `t`'s date, as the pages name it in a sentence or at its start.
std::string weekdayOf(const date::Time& t, bool capital = false) {
  static const char* const kNames[2][7] = {
      {"nedjelja", "ponedjeljak", "utorak", "srijeda", "četvrtak", "petak", "subota"},
      {"Nedjelja", "Ponedjeljak", "Utorak", "Srijeda", "Četvrtak", "Petak", "Subota"}};
  return kNames[capital ? 1 : 0][date::ToCivil(t).weekday];
}

TEST_F(ShippedPagesTest, PagerNamesTheNeighbouringDays) {
  // The site runs in UTC.
  const date::Time now = date::InUtc(date::Now().unix_nanos);
  const std::string today = date::IsoDate(now);
  const date::Time yesterdayAt = date::InUtc(now.unix_nanos - 24 * date::kHour);
  const std::string yesterday = date::IsoDate(yesterdayAt);
  LoadArticles({{1, "Prva", "<p>Tekst.</p>", "prva", 1, "2024-03-10 10:00:00"},
                {2, "Danasnja", "<p>Tekst.</p>", "danasnja", 1, today + " 00:00:01"}});
  StartShippedSite();
  struct Case {
    std::string target;
    std::string heading;
    std::vector<std::string> links;  // text of the day links, sr-only prefix dropped
    std::string canonical;
  };
  const std::vector<Case> cases = {
      // With articles the weekdays are known; 10 March 2024 was a Sunday.
      {"/dan/2024-03-10", "Nedjelja, 10. 3. 2024.", {"subota, 9. 3. 2024.", "ponedjeljak, 11. 3. 2024."},
       "/dan/2024-03-10"},
      {"/dan/2024-01-01", "1. 1. 2024.", {"31. 12. 2023.", "2. 1. 2024."}, "/dan/2024-01-01"},
      {"/dan/" + yesterday, readerDate(yesterday),
       {readerDate(date::IsoDate(date::InUtc(now.unix_nanos - 48 * date::kHour))), "Danas"}, "/dan/" + yesterday},
      // Today's day page is the front page: no day after, and its address is "/".
      {"/dan/" + today, readerDate(today, weekdayOf(now, true)), {readerDate(yesterday, weekdayOf(yesterdayAt))}, "/"},
      {"/", "Današnje vijesti", {readerDate(yesterday)}, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string body = bodyOf(c.target);
    EXPECT_EQ(allMatches(body, "<h1>([^<]*)</h1>"), std::vector{c.heading});
    const std::string nav = body.substr(0, body.find("</nav>", body.find("Susjedni dani")));
    EXPECT_EQ(allMatches(nav, "<span class=\"sr-only\">[^<]*</span>([^<]*?) ?(?:<span aria-hidden|</a>)"), c.links);
    EXPECT_EQ(allMatches(body, "<link rel=\"canonical\" href=\"([^\"]*)\">"), std::vector{c.canonical});
  }
}

TEST_F(ShippedPagesTest, EveryPageIsValidUtf8WithIconSkipLinkAndItsOneAddress) {
  std::vector<ArticleRow> rows = dayOfArticles(14);
  rows.push_back({900, "Đurđevdan u Čapljini: „Šta ćemo?“", "Prvi red\n\nDrugi red čćžšđ", "djurdjevdan", 7,
                  "2024-03-11 08:00:00", "https://www.čapljina.ba/vijesti"});
  LoadArticles(rows);
  StartShippedSite();
  struct Case {
    std::string target;
    std::string canonical;
    std::string og_title;  // empty: not an article page
    bool noindex;
  };
  const std::vector<Case> cases = {
      {"/", "/", "", false},  // even before today's first article
      {"/dan/2024-03-10", "/dan/2024-03-10", "", false},
      {"/dan/2024-03-11", "/dan/2024-03-11", "", false},
      {"/dan/2001-01-01", "/dan/2001-01-01", "", true},
      {"/900/djurdjevdan", "/900/djurdjevdan", "Đurđevdan u Čapljini: „Šta ćemo?“", false},
      {"/105/naslov-5", "/105/naslov-5", "Naslov 5", false},
      {"/0105/naslov-5", "/105/naslov-5", "Naslov 5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string body = bodyOf(c.target);
    EXPECT_TRUE(validUtf8(body));
    EXPECT_NE(body.find("<link rel=\"icon\" href=\"data:image/svg+xml,"), std::string::npos);
    EXPECT_NE(body.find("<a class=\"skip-link\" href=\"#sadrzaj\">"), std::string::npos);
    EXPECT_NE(body.find("<main class=\"wrap"), std::string::npos);
    EXPECT_NE(body.find("id=\"sadrzaj\""), std::string::npos);
    EXPECT_EQ(allMatches(body, "<link rel=\"canonical\" href=\"([^\"]*)\">"), std::vector{c.canonical});
    EXPECT_EQ(body.find("<meta name=\"robots\" content=\"noindex\">") != std::string::npos, c.noindex);
    EXPECT_EQ(allMatches(body, "<meta property=\"og:title\" content=\"([^\"]*)\">").size(), 1u);
    if (!c.og_title.empty()) {
      EXPECT_EQ(allMatches(body, "<meta property=\"og:title\" content=\"([^\"]*)\">"), std::vector{c.og_title});
      EXPECT_EQ(allMatches(body, "<meta property=\"og:type\" content=\"([^\"]*)\">"), std::vector<std::string>{"article"});
    }
  }
}

}  // namespace
}  // namespace webtest
