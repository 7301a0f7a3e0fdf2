#include "database/articles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "date/date.h"
#include "model/model.h"
#include "pg/pg.h"

namespace {

std::string TestPort() {
  const char* port = std::getenv("TEST_PG_PORT");
  return port ? port : "";
}

database::Settings TestSettings() {
  database::Settings settings = database::FixedSettings();
  settings.port = std::stoi(TestPort());
  return settings;
}

// A loopback port that nothing listens on: bound, read, and closed again.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) close(fd);
  return ok ? ntohs(addr.sin_port) : 0;
}

// The statements of db/schema.sql, comments dropped.
std::vector<std::string> SchemaStatements() {
  std::ifstream file(SCHEMA_FILE);
  std::string text, line;
  while (std::getline(file, line)) {
    if (!line.starts_with("--")) text += line + "\n";
  }
  std::vector<std::string> statements;
  std::istringstream parts(text);
  for (std::string part; std::getline(parts, part, ';');) {
    if (part.find_first_not_of(" \n\t") != std::string::npos) statements.push_back(part);
  }
  return statements;
}

struct Row {
  int64_t id;
  std::string title;
  std::string content;
  std::string slug;
  std::string created_at;
  int64_t source_id = 1;
};

// Each test starts from an empty `articles` table made from the schema file,
// with the database's default time zone, and its own store.
class ArticlesTest : public testing::Test {
 protected:
  void SetUp() override {
    pg::Params params = {{"host", "localhost"},      {"port", TestPort()},     {"user", "tabloteka"},
                         {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", *TestSettings().password}};
    auto [conn, err] = pg::Conn::Open(params);
    ASSERT_FALSE(err) << err.Text();
    admin_ = std::move(conn);
    Exec("drop table if exists articles");
    for (const std::string& statement : SchemaStatements()) Exec(statement);
    Exec("alter database tablotekaweb reset timezone");
    store_ = std::make_unique<database::Store>(TestSettings());
  }

  // Some tests drop or alter the table; the other programs sharing the
  // cluster find it as the schema makes it.
  void TearDown() override {
    if (!admin_) return;
    Exec("drop table if exists articles");
    for (const std::string& statement : SchemaStatements()) Exec(statement);
  }

  void Exec(std::string_view sql, const std::vector<std::string>& params = {}) {
    auto result = admin_->Execute(sql, params);
    ASSERT_FALSE(result.error) << sql << ": " << result.error.Text();
  }

  void Insert(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      Exec("insert into articles (id, title, content, slug, original_url, source_id, created_at)"
           " values ($1, $2, $3, $4, $5, $6, $7)",
           {std::to_string(row.id), row.title, row.content, row.slug, "https://example.com/" + row.slug,
            std::to_string(row.source_id), row.created_at});
    }
  }

  database::StoreHandle Handle() {
    auto [handle, err] = store_->Connect();
    EXPECT_FALSE(err) << err.Text();
    return std::move(handle);
  }

  static std::vector<int64_t> Ids(const std::vector<model::DisplayArticle>& articles) {
    std::vector<int64_t> ids;
    for (const auto& article : articles) ids.push_back(article.ID);
    return ids;
  }

  std::unique_ptr<pg::Conn> admin_;
  std::unique_ptr<database::Store> store_;
};

constexpr std::string_view kLongContent = "long enough content";
const date::Time kMarch9 = date::UtcDate(2024, 3, 9);

TEST_F(ArticlesTest, EmptyDayGivesEmptyListing) {
  Insert({{1, "t", std::string(kLongContent), "s", "2024-03-08 12:00:00"}});
  auto handle = Handle();
  auto [articles, err] = database::ArticlesForDay(handle, kMarch9);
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
  const Case cases[] = {
      {kMarch9, {7, 6, 2}},
      {date::AddDays(kMarch9, -1), {8}},
      {date::AddDays(kMarch9, 1), {9}},
      // The calendar date in the day's own zone decides: 23:30 UTC on the
      // 8th is the 9th at +02:00.
      {date::InZone(date::Add(kMarch9, -30 * date::kMinute), 2 * 3600, ""), {7, 6, 2}},
  };
  for (const Case& c : cases) {
    auto [articles, err] = database::ArticlesForDay(handle, c.day);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(Ids(articles), c.ids) << date::ToString(c.day);
  }
}

TEST_F(ArticlesTest, DayListingFillsEveryField) {
  Insert({{42, "Naslov", "first line\nsecond line", "naslov-42", "2024-03-09 07:05:00", 0},
          {43, "Drugi", "another article", "drugi", "2024-03-09 08:00:00", 3}});
  auto handle = Handle();
  auto [articles, err] = database::ArticlesForDay(handle, kMarch9);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(Ids(articles), (std::vector<int64_t>{43, 42}));
  EXPECT_EQ(articles[0].SourceName, "bljesak");
  const model::DisplayArticle& a = articles[1];
  EXPECT_EQ(a.Title, "Naslov");
  EXPECT_EQ(a.Content, "first line\nsecond line");  // no line breaks in listings
  EXPECT_EQ(a.Slug, "naslov-42");
  EXPECT_EQ(a.OriginalUrl, "https://example.com/naslov-42");
  EXPECT_EQ(a.SourceId, 0);
  EXPECT_EQ(a.SourceName, "arhivnik");
  EXPECT_EQ(a.CreatedAt.unix_nanos, 1709967900 * date::kSecond);
  EXPECT_EQ(a.CreatedAt.offset_seconds, 0);
  EXPECT_EQ(a.CreatedAt.ZoneName(), "");
  EXPECT_EQ(a.FormatedCreatedAt, "09.03.2024. 07:05:00");
}

TEST_F(ArticlesTest, UnreadableRowEndsListingWithRowsBeforeIt) {
  Insert({{1, "a", std::string(kLongContent), "a", "2024-03-09 10:00:00"},
          {2, "b", std::string(kLongContent), "b", "2024-03-09 10:00:00"},
          {3, "c", std::string(kLongContent), "c", "2024-03-09 10:00:00"}});
  Exec("update articles set title = null where id = 2");
  auto handle = Handle();
  auto [articles, err] = database::ArticlesForDay(handle, kMarch9);
  EXPECT_EQ(err.Text(), "sql: Scan error on column index 1, name \"title\": converting NULL to string is unsupported");
  EXPECT_EQ(Ids(articles), std::vector<int64_t>{3});
}

TEST_F(ArticlesTest, MissingTableIsReportedByEveryQuery) {
  Exec("drop table articles");
  auto handle = Handle();
  const std::string expected = "pq: relation \"articles\" does not exist";
  auto [articles, err] = database::ArticlesForDay(handle, kMarch9);
  EXPECT_EQ(err.Text(), expected);
  EXPECT_TRUE(articles.empty());
  EXPECT_EQ(database::ArticleByID(handle, 1, "s").error.Text(), expected);

  std::ostringstream log;
  auto [next, previous, neighbour_err] = database::PreviousAndNextArticleUrlByID(handle, 1, log);
  EXPECT_EQ(next, "#");
  EXPECT_EQ(previous, "#");
  EXPECT_EQ(neighbour_err.Text(), expected);
  EXPECT_EQ(log.str(), "Err 1: " + expected + "\n");
}

TEST_F(ArticlesTest, ArticleByIdBreaksLinesAndAgesFromNow) {
  Insert({{7, "Naslov", "first line\nsecond line\n", "a b?c", "2024-03-09 07:05:00", 2}});
  Exec("insert into articles values (8, 'Svjez', 'x', 'svjez', 'u', 1,"
       " timezone('UTC', now()) - interval '7 minutes 40 seconds')");
  auto handle = Handle();

  auto [article, err] = database::ArticleByID(handle, 7, "a b?c");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(article.ID, 7);
  EXPECT_EQ(article.Title, "Naslov");
  EXPECT_EQ(article.Content, "first line<br>\nsecond line<br>\n");
  EXPECT_EQ(article.Slug, "a b?c");
  EXPECT_EQ(article.SourceName, "srpskainfo");
  EXPECT_EQ(article.FormatedCreatedAt, "09.03.2024. 07:05:00");

  // Short content still has its page.
  auto [fresh, fresh_err] = database::ArticleByID(handle, 8, "svjez");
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
  for (const Case& c : {Case{7, "other"}, Case{8, "slug"}, Case{7, "SLUG"}, Case{7, "slug "}}) {
    auto [article, err] = database::ArticleByID(handle, c.id, c.slug);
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
  const Case cases[] = {
      {"title", prefix + "1, name \"title\": converting NULL to string is unsupported"},
      {"content", prefix + "2, name \"content\": converting NULL to string is unsupported"},
      {"slug", ""},  // a NULL slug matches no slug
      {"original_url", prefix + "4, name \"original_url\": converting NULL to string is unsupported"},
      {"source_id", prefix + "5, name \"source_id\": converting NULL to int is unsupported"},
      {"created_at", prefix +
                         "6, name \"created_at\": unsupported Scan, storing driver.Value type <nil> into type "
                         "*time.Time"},
  };
  auto handle = Handle();
  for (const Case& c : cases) {
    Exec("truncate articles");
    Insert({{1, "t", std::string(kLongContent), "s", "2024-03-09 07:05:00"}});
    Exec("update articles set " + std::string(c.column) + " = null");
    auto [article, err] = database::ArticleByID(handle, 1, "s");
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
    auto [next, previous, err] = database::PreviousAndNextArticleUrlByID(handle, c.id, log);
    EXPECT_EQ(next, c.next) << c.id;
    EXPECT_EQ(previous, c.previous) << c.id;
    EXPECT_EQ(err.Text(), c.error) << c.id;
    EXPECT_EQ(log.str(), c.log) << c.id;
  }
}

TEST_F(ArticlesTest, TimestampWithZoneKeepsServerOffset) {
  Exec("alter table articles alter column created_at type timestamp with time zone");
  Exec("alter database tablotekaweb set timezone to 'Asia/Kolkata'");
  Insert({{5, "t", std::string(kLongContent), "s", "2024-03-09 07:05:00+00"}});
  store_ = std::make_unique<database::Store>(TestSettings());
  auto handle = Handle();

  auto [article, err] = database::ArticleByID(handle, 5, "s");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(article.CreatedAt.unix_nanos, 1709967900 * date::kSecond);
  EXPECT_EQ(article.CreatedAt.offset_seconds, 19800);
  EXPECT_EQ(article.FormatedCreatedAt, "09.03.2024. 12:35:00");

  auto [articles, list_err] = database::ArticlesForDay(handle, kMarch9);
  ASSERT_FALSE(list_err) << list_err.Text();
  EXPECT_EQ(Ids(articles), std::vector<int64_t>{5});
}

TEST_F(ArticlesTest, PasswordFromEnvironmentReachesServer) {
  const database::Settings settings = database::FixedSettings();
  ASSERT_TRUE(settings.password);
  for (const char c : {' ', '\'', '\\'}) EXPECT_NE(settings.password->find(c), std::string::npos) << c;
  EXPECT_EQ(settings.host, "localhost");
  EXPECT_EQ(settings.port, 5432);
  EXPECT_EQ(settings.user, "tabloteka");
  EXPECT_EQ(settings.dbname, "tablotekaweb");
  EXPECT_EQ(settings.sslmode, "disable");

  database::Store store(TestSettings());
  auto [handle, err] = store.Connect();
  ASSERT_FALSE(err);
  auto [articles, list_err] = database::ArticlesForDay(handle, kMarch9);
  EXPECT_FALSE(list_err) << list_err.Text();
}

TEST_F(ArticlesTest, ProcessWideStoreUsesFixedSettings) {
  if (TestPort() != std::to_string(database::port)) GTEST_SKIP() << "the test cluster is not on port 5432";
  auto [handle, err] = database::Connect();
  ASSERT_FALSE(err);
  auto [articles, list_err] = database::ArticlesForDay(handle, kMarch9);
  EXPECT_FALSE(list_err) << list_err.Text();
}

TEST(Store, RefusedConnectionNamesTheAddressAtFirstStatement) {
  database::Settings settings = TestSettings();
  settings.port = ClosedPort();
  database::Store store(settings);
  auto [handle, err] = store.Connect();
  ASSERT_FALSE(err) << "opening a handle does not contact the server";
  auto [articles, list_err] = database::ArticlesForDay(handle, kMarch9);
  const std::string& text = list_err.Text();
  EXPECT_NE(text.find("\"localhost\""), std::string::npos) << text;
  EXPECT_NE(text.find("port " + std::to_string(settings.port)), std::string::npos) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(text.find(*settings.password), std::string::npos) << text;
  EXPECT_TRUE(articles.empty());
}

}  // namespace
