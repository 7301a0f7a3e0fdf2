// The front page and the day pages, from the real binary and the test cluster.
#include <sched.h>

#include <thread>

#include "date/date.h"
#include "e2e_fixture.h"

namespace webtest {
namespace {

// Shifts the instant by the zone offset before taking the date: 12:00 UTC on 2024-03-09 with 50400
// seconds is 02:00 on 2024-03-10.
std::string isoDateIn(int64_t unix_nanos, int32_t offset_seconds) {
  return date::IsoDate(date::InZone(date::InUtc(unix_nanos), offset_seconds, ""));
}

class ListingTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    // One clock reading serves all three dates, so they always lie one day apart; in UTC a step of
    // 24 hours moves the date by exactly one.
    now_ = date::Now().unix_nanos;
    today_ = isoDateIn(now_, 0);
    yesterday_ = isoDateIn(now_ - 24 * date::kHour, 0);
    tomorrow_ = isoDateIn(now_ + 24 * date::kHour, 0);
  }

  int64_t now_ = 0;
  std::string today_, yesterday_, tomorrow_;
};

TEST_F(ListingTest, FrontPageListsTodaysArticlesHighestNumberFirst) {
  // Two of the four rows must not appear: number 1 has yesterday's date and number 4 has content
  // of only ten characters.
  LoadArticles({
      {1, "Jucer", "Clanak od jucer, dovoljno dug.", "jucer", 1, yesterday_ + " 12:00:00"},
      {2, "Danas prvi", "Prvi danasnji clanak, dug.", "danas-prvi", 2, today_ + " 00:00:01"},
      {3, "Danas drugi", "Drugi danasnji clanak, dug.", "danas-drugi", 7, today_ + " 00:00:02"},
      {4, "Kratak", "0123456789", "kratak", 3, today_ + " 00:00:03"},
  });
  StartProbeSite({"TZ=UTC"});
  const testsupport::Response response = Get("/");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(ProbeValue(response.body, "title"), "Pocetna");
  EXPECT_EQ(ProbeValue(response.body, "previous"), "/dan/" + yesterday_);
  EXPECT_EQ(ProbeValue(response.body, "next"), "/");
  const std::vector<std::string> articles = ProbeValues(response.body, "article");
  ASSERT_EQ(articles.size(), 2u) << response.body;
  EXPECT_TRUE(articles[0].starts_with("3|Danas drugi|danas-drugi|arhivnik|")) << articles[0];
  EXPECT_TRUE(articles[1].starts_with("2|Danas prvi|danas-prvi|srpskainfo|")) << articles[1];
}

// The front page follows the host's local date, not UTC's.
TEST_F(ListingTest, FrontPageUsesTheLocalDate) {
  constexpr int32_t kOffset = 14 * 3600;
  const std::string localToday = isoDateIn(now_, kOffset);
  const std::string utcToday = today_;
  std::vector<ArticleRow> rows = {{10, "Lokalno danas", "Clanak lokalnog dana.", "lokalno", 1, localToday + " 12:00:00"}};
  // The two dates agree until 10:00 UTC, when 14 hours more reaches midnight. After that a row
  // dated by UTC joins in, and the page must leave it out; before that it would be a second
  // article of the same day and break the count of one.
  if (utcToday != localToday) rows.push_back({11, "UTC danas", "Clanak UTC dana, dug.", "utc", 1, utcToday + " 12:00:00"});
  LoadArticles(rows);
  // POSIX zone strings count westward, so XST-14 is 14 hours ahead of UTC, the same as kOffset.
  StartProbeSite({"TZ=XST-14"});
  const testsupport::Response response = Get("/");
  ASSERT_EQ(response.status, 200) << response.body;
  const std::vector<std::string> articles = ProbeValues(response.body, "article");
  ASSERT_EQ(articles.size(), 1u) << response.body;
  EXPECT_TRUE(articles[0].starts_with("10|")) << articles[0];
  EXPECT_EQ(ProbeValue(response.body, "previous"), "/dan/" + isoDateIn(now_ - 24 * date::kHour, kOffset));
}

TEST_F(ListingTest, DayPageListsThatDateWithStrictMidnightBounds) {
  // Numbers 20 and 25 sit exactly on the two midnights and are out, while 24 in the last second is
  // in. Content length decides the middle pair: 22 with eleven characters is listed, 23 with ten
  // is not.
  LoadArticles({
      {20, "Ponoc", "Tacno u ponoc, ne pripada.", "ponoc", 1, "2024-02-29 00:00:00"},
      {21, "Prestupni", "Clanak prestupnog dana.", "prestupni", 1, "2024-02-29 08:30:00"},
      {22, "Jedanaest", "01234567890", "jedanaest", 2, "2024-02-29 09:00:00"},
      {23, "Deset", "0123456789", "deset", 2, "2024-02-29 09:30:00"},
      {24, "Kraj dana", "Posljednja sekunda dana.", "kraj", 3, "2024-02-29 23:59:59"},
      {25, "Sljedeci", "Ponoc sljedeceg dana.", "sljedeci", 3, "2024-03-01 00:00:00"},
  });
  StartProbeSite({"TZ=UTC"});
  const testsupport::Response response = Get("/dan/2024-02-29");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(ProbeValue(response.body, "title"), "Arhivnik na dan 2024-02-29");
  EXPECT_EQ(ProbeValue(response.body, "previous"), "/dan/2024-02-28");
  EXPECT_EQ(ProbeValue(response.body, "next"), "/dan/2024-03-01");
  const std::vector<std::string> articles = ProbeValues(response.body, "article");
  ASSERT_EQ(articles.size(), 3u) << response.body;
  EXPECT_EQ(articles[0], "24|Kraj dana|kraj|bljesak|29.02.2024. 23:59:59|Posljednja sekunda dana.");
  EXPECT_TRUE(articles[1].starts_with("22|")) << articles[1];
  EXPECT_TRUE(articles[2].starts_with("21|")) << articles[2];

  // Number 20 lies on the end bound of this day too, so it belongs to neither day's page.
  const testsupport::Response before = Get("/dan/2024-02-28");
  ASSERT_EQ(before.status, 200);
  EXPECT_TRUE(ProbeValues(before.body, "article").empty()) << before.body;
}

TEST_F(ListingTest, NextLinkOfYesterdayLeadsToTheFrontPage) {
  LoadArticles({});
  StartProbeSite({"TZ=UTC"});
  const testsupport::Response yesterday = Get("/dan/" + yesterday_);
  ASSERT_EQ(yesterday.status, 200);
  EXPECT_EQ(ProbeValue(yesterday.body, "next"), "/");

  const testsupport::Response today = Get("/dan/" + today_);
  ASSERT_EQ(today.status, 200);
  EXPECT_EQ(ProbeValue(today.body, "next"), "/dan/" + tomorrow_);
}

TEST_F(ListingTest, FarDaysAreServedEmpty) {
  LoadArticles({});
  StartProbeSite({"TZ=UTC"});
  for (const std::string day : {"0001-01-01", "9999-12-31", "1900-02-28"}) {
    const testsupport::Response response = Get("/dan/" + day);
    EXPECT_EQ(response.status, 200) << day << ": " << response.body;
    EXPECT_TRUE(ProbeValues(response.body, "article").empty()) << day;
  }
  const testsupport::Response first = Get("/dan/0001-01-01");
  // The links may step outside the years that the day pages above cover: one day before 0001-01-01
  // falls in year 0000, and one day after 9999-12-31 needs five digits.
  EXPECT_EQ(ProbeValue(first.body, "previous"), "/dan/0000-12-31");
  const testsupport::Response last = Get("/dan/9999-12-31");
  EXPECT_EQ(ProbeValue(last.body, "next"), "/dan/10000-01-01");
}

TEST_F(ListingTest, BadDatesAnswer404WithTheParserText) {
  LoadArticles({});
  StartProbeSite({"TZ=UTC"});
  // 1900 is divisible by 100 but not by 400, so it has no 29 February. For 24-01-01 the year takes
  // the four characters 24-0, and the message names the rest, 1-01. In the last case %22 arrives
  // as a quote, which the quoted text escapes with a backslash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-02-30", "parsing time \"2024-02-30\": day out of range"},
      {"2023-02-29", "parsing time \"2023-02-29\": day out of range"},
      {"1900-02-29", "parsing time \"1900-02-29\": day out of range"},
      {"2024-13-01", "parsing time \"2024-13-01\": month out of range"},
      {"24-01-01", "parsing time \"24-01-01\" as \"2006-01-02\": cannot parse \"1-01\" as \"2006\""},
      {"2024-1-1", "parsing time \"2024-1-1\" as \"2006-01-02\": cannot parse \"1-1\" as \"01\""},
      {"2024-01-01x", "parsing time \"2024-01-01x\": extra text: \"x\""},
      {"2024-01-01%22", "parsing time \"2024-01-01\\\"\": extra text: \"\\\"\""},
  };
  for (const auto& [segment, text] : cases) {
    const testsupport::Response response = Get("/dan/" + segment);
    EXPECT_EQ(response.status, 404) << segment;
    EXPECT_EQ(response.body, text + "\n") << segment;
    EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8") << segment;
  }
}

TEST_F(ListingTest, RowWithNullTitleFailsThePage) {
  LoadArticles({{30, "x", "Clanak bez naslova ovdje.", "bez", 1, "2024-05-05 10:00:00"}});
  StartProbeSite({"TZ=UTC"});
  // NULL cannot come through the fixture's text parameters; set it directly.
  {
    const char* password = std::getenv("TABLOTEKA_DB_PASSWORD");
    auto [conn, err] = pg::Conn::Open({{"host", "localhost"}, {"port", "5432"}, {"user", "tabloteka"},
                                       {"dbname", "tablotekaweb"}, {"sslmode", "disable"},
                                       {"password", password ? password : ""}});
    ASSERT_FALSE(err) << err.Text();
    // No where clause is needed, as LoadArticles has left only this one row.
    auto updated = conn->Execute("update articles set title = null", {});
    ASSERT_FALSE(updated.error) << updated.error.Text();
  }
  const testsupport::Response response = Get("/dan/2024-05-05");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body,
            "sql: Scan error on column index 1, name \"title\": converting NULL to string is unsupported\n");
}

// Long listings render away from their event loop and reach the response in
// pieces, with the bytes of a rendering straight into the response: every
// article in order; for a template that fails once much is written, the page
// so far and then the error (status 200 already sent); for one that fails
// early, the error alone.
TEST_F(ListingTest, LongListingsGiveTheBytesOfAStreamedRendering) {
  // Three lines of template, with the article loop and its failing call on the third. Every slug
  // is the single letter s, so index .Slug 99 is out of range whenever it runs.
  constexpr std::string_view kPage =
      "{{define \"homeHTML\"}}<!DOCTYPE html>\n{{.title}}\n{{range .articles}}{{.ID}}|{{.Title}}|"
      "{{.FormatedCreatedAt}};{{if eq .ID $.fail}}{{index .Slug 99}}{{end}}{{end}}end{{end}}";
  struct Case {
    int count;
    int fail;  // the article whose turn fails the rendering; 0: none
    int status;
  };
  // Articles are listed from the highest number down. With 2600 of them, number 3 is the 2598th,
  // so much of the page is already sent when it fails; number 2599 is the second, so nothing has
  // been sent and the status can still be 500.
  const Case cases[] = {{8, 0, 200}, {2600, 0, 200}, {2600, 3, 200}, {2600, 2599, 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " articles, failing at " + std::to_string(c.fail));
    std::vector<ArticleRow> rows;
    std::string listed;
    for (int id = c.count; id >= 1; --id) {
      // Adding 10 keeps both parts at two digits without padding: 2599 gives 19:00:59. The times
      // do not rise with the numbers, so a page ordered by time would not match the expected list.
      const std::string clock = std::to_string(10 + id % 10) + ":00:" + std::to_string(10 + id % 50);
      rows.push_back({id, "Naslov <" + std::to_string(id) + ">", "Dovoljno dug tekst clanka.", "s", 1,
                      "2024-06-01 " + clock});
      listed += std::to_string(id) + "|Naslov &lt;" + std::to_string(id) + "&gt;|01.06.2024. " + clock + ";";
    }
    LoadArticles(rows);
    // "fail" is not among the page's keys: it prints as nothing and matches no
    // article, unless the template text names the article itself.
    std::string text(kPage);
    // Six is the length of $.fail. The number has to be in place before the column is measured
    // below, because its digits shift the failing call: four digits for 2599, one for 3.
    if (c.fail != 0) text.replace(text.find("$.fail"), 6, std::to_string(c.fail));
    // Finds the first character after the second newline; the error gives the column as an offset
    // from there, counted from zero.
    const size_t line3 = text.find('\n', text.find('\n') + 1) + 1;
    const std::string kError = "template: home.html:3:" + std::to_string(text.find("index .Slug") - line3) +
                               ": executing \"homeHTML\" at <index .Slug 99>: error calling index: index out of "
                               "range: 99\n";
    StartSite({{"web/tpl/home.html", text}}, {"TZ=UTC"});
    const testsupport::Response response = Get("/dan/2024-06-01");
    EXPECT_EQ(response.status, c.status);
    const std::string page = "<!DOCTYPE html>\nArhivnik na dan 2024-06-01\n" + listed + "end";
    if (c.fail == 0) {
      EXPECT_EQ(response.body, page);
    } else if (c.status == 500) {
      EXPECT_EQ(response.body, kError);
    } else {
      ASSERT_TRUE(response.body.ends_with(kError)) << response.body.substr(response.body.size() - 300);
      // What precedes the error must be an exact beginning of the full page, and long enough to
      // show that the page had really been under way.
      const std::string before = response.body.substr(0, response.body.size() - kError.size());
      EXPECT_GT(before.size(), 1000u);
      EXPECT_TRUE(page.starts_with(before)) << before.substr(before.size() - 200);
    }
    // Ends this round's site before the next round replaces the rows.
    site_.reset();
  }
}

// More long listings at once than the site holds (it holds a few per core,
// the rest wait their turn with their connections): every one is answered
// whole, and a second crowd finds every place given back.
TEST_F(ListingTest, LongListingsBeyondWhatIsHeldAtOnceAllGetWholePages) {
  std::vector<ArticleRow> rows;
  for (int id = 2400; id >= 1; --id) {
    rows.push_back({id, "Naslov " + std::to_string(id), "Dovoljno dug tekst clanka.", "s", 1, "2024-06-01 12:00:00"});
  }
  LoadArticles(rows);
  // On two cores the site holds four long listings at once.
  cpu_set_t all, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&two);
  // Picks the first two cores this process may use, since cores 0 and 1 may be closed to it.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  // A child process inherits the affinity, so it has to be narrowed before StartSite and restored
  // after it, leaving the client threads below all cores.
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  StartSite({{"web/tpl/home.html", "{{define \"homeHTML\"}}{{range .articles}}{{.ID}}|{{.Title}};{{end}}{{end}}"}},
            {"TZ=UTC"});
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  // This lone request gives the page that each answer of the crowds is compared with.
  const testsupport::Response one = Get("/dan/2024-06-01");
  ASSERT_EQ(one.status, 200) << one.body;
  ASSERT_TRUE(one.body.starts_with("2400|Naslov 2400;2399|")) << one.body.substr(0, 100);
  constexpr int kClients = 24;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("crowd " + std::to_string(round + 1));
    // Sized up front so that each thread writes its own slot without a lock; the vector must not
    // grow while they run.
    std::vector<testsupport::Response> answers(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&answers, i] {
        auto [response, err] = testsupport::Get(kSitePort, "/dan/2024-06-01");
        // A failed request leaves an empty body, which cannot equal one.body, so it is not counted
        // as whole.
        answers[i] = err ? testsupport::Response{} : response;
      });
    }
    for (std::thread& client : clients) client.join();
    int whole = 0;
    for (const testsupport::Response& answer : answers) whole += answer.status == 200 && answer.body == one.body;
    EXPECT_EQ(whole, kClients);
  }
}

}  // namespace
}  // namespace webtest
