/*
 * Runs the article queries against a PostgreSQL server and compares records, links, error texts
 * and log lines. The fixture tests fill or damage the articles table, take a handle and look at
 * both halves of a result, since a failed lookup can still carry a partial value. Other tests
 * cover connection settings and how many connections each loop may hold; the last one counts them
 * from two sides while queries sleep.
 */
#include "database/articles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cpu/cpu.h"
#include "database/database.h"
#include "database/error_text.h"
#include "date/date.h"
#include "fixture.h"
#include "model/model.h"
#include "pg/pg.h"

namespace {

using dbtest::ArticlesTest;
using dbtest::ClosedPort;
using dbtest::kLongContent;
using dbtest::kMarch9;
using dbtest::RunOn;
using dbtest::TestPort;
using dbtest::TestSettings;

TEST_F(ArticlesTest, EmptyDayGivesEmptyListing) {
  Insert({{1, "t", std::string(kLongContent), "s", "2024-03-08 12:00:00"}});
  auto handle = Handle();
  auto [articles, err] = ArticlesForDay(handle, kMarch9);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(articles.empty());
}

TEST_F(ArticlesTest, DayListingBoundsAndOrder) {
  Insert({
      {1, "ten chars", "0123456789", "a", "2024-03-09 10:00:00"},
      {2, "eleven chars", "0123456789X", "b", "2024-03-09 10:00:00"},
      {3, "ten letters in twenty bytes", "ćććććććććć", "c", "2024-03-09 10:00:00"},
      {4, "midnight opening", std::string(kLongContent), "d", "2024-03-09 00:00:00"},
      {5, "midnight closing", std::string(kLongContent), "e", "2024-03-10 00:00:00"},
      {6, "last moment", std::string(kLongContent), "f", "2024-03-09 23:59:59.999999"},
      {7, "first moment", std::string(kLongContent), "g", "2024-03-09 00:00:00.000001"},
      {8, "day before", std::string(kLongContent), "h", "2024-03-08 12:00:00"},
      {9, "day after", std::string(kLongContent), "i", "2024-03-10 12:00:00"},
  });
  auto handle = Handle();
  struct Case {
    date::Time day;
    std::vector<int64_t> ids;
  };
  // The ids show the rules. Content needs more than ten characters, counted as letters and not
  // bytes: 2 is in, 1 and 3 are out. Both midnights are excluded: 4 and 5 belong to no day, while
  // 7 and 6 are just inside. Rows come by descending id and not by time, as 7 is the earliest of
  // its day.
  const Case cases[] = {
      {kMarch9, {7, 6, 2}},
      {date::AddDays(kMarch9, -1), {8}},
      {date::AddDays(kMarch9, 1), {9}},
      // The calendar date in the day's own zone decides: 23:30 UTC on the
      // 8th is the 9th at +02:00.
      {date::InZone(date::Add(kMarch9, -30 * date::kMinute), 2 * 3600, ""), {7, 6, 2}},
  };
  for (const Case& c : cases) {
    auto [articles, err] = ArticlesForDay(handle, c.day);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Ids(articles), c.ids) << date::ToString(c.day);
  }
}

TEST_F(ArticlesTest, DayListingFillsEveryField) {
  // The last number is the source id; 0 and 3 come back as the names arhivnik and bljesak.
  Insert({{42, "Naslov", "first line\nsecond line", "naslov-42", "2024-03-09 07:05:00", 0},
          {43, "Drugi", "another article", "drugi", "2024-03-09 08:00:00", 3}});
  auto handle = Handle();
  auto [articles, err] = ArticlesForDay(handle, kMarch9);
  ASSERT_FALSE(err) << err.Text();
  // Highest id first, so articles[1] below is 42, the one inserted first.
  ASSERT_EQ(Ids(articles), (std::vector<int64_t>{43, 42}));
  EXPECT_EQ(articles[0].SourceName, "bljesak");
  const model::DisplayArticle& a = articles[1];
  EXPECT_EQ(a.Title, "Naslov");
  EXPECT_EQ(a.Content, "first line\nsecond line");  // no line breaks in listings
  EXPECT_EQ(a.Slug, "naslov-42");
  EXPECT_EQ(a.OriginalUrl, "https://example.com/naslov-42");
  EXPECT_EQ(a.SourceId, 0);
  EXPECT_EQ(a.SourceName, "arhivnik");
  // 1709967900 is 2024-03-09 07:05:00 UTC; the column has no zone, so the stored clock time is
  // taken as UTC.
  EXPECT_EQ(a.CreatedAt.unix_nanos, 1709967900 * date::kSecond);
  EXPECT_EQ(a.CreatedAt.offset_seconds, 0);
  EXPECT_EQ(a.CreatedAt.ZoneName(), "");
  EXPECT_EQ(a.FormatedCreatedAt, "09.03.2024. 07:05:00");
}

TEST_F(ArticlesTest, UnreadableRowEndsListingWithRowsBeforeIt) {
  Insert({{1, "a", std::string(kLongContent), "a", "2024-03-09 10:00:00"},
          {2, "b", std::string(kLongContent), "b", "2024-03-09 10:00:00"},
          {3, "c", std::string(kLongContent), "c", "2024-03-09 10:00:00"}});
  // The rows are read as 3, 2, 1. The NULL title stops the reading at 2, so 3 is kept, 1 is not
  // reached and the error comes with the partial listing.
  Exec("update articles set title = null where id = 2");
  auto handle = Handle();
  auto [articles, err] = ArticlesForDay(handle, kMarch9);
  EXPECT_EQ(err.Text(),
            "sql: Scan error on column index 1, name \"title\": converting NULL to string is unsupported");
  EXPECT_EQ(Ids(articles), std::vector<int64_t>{3});
}

TEST_F(ArticlesTest, MissingTableIsReportedByEveryQuery) {
  Exec("drop table articles");
  auto handle = Handle();
  const std::string expected = "pq: relation \"articles\" does not exist";
  auto [articles, err] = ArticlesForDay(handle, kMarch9);
  EXPECT_EQ(err.Text(), expected);
  EXPECT_TRUE(articles.empty());
  EXPECT_EQ(ArticleByID(handle, 1, "s").error.Text(), expected);

  std::ostringstream log;
  auto [next, previous, neighbour_err] = Neighbours(handle, 1, log);
  // Both links fall back to # when the lookup fails. A failing query is logged, here under number
  // 1, while a previous article that does not exist is not logged at all (see NeighbourLinks).
  EXPECT_EQ(next, "#");
  EXPECT_EQ(previous, "#");
  EXPECT_EQ(neighbour_err.Text(), expected);
  EXPECT_EQ(log.str(), "Err 1: " + expected + "\n");
}

TEST_F(ArticlesTest, ArticleByIdBreaksLinesAndAgesFromNow) {
  Insert({{7, "Naslov", "first line\nsecond line\n", "a b?c", "2024-03-09 07:05:00", 2}});
  // timezone('UTC', now()) gives the UTC clock time that a column without zone expects. The age of
  // 7 minutes 40 seconds must read as 7 whole minutes and leaves 20 seconds before the minute
  // turns, so a slow run still passes.
  Exec(
      "insert into articles values (8, 'Svjez', 'x', 'svjez', 'u', 1,"
      " timezone('UTC', now()) - interval '7 minutes 40 seconds')");
  auto handle = Handle();

  auto [article, err] = ArticleByID(handle, 7, "a b?c");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(article.ID, 7);
  EXPECT_EQ(article.Title, "Naslov");
  // Each newline, the last one too, gains a line-break tag before it; the day listing leaves
  // newlines alone.
  EXPECT_EQ(article.Content, "first line<br>\nsecond line<br>\n");
  EXPECT_EQ(article.Slug, "a b?c");
  EXPECT_EQ(article.SourceName, "srpskainfo");
  EXPECT_EQ(article.FormatedCreatedAt, "09.03.2024. 07:05:00");

  // Short content still has its page.
  auto [fresh, fresh_err] = ArticleByID(handle, 8, "svjez");
  ASSERT_FALSE(fresh_err) << fresh_err.Text();
  EXPECT_EQ(fresh.FormatedCreatedAt, "Prije 7 minuta.");
}

TEST_F(ArticlesTest, ArticleByIdWithoutMatchGivesNoRows) {
  Insert({{7, "Naslov", std::string(kLongContent), "slug", "2024-03-09 07:05:00"}});
  auto handle = Handle();
  struct Case {
    int64_t id;
    std::string_view slug;
  };
  // Each pair misses in one respect: another slug, another id, letter case, a trailing space. Id
  // and slug must both match exactly.
  for (const Case& c : {Case{7, "other"}, Case{8, "slug"}, Case{7, "SLUG"}, Case{7, "slug "}}) {
    auto [article, err] = ArticleByID(handle, c.id, c.slug);
    EXPECT_EQ(err.Text(), "sql: no rows in result set") << c.id << " " << c.slug;
    EXPECT_EQ(article.ID, 0);
    EXPECT_EQ(article.Title, "");
  }
}

TEST_F(ArticlesTest, NullColumnsNameTheColumn) {
  struct Case {
    std::string_view column;
    std::string message;
  };
  const std::string prefix = "sql: Scan error on column index ";
  // Columns are counted from 0, which makes title 1 and created_at 6. In SQL a comparison with
  // NULL is not true, so a NULL slug loses the row before any column is read.
  const Case cases[] = {
      {"title", prefix + "1, name \"title\": converting NULL to string is unsupported"},
      {"content", prefix + "2, name \"content\": converting NULL to string is unsupported"},
      {"slug", ""},  // a NULL slug matches no slug
      {"original_url", prefix + "4, name \"original_url\": converting NULL to string is unsupported"},
      {"source_id", prefix + "5, name \"source_id\": converting NULL to int is unsupported"},
      {"created_at",
       prefix + "6, name \"created_at\": unsupported Scan, storing driver.Value type <nil> into type "
                "*time.Time"},
  };
  auto handle = Handle();
  for (const Case& c : cases) {
    // A fresh row each time keeps one NULL column per case; otherwise the NULLs of earlier cases
    // would add up and could decide the error.
    Exec("truncate articles");
    Insert({{1, "t", std::string(kLongContent), "s", "2024-03-09 07:05:00"}});
    Exec("update articles set " + std::string(c.column) + " = null");
    auto [article, err] = ArticleByID(handle, 1, "s");
    EXPECT_EQ(err.Text(), c.message.empty() ? "sql: no rows in result set" : c.message) << c.column;
    EXPECT_EQ(article.ID, 0) << c.column;
  }
}

TEST_F(ArticlesTest, NeighbourLinks) {
  Insert({
      {10, "a", std::string(kLongContent), "lowest", "2024-03-09 07:05:00"},
      {20, "b", "short", "a b", "2024-01-01 07:05:00"},
      {30, "c", std::string(kLongContent), "what?", "2024-03-09 07:05:00"},
      {100, "d", std::string(kLongContent), "hundred", "2024-03-09 07:05:00"},
      {1100, "e", std::string(kLongContent), "far", "2024-03-09 07:05:00"},
      {2100, "f", std::string(kLongContent), "near", "2024-03-09 07:05:00"},
      {3099, "g", std::string(kLongContent), "highest", "2024-03-09 07:05:00"},
  });
  struct Case {
    int64_t id;
    std::string next, previous;
    std::string error, log;
  };
  const std::string no_rows = "sql: no rows in result set";
  // The previous article is looked up first. When there is none, both links stay # and nothing is
  // logged; when only the next one is missing, the previous link is kept and the log gets Err 4.
  // The limit shows on the next side only: 100 does not see 1100, yet 1100 links back to 100 over
  // the same distance of 1000.
  const Case cases[] = {
      // The lookup stops at the missing previous article, silently.
      {10, "#", "#", no_rows, ""},
      // Neighbours need not pass the listing's rules; slugs go in as stored.
      {20, "/30/what?", "/10/lowest", "", ""},
      {30, "/100/hundred", "/20/a b", "", ""},
      // 1100 is 1000 numbers away: out of the window.
      {100, "#", "/30/what?", no_rows, "Err 4: " + no_rows + "\n"},
      {1100, "#", "/100/hundred", no_rows, "Err 4: " + no_rows + "\n"},
      // 3099 is 999 numbers away: in it.
      {2100, "/3099/highest", "/1100/far", "", ""},
      {3099, "#", "/2100/near", no_rows, "Err 4: " + no_rows + "\n"},
      // A number without an article of its own still has neighbours.
      {25, "/30/what?", "/20/a b", "", ""},
  };
  auto handle = Handle();
  for (const Case& c : cases) {
    std::ostringstream log;
    auto [next, previous, err] = Neighbours(handle, c.id, log);
    EXPECT_EQ(next, c.next) << c.id;
    EXPECT_EQ(previous, c.previous) << c.id;
    EXPECT_EQ(err.Text(), c.error) << c.id;
    EXPECT_EQ(log.str(), c.log) << c.id;
  }
}

// A neighbour's content is not fetched, but a NULL one still makes the row
// unreadable, with the same text.
TEST_F(ArticlesTest, NeighbourWithNullContentIsUnreadable) {
  const std::string unreadable =
      "sql: Scan error on column index 2, name \"content\": converting NULL to string is unsupported";
  struct Case {
    int64_t null_content;  // the article whose content is NULL
    std::string next, previous, log;
  };
  // The neighbours are those of 20. With 10 unreadable, neither link is made and nothing is
  // logged, though the error is returned; with 30 unreadable, the link to 10 is already made and
  // stays.
  const Case cases[] = {
      {10, "#", "#", ""},  // the previous one: the lookup stops there
      {30, "#", "/10/ten", "Err 4: " + unreadable + "\n"},
  };
  auto handle = Handle();
  for (const Case& c : cases) {
    Exec("truncate articles");
    Insert({{10, "a", std::string(kLongContent), "ten", "2024-03-09 07:05:00"},
            {20, "b", std::string(kLongContent), "twenty", "2024-03-09 07:05:00"},
            {30, "c", std::string(kLongContent), "thirty", "2024-03-09 07:05:00"}});
    Exec("update articles set content = null where id = " + std::to_string(c.null_content));
    std::ostringstream log;
    auto [next, previous, err] = Neighbours(handle, 20, log);
    EXPECT_EQ(next, c.next) << c.null_content;
    EXPECT_EQ(previous, c.previous) << c.null_content;
    EXPECT_EQ(err.Text(), unreadable) << c.null_content;
    EXPECT_EQ(log.str(), c.log) << c.null_content;
  }
}

TEST_F(ArticlesTest, TimestampWithZoneKeepsServerOffset) {
  Exec("alter table articles alter column created_at type timestamp with time zone");
  Exec("alter database tablotekaweb set timezone to 'Asia/Kolkata'");
  Insert({{5, "t", std::string(kLongContent), "s", "2024-03-09 07:05:00+00"}});
  // The database's time zone setting applies to sessions opened after it changes, so the fixture's
  // store is replaced to get new connections.
  store_ = std::make_unique<database::Store>(TestSettings());
  auto handle = Handle();

  auto [article, err] = ArticleByID(handle, 5, "s");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(article.CreatedAt.unix_nanos, 1709967900 * date::kSecond);
  // Asia/Kolkata is 5 hours 30 minutes ahead: 19800 seconds. The instant is unchanged, and 07:05
  // UTC prints as 12:35.
  EXPECT_EQ(article.CreatedAt.offset_seconds, 19800);
  EXPECT_EQ(article.FormatedCreatedAt, "09.03.2024. 12:35:00");

  auto [articles, list_err] = ArticlesForDay(handle, kMarch9);
  ASSERT_FALSE(list_err) << list_err.Text();
  EXPECT_EQ(Ids(articles), std::vector<int64_t>{5});
}

TEST_F(ArticlesTest, PasswordFromEnvironmentReachesServer) {
  const database::Settings settings = database::FixedSettings();
  ASSERT_TRUE(settings.password);
  // A space, a quote and a backslash need quoting or escaping in a libpq keyword/value string, so
  // the password is required to hold all three.
  for (const char c : {' ', '\'', '\\'}) EXPECT_NE(settings.password->find(c), std::string::npos) << c;
  EXPECT_EQ(settings.host, "localhost");
  EXPECT_EQ(settings.port, 5432);
  EXPECT_EQ(settings.user, "tabloteka");
  EXPECT_EQ(settings.dbname, "tablotekaweb");
  EXPECT_EQ(settings.sslmode, "disable");

  database::Store store(TestSettings());
  auto handle = Await(store.Connect());
  // Opening a handle does not reach the server, so a query is what proves the login.
  auto [articles, list_err] = ArticlesForDay(handle, kMarch9);
  EXPECT_FALSE(list_err) << list_err.Text();
}

TEST_F(ArticlesTest, ProcessWideStoreUsesFixedSettings) {
  if (TestPort() != std::to_string(database::port)) GTEST_SKIP() << "the test cluster is not on port 5432";
  auto handle = Await(database::Connect());
  auto [articles, list_err] = ArticlesForDay(handle, kMarch9);
  EXPECT_FALSE(list_err) << list_err.Text();
}

TEST(Store, RefusedConnectionNamesTheAddressAtFirstStatement) {
  database::Settings settings = TestSettings();
  settings.port = ClosedPort();
  database::Store store(settings);
  boost::asio::io_context loop;
  // Opening a handle does not contact the server: the error is the query's.
  auto handle = RunOn(loop, store.Connect());
  auto [articles, list_err] = RunOn(loop, database::ArticlesForDay(handle, kMarch9));
  const std::string& text = list_err.Text();
  // The parts are matched one by one because libpq words the rest, which can vary with the address
  // tried. The password must not show up in the text.
  EXPECT_NE(text.find("\"localhost\""), std::string::npos) << text;
  EXPECT_NE(text.find("port " + std::to_string(settings.port)), std::string::npos) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find(*settings.password), std::string::npos) << text;
  EXPECT_TRUE(articles.empty());
}

TEST_F(ArticlesTest, ReadFailuresReadAsTheDatabaseSqlTexts) {
  // One row holds all the troublesome values. Casts give the columns their types; infinity is a
  // valid PostgreSQL timestamp but has no finite time to read it into.
  auto [rows, err] = admin_->Execute(
      "select null::text as title, null::int as source_id,"
      " null::timestamp as created_at, 'abc'::text as word,"
      " 'infinity'::timestamp as forever",
      {});
  ASSERT_FALSE(err) << err.Text();
  struct Case {
    int col;
    char kind;  // i(nt), t(ext), T(ime)
    std::string_view text;
  };
  // Column 3 is read twice: as an int, the text abc is bad syntax; as a time, it is refused for
  // its type and not its content.
  const Case cases[] = {
      {0, 't', "sql: Scan error on column index 0, name \"title\": converting NULL to string is unsupported"},
      {1, 'i',
       "sql: Scan error on column index 1, name \"source_id\": converting NULL to int is unsupported"},
      {2, 'T',
       "sql: Scan error on column index 2, name \"created_at\": unsupported Scan, storing driver.Value type "
       "<nil> "
       "into type *time.Time"},
      {3, 'i',
       "sql: Scan error on column index 3, name \"word\": converting driver.Value type []uint8 (\"abc\") to "
       "a int: "
       "invalid syntax"},
      {3, 'T',
       "sql: Scan error on column index 3, name \"word\": unsupported Scan, storing driver.Value type "
       "[]uint8 into "
       "type *time.Time"},
      {4, 'T', "sql: Scan error on column index 4, name \"forever\": cannot parse time \"infinity\""},
  };
  for (const Case& c : cases) {
    int64_t i = 0;
    std::string_view text;
    date::Time t;
    // The values read are not checked, since every case here must end in an error.
    const pg::Error read = c.kind == 'i'   ? rows.ReadInt(0, c.col, i)
                           : c.kind == 't' ? rows.ReadText(0, c.col, text)
                                           : rows.ReadTime(0, c.col, t);
    EXPECT_EQ(database::ErrorText(read), c.text);
  }
  // Server errors carry the client's short prefix; libpq's own texts stay.
  EXPECT_EQ(database::ErrorText(admin_->Execute("select * from no_such_table", {}).error),
            "pq: relation \"no_such_table\" does not exist");
}

TEST(Store, ConnectionsPerLoopShareTheProcessBound) {
  const size_t cpus = cpu::Usable();
  const size_t total =
      std::clamp(database::kConnectionsPerCpu * cpus, database::kMinConnections, database::kMaxConnections);
  EXPECT_EQ(database::ConnectionsPerLoop(1), total);
  // Division rounds down but the share does not go below one: a total of 10 over 4 loops gives 2
  // each, a total of 3 over 4 gives 1.
  EXPECT_EQ(database::ConnectionsPerLoop(cpus), std::max<size_t>(total / cpus, 1));
  // Because of that minimum, CPUs beyond kMaxConnections still get one connection each, hence the
  // larger of the two as the bound.
  EXPECT_LE(database::ConnectionsPerLoop(cpus) * cpus, std::max(database::kMaxConnections, cpus));
  EXPECT_EQ(database::ConnectionsPerLoop(100000), 1u);
}

// The process-wide store takes the share of the loop count it is given, not
// the default's: with more queries at once than that share, one loop holds
// exactly the share open, by its pool's count and by the server's.
TEST_F(ArticlesTest, ProcessStoreIsSizedForTheLoopsItServes) {
  if (TestPort() != std::to_string(database::port)) GTEST_SKIP() << "the process-wide store reads port 5432";
  // A loop count other than the default's (one loop per CPU).
  const size_t loops = cpu::Usable() == 2 ? 1 : 2;
  const size_t share = database::ConnectionsPerLoop(loops);
  // With equal shares, which the bounds or the minimum of one can bring about, a store sized by
  // the default would pass too, so the test stops here.
  ASSERT_NE(share, database::ConnectionsPerLoop());
  database::SizeStoreFor(loops);

  // Half a second keeps the queries overlapping and is many times the 5 and 20 millisecond
  // sampling pauses, so both counts can catch the peak.
  constexpr std::string_view kSleep = "select pg_sleep(0.5)";
  // Four more than the share, so some queries must wait for a connection: with a share of 8, 12
  // are started, 8 run and 4 queue.
  const int queries = static_cast<int>(share) + 4;
  // The server's count, from a connection of its own on a thread of its own.
  std::atomic<bool> done{false};
  // Written by the watcher alone and read after the join, so it needs no atomic.
  int server_peak = 0;
  std::thread watcher([&] {
    auto [conn, err] = pg::Conn::Open(AdminParams());
    if (err) return;
    const std::vector<std::string> params = {std::string(kSleep)};
    while (!done) {
      // The text to look for goes in as a parameter, so this query's own text differs from it and
      // is not counted. An idle connection still shows its last query in this view, so those that
      // have finished sleeping count too.
      auto counted = conn->Execute("select count(*) from pg_stat_activity where query = $1", params);
      int64_t n = 0;
      if (!counted.error && counted.value.Count() == 1 && !counted.value.ReadInt(0, 0, n)) {
        server_peak = std::max(server_peak, static_cast<int>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int answered = 0;
  size_t pool_peak = 0;
  const int finished = dbtest::RunTogether(
      loop_, queries + 1,
      [&](int w) -> boost::asio::awaitable<void> {
        if (w == queries) {  // samples the pool's count until the queries are done
          boost::asio::steady_timer pause(loop_);
          while (answered < queries) {
            pool_peak = std::max(pool_peak, co_await database::OpenCount());
            pause.expires_after(std::chrono::milliseconds(5));
            co_await pause.async_wait(boost::asio::use_awaitable);
          }
          co_return;
        }
        auto handle = co_await database::Connect();
        auto [rows, err] = co_await handle.Query(std::string(kSleep), {});
        EXPECT_FALSE(err) << err.Text();
        // Counted after a failed query as well, otherwise the sampler would wait until the time
        // limit.
        ++answered;
      },
      std::chrono::seconds(30));
  // Stop and join come before the ASSERT below: leaving the function with the thread still
  // joinable would end the process.
  done = true;
  watcher.join();
  ASSERT_EQ(finished, queries + 1);
  // Equality checks both directions: the pool opens no more than its share and does reach it.
  EXPECT_EQ(pool_peak, share);
  EXPECT_EQ(server_peak, static_cast<int>(share));
}

}  // namespace
