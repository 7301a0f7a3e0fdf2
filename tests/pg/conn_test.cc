#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "pg/pg.h"
#include "server_env.h"

namespace {

std::unique_ptr<pg::Conn> MustOpen(const pg::Params& params = pgtest::Params()) {
  auto [conn, err] = pg::Conn::Open(params);
  EXPECT_FALSE(err) << err.Text();
  return std::move(conn);
}

// The only row of a parameterless query.
pg::Rows MustQuery(pg::Conn& conn, std::string_view sql, std::vector<std::string> params = {}) {
  auto [rows, err] = conn.Execute(sql, params);
  EXPECT_FALSE(err) << sql << ": " << err.Text();
  return std::move(rows);
}

TEST(Conn, PasswordWithSpaceQuoteAndBackslashReachesServer) {
  const std::string password = pgtest::Password();
  ASSERT_NE(password.find(' '), std::string::npos);
  ASSERT_NE(password.find('\''), std::string::npos);
  ASSERT_NE(password.find('\\'), std::string::npos);
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn, "select current_user");
  EXPECT_EQ(rows.Text(0, 0), "tabloteka");
}

TEST(Conn, ConnectionErrorsKeepLibpqFirstLineAndNoSecret) {
  const std::string secret = "wrong 'secret' \\ value";
  struct Case {
    pg::Params params;
    std::vector<std::string> expected_parts;
  };
  const std::string closed = std::to_string(pgtest::ClosedPort());
  const std::vector<Case> cases = {
      {pgtest::Params(pgtest::Port(), secret),
       {"localhost", "port " + pgtest::Port(), "password authentication failed for user \"tabloteka\""}},
      {pgtest::Params(closed, secret), {"localhost", "port " + closed, "Connection refused"}},
  };
  for (const Case& c : cases) {
    auto [conn, err] = pg::Conn::Open(c.params);
    ASSERT_TRUE(err);
    EXPECT_FALSE(conn);
    for (const std::string& part : c.expected_parts) EXPECT_NE(err.Text().find(part), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find('\n'), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("secret"), std::string::npos) << err.Text();
  }
}

TEST(Conn, ServerErrorsCarryPrimaryMessage) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Prepare("select * from no_such_table").Text(), "pq: relation \"no_such_table\" does not exist");
  EXPECT_FALSE(conn->IsPrepared("select * from no_such_table"));
  const std::array<std::string, 1> params = {"x"};
  EXPECT_EQ(conn->Execute("select $1::int", params).error.Text(),
            "pq: invalid input syntax for type integer: \"x\"");
  EXPECT_TRUE(conn->Ok());
}

TEST(Conn, ParametersGoAsTextWithServerInferredTypes) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn, "select $1 || '|' || $2, $3 + 1", {"it's a \\ b", "", "41"});
  EXPECT_EQ(rows.Text(0, 0), "it's a \\ b|");
  EXPECT_EQ(rows.Text(0, 1), "42");
}

TEST(Conn, StatementsStayPreparedForReuse) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  constexpr std::string_view kSql = "select $1::int * 2";
  ASSERT_FALSE(conn->Prepare(kSql));
  EXPECT_TRUE(conn->IsPrepared(kSql));
  EXPECT_EQ(MustQuery(*conn, kSql, {"2"}).Text(0, 0), "4");
  EXPECT_EQ(MustQuery(*conn, kSql, {"5"}).Text(0, 0), "10");
  // This statement and the one above.
  EXPECT_EQ(MustQuery(*conn, "select count(*) from pg_prepared_statements").Text(0, 0), "2");
}

TEST(Conn, KeptStatementSurvivesColumnTypeChange) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  MustQuery(*conn, "create temporary table kept (x integer)");
  MustQuery(*conn, "insert into kept values (7)");
  EXPECT_EQ(MustQuery(*conn, "select x from kept").Text(0, 0), "7");
  MustQuery(*conn, "alter table kept alter column x type text using 'seven'");
  EXPECT_EQ(MustQuery(*conn, "select x from kept").Text(0, 0), "seven");
}

TEST(Rows, TypedReads) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn,
                            "select 1::int2 as a, -2::int4 as b, 9007199254740993::int8 as c, 'héllo'::text as d,"
                            " '2024-03-09 07:05:00.25'::timestamp as e, '2024-03-09'::date as f,"
                            " '0044-03-15 12:00:00 BC'::timestamp as g, ''::text as h");
  ASSERT_EQ(rows.Count(), 1);
  int64_t i = 0;
  ASSERT_FALSE(rows.ReadInt(0, 0, i));
  EXPECT_EQ(i, 1);
  ASSERT_FALSE(rows.ReadInt(0, 1, i));
  EXPECT_EQ(i, -2);
  ASSERT_FALSE(rows.ReadInt(0, 2, i));
  EXPECT_EQ(i, 9007199254740993);
  std::string text;
  ASSERT_FALSE(rows.ReadText(0, 3, text));
  EXPECT_EQ(text, "héllo");
  ASSERT_FALSE(rows.ReadText(0, 7, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(rows.IsNull(0, 7));
  date::Time t;
  ASSERT_FALSE(rows.ReadTime(0, 4, t));
  EXPECT_EQ(t.unix_nanos, 1709967900 * date::kSecond + 250 * date::kMillisecond);
  EXPECT_EQ(t.offset_seconds, 0);
  EXPECT_EQ(t.ZoneName(), "");
  ASSERT_FALSE(rows.ReadTime(0, 5, t));
  EXPECT_EQ(t.unix_nanos, 1709942400 * date::kSecond);
  ASSERT_FALSE(rows.ReadTime(0, 6, t));
  EXPECT_EQ(date::ToCivil(t).year, -43);
}

TEST(Rows, UnreadableValuesNameTheColumn) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn,
                            "select null::text as title, null::int as source_id, null::timestamp as created_at,"
                            " 'abc'::text as word");
  struct Case {
    int col;
    char kind;  // i(nt), t(ext), T(ime)
    std::string_view message;
  };
  const Case cases[] = {
      {0, 't', "sql: Scan error on column index 0, name \"title\": converting NULL to string is unsupported"},
      {1, 'i', "sql: Scan error on column index 1, name \"source_id\": converting NULL to int is unsupported"},
      {2, 'T',
       "sql: Scan error on column index 2, name \"created_at\": unsupported Scan, storing driver.Value type <nil> "
       "into type *time.Time"},
      {3, 'i',
       "sql: Scan error on column index 3, name \"word\": converting driver.Value type []uint8 (\"abc\") to a int: "
       "invalid syntax"},
      {3, 'T',
       "sql: Scan error on column index 3, name \"word\": unsupported Scan, storing driver.Value type []uint8 into "
       "type *time.Time"},
  };
  for (const Case& c : cases) {
    int64_t i = 5;
    std::string text = "kept";
    date::Time t;
    errors::Error err = c.kind == 'i' ? rows.ReadInt(0, c.col, i)
                        : c.kind == 't' ? rows.ReadText(0, c.col, text)
                                        : rows.ReadTime(0, c.col, t);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(text, "kept");
  }
}

TEST(Rows, TimestampWithZoneKeepsTheSessionOffset) {
  pg::Params params = pgtest::Params();
  params.push_back({"options", "-c TimeZone=Asia/Kolkata"});
  auto conn = MustOpen(params);
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn, "select '2024-03-09 07:05:00+00'::timestamptz, now()::timestamptz::text");
  date::Time t;
  ASSERT_FALSE(rows.ReadTime(0, 0, t));
  EXPECT_EQ(t.unix_nanos, 1709967900 * date::kSecond);
  EXPECT_EQ(t.offset_seconds, 19800);
  EXPECT_EQ(t.ZoneName(), "");
  // DateStyle ISO is still in force next to the caller's options.
  EXPECT_TRUE(rows.Text(0, 1).ends_with("+05:30")) << rows.Text(0, 1);
}

}  // namespace
