// What readers see on the shipped pages, rendered by the real binary: the
// listing shows titles, sources and clock times without the article text,
// long days are grouped by hour, sources without a label of their own are
// named by their host, the pager names the neighbouring days, and every page
// is valid UTF-8 with an inline icon and a skip link.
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
  // The listing gives hours and minutes without the seconds.
  EXPECT_NE(body.find(">09:05</time>"), std::string::npos);
  EXPECT_EQ(body.find(kArticleText), std::string::npos) << "the listing carries the article text";
  // The age text of an old article repeats date and time: it is left out.
  EXPECT_EQ(body.find("10.03.2024. 09:05:00"), std::string::npos);
  // The article page has it all.
  const std::string article = bodyOf("/7/kratka");
  EXPECT_NE(article.find(kArticleText), std::string::npos);
  EXPECT_NE(article.find(">10.03.2024. 09:05</time>"), std::string::npos) << article;
}

// Pins one day on each side of the switch to hour headings, 12 articles without and 16 with, but
// not the exact threshold between them. The number of cards must match in both layouts, so
// grouping may not lose or repeat an article.
TEST_F(ShippedPagesTest, LongDaysAreGroupedByHourShortOnesAreNot) {
  struct Case {
    int articles;
    std::vector<std::string> hours;  // headings, newest first
  };
  const std::vector<Case> cases = {
      {12, {}},
      // 06:40 to 12:55, listed highest number (latest) first.
      {16, {"12:00", "11:00", "10:00", "09:00", "08:00", "07:00", "06:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.articles) + " articles");
    LoadArticles(dayOfArticles(c.articles));
    StartShippedSite();
    const std::string body = bodyOf("/dan/2024-03-10");
    EXPECT_EQ(allMatches(body, "<h2 class=\"hour-head\">([0-9:]+)</h2>"), c.hours);
    // The empty group makes each card one entry, so the size is the number of cards.
    EXPECT_EQ(allMatches(body, "<article class=\"card\">()").size(), static_cast<size_t>(c.articles));
    EXPECT_EQ(body.find(kArticleText), std::string::npos);
    // Ends this site and frees its port and directory before the next round starts another. The
    // framework calls TearDown once more at the end, when there is nothing left to remove.
    TearDown();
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

TEST_F(ShippedPagesTest, PagerNamesTheNeighbouringDays) {
  LoadArticles({{1, "Prva", "<p>Tekst.</p>", "prva", 1, "2024-03-10 10:00:00"}});
  StartShippedSite();
  const date::Time now = date::Now();
  const std::string yesterday = date::IsoDate(date::InUtc(now.unix_nanos - 24 * date::kHour));
  // Rearranges by position and so needs a ten-character ISO date: "2024-03-09" becomes
  // "09.03.2024.".
  const auto dotted = [](const std::string& iso) {
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + ".";
  };
  struct Case {
    std::string target;
    std::string heading;
    std::vector<std::string> links;  // text of the day links, sr-only prefix dropped
  };
  // Covers an ordinary day, a change of year, yesterday, whose next link says "Danas" instead of a
  // date, and the front page, which has no link to a following day.
  const std::vector<Case> cases = {
      {"/dan/2024-03-10", "Vijesti od 10.03.2024.", {"09.03.2024.", "11.03.2024."}},
      {"/dan/2024-01-01", "Vijesti od 01.01.2024.", {"31.12.2023.", "02.01.2024."}},
      {"/dan/" + yesterday, "Vijesti od " + dotted(yesterday),
       {dotted(date::IsoDate(date::InUtc(now.unix_nanos - 48 * date::kHour))), "Danas"}},
      {"/", "Današnje vijesti", {dotted(yesterday)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string body = bodyOf(c.target);
    EXPECT_EQ(allMatches(body, "<h1>([^<]*)</h1>"), std::vector{c.heading});
    // Cuts the page at the end of the pager, the first closing tag after its label, so links
    // further down cannot match.
    const std::string nav = body.substr(0, body.find("</nav>", body.find("Susjedni dani")));
    // The screen-reader prefix is matched but not captured. The lazy group leaves out a space
    // before the arrow's hidden span, so just the visible date remains.
    EXPECT_EQ(allMatches(nav, "<span class=\"sr-only\">[^<]*</span>([^<]*?) ?(?:<span aria-hidden|</a>)"), c.links);
  }
}

TEST_F(ShippedPagesTest, EveryPageIsValidUtf8WithInlineIconAndSkipLink) {
  // The number and text of these articles also matter below: index 5 has number 105 and slug
  // "naslov-5".
  std::vector<ArticleRow> rows = dayOfArticles(14);
  // Puts multi-byte letters into title, text and host name, and a blank line into the text.
  // Cutting any of them between the bytes of one letter would make the page fail validUtf8.
  rows.push_back({900, "Đurđevdan u Čapljini: „Šta ćemo?“", "Prvi red\n\nDrugi red čćžšđ", "djurdjevdan", 7,
                  "2024-03-11 08:00:00", "https://www.čapljina.ba/vijesti"});
  LoadArticles(rows);
  StartShippedSite();
  // Takes in the front page, two days with articles, a day without any, and two article pages.
  for (const std::string target : {"/", "/dan/2024-03-10", "/dan/2024-03-11", "/dan/2001-01-01", "/900/djurdjevdan",
                                   "/105/naslov-5"}) {
    SCOPED_TRACE(target);
    const std::string body = bodyOf(target);
    EXPECT_TRUE(validUtf8(body));
    EXPECT_NE(body.find("<link rel=\"icon\" href=\"data:image/svg+xml,"), std::string::npos);
    EXPECT_NE(body.find("<a class=\"skip-link\" href=\"#sadrzaj\">"), std::string::npos);
    EXPECT_NE(body.find("<main class=\"wrap"), std::string::npos);
    // The target of the skip link; without this id the link would lead nowhere.
    EXPECT_NE(body.find("id=\"sadrzaj\""), std::string::npos);
  }
}

}  // namespace
}  // namespace webtest
