/*
 * Exercises the PostgreSQL client against a live server whose connection parameters come from
 * pgtest. The usual path is to open a connection, execute a statement and read typed values from
 * the returned rows by row and column number. MustOpen and MustQuery report failures for the tests
 * that expect success; tests of failures call the client directly and inspect the error's fields.
 * Tests open their own connections, so prepared statements, temporary tables and session settings
 * do not carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"
#include "pg/pg.h"
#include "server_env.h"

namespace {

// A failure is recorded but does not stop the test, and the returned pointer may then be null.
// Callers therefore check it with ASSERT_TRUE before using it.
std::unique_ptr<pg::Conn> MustOpen(const pg::Params& params = pgtest::Params()) {
  auto [conn, err] = pg::Conn::Open(params);
  EXPECT_FALSE(err) << err.Text();
  // conn is a structured binding, which return does not move from on its own, and a unique_ptr
  // cannot be copied.
  return std::move(conn);
}

// The only row of a parameterless query.
pg::Rows MustQuery(pg::Conn& conn, std::string_view sql, std::vector<std::string> params = {}) {
  // The parameters fill $1, $2 and so on in order. Statements that return no rows, such as "create
  // temporary table", go through here too.
  auto [rows, err] = conn.Execute(sql, params);
  EXPECT_FALSE(err) << sql << ": " << err.Text();
  return std::move(rows);
}

TEST(Conn, PasswordWithSpaceQuoteAndBackslashReachesServer) {
  const std::string password = pgtest::Password();
  // These three checks guard the test itself: with a plainer password the login would succeed
  // without showing that quoting works.
  ASSERT_NE(password.find(' '), std::string::npos);
  ASSERT_NE(password.find('\''), std::string::npos);
  ASSERT_NE(password.find('\\'), std::string::npos);
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows = MustQuery(*conn, "select current_user");
  EXPECT_EQ(rows.Text(0, 0), "tabloteka");
}

// A rejected password and a closed port both give a connect error on a single line, without the
// password. The first also carries SQLSTATE 28P01 in its own field; the second never reached a
// server, so its state is empty.
TEST(Conn, ConnectionErrorsKeepLibpqFirstLineAndNoSecret) {
  const std::string secret = "wrong 'secret' \\ value";
  struct Case {
    pg::Params params;
    std::vector<std::string> expected_parts;
    std::string sqlstate;  // of a refused login, split off the text
  };
  const std::string closed = std::to_string(pgtest::ClosedPort());
  const std::vector<Case> cases = {
      {pgtest::Params(pgtest::Port(), secret),
       {"localhost", "port " + pgtest::Port(),
        "failed: FATAL:  password authentication failed for user \"tabloteka\""},
       "28P01"},
      {pgtest::Params(closed, secret), {"localhost", "port " + closed, "Connection refused"}, ""},
  };
  for (const Case& c : cases) {
    auto [conn, err] = pg::Conn::Open(c.params);
    ASSERT_TRUE(err);
    EXPECT_FALSE(conn);
    EXPECT_EQ(err.kind, pg::ErrorKind::kConnect);
    for (const std::string& part : c.expected_parts)
      EXPECT_NE(err.Text().find(part), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find('\n'), std::string::npos) << err.Text();
    EXPECT_EQ(err.Text().find("secret"), std::string::npos) << err.Text();
    EXPECT_EQ(err.sqlstate, c.sqlstate) << err.Text();
    // Searching for an empty string always succeeds at position 0, which would fail this check.
    // When there is no state, a control character not expected in the message is searched for
    // instead.
    EXPECT_EQ(err.Text().find(c.sqlstate.empty() ? "\x01" : c.sqlstate), std::string::npos) << err.Text();
  }
}

TEST(Conn, ServerErrorsCarryStateAndPrimaryMessage) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  // The missing table is detected while the statement is being prepared, so the stage is kPrepare
  // and the statement must not be remembered as prepared.
  const pg::Error prepare_err = conn->Prepare("select * from no_such_table");
  EXPECT_EQ(prepare_err.kind, pg::ErrorKind::kServer);
  EXPECT_EQ(prepare_err.stage, pg::Stage::kPrepare);
  EXPECT_EQ(prepare_err.sqlstate, "42P01");
  EXPECT_EQ(prepare_err.message, "relation \"no_such_table\" does not exist");
  EXPECT_FALSE(conn->IsPrepared("select * from no_such_table"));
  const std::array<std::string, 1> params = {"x"};
  // This statement prepares without trouble; "x" is rejected as an integer when the value is
  // supplied, hence kExecute.
  const pg::Error exec_err = conn->Execute("select $1::int", params).error;
  EXPECT_EQ(exec_err.kind, pg::ErrorKind::kServer);
  EXPECT_EQ(exec_err.stage, pg::Stage::kExecute);
  EXPECT_EQ(exec_err.sqlstate, "22P02");
  EXPECT_EQ(exec_err.message, "invalid input syntax for type integer: \"x\"");
  // An error from the server does not make the connection unusable.
  EXPECT_TRUE(conn->Ok());
}

TEST(Conn, ParametersGoAsTextWithServerInferredTypes) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  // The quote and backslash arrive unchanged because values travel apart from the SQL. The empty
  // $2 must not turn into null, which would make the whole concatenation null. Adding 1 to $3
  // makes the server infer an integer, so "41" gives 42.
  pg::Rows rows = MustQuery(*conn, "select $1 || '|' || $2, $3 + 1", {"it's a \\ b", "", "41"});
  EXPECT_EQ(rows.Text(0, 0), "it's a \\ b|");
  EXPECT_EQ(rows.Text(0, 1), "42");
}

TEST(Conn, StatementsStayPreparedForReuse) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  constexpr std::string_view kSql = "select $1::int * 2";
  // Prepares the text ahead of time; the two queries below must reuse that statement. If they
  // prepared it again under new names, the count at the end would exceed 2.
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
  // The same query text now yields text instead of integer. PostgreSQL refuses to run a prepared
  // statement whose result type has changed, so the second read succeeds only if the client
  // recovers from that refusal.
  MustQuery(*conn, "alter table kept alter column x type text using 'seven'");
  EXPECT_EQ(MustQuery(*conn, "select x from kept").Text(0, 0), "seven");
}

TEST(Rows, TypedReads) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows =
      MustQuery(*conn,
                "select 1::int2 as a, -2::int4 as b, 9007199254740993::int8 as c, 'héllo'::text as d,"
                " '2024-03-09 07:05:00.25'::timestamp as e, '2024-03-09'::date as f,"
                " '0044-03-15 12:00:00 BC'::timestamp as g, ''::text as h");
  ASSERT_EQ(rows.Count(), 1);
  int64_t i = 0;
  ASSERT_FALSE(rows.ReadInt(0, 0, i));
  EXPECT_EQ(i, 1);
  ASSERT_FALSE(rows.ReadInt(0, 1, i));
  EXPECT_EQ(i, -2);
  // This value is 2^53 + 1, which a double cannot represent, so a detour through floating point
  // would show.
  ASSERT_FALSE(rows.ReadInt(0, 2, i));
  EXPECT_EQ(i, 9007199254740993);
  std::string text;
  ASSERT_FALSE(rows.ReadText(0, 3, text));
  EXPECT_EQ(text, "héllo");
  ASSERT_FALSE(rows.ReadText(0, 7, text));
  EXPECT_EQ(text, "");
  // An empty string and null are different values, although both have no characters.
  EXPECT_FALSE(rows.IsNull(0, 7));
  date::Time t;
  ASSERT_FALSE(rows.ReadTime(0, 4, t));
  // 1709967900 is 07:05:00 UTC on 9 March 2024: midnight, 1709942400, plus 25500 seconds. The
  // fraction .25 adds 250 milliseconds.
  EXPECT_EQ(t.unix_nanos, 1709967900 * date::kSecond + 250 * date::kMillisecond);
  EXPECT_EQ(t.offset_seconds, 0);
  EXPECT_EQ(t.ZoneName(), "");
  ASSERT_FALSE(rows.ReadTime(0, 5, t));
  EXPECT_EQ(t.unix_nanos, 1709942400 * date::kSecond);
  ASSERT_FALSE(rows.ReadTime(0, 6, t));
  // Civil years count 1 BC as year 0, so 44 BC is -43.
  EXPECT_EQ(date::ToCivil(t).year, -43);
}

TEST(Rows, UnreadableValuesNameTheColumn) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  pg::Rows rows =
      MustQuery(*conn,
                "select null::text as title, null::int as source_id, null::timestamp as created_at,"
                " 'abc'::text as word, 'infinity'::timestamp as forever");
  struct Case {
    int col;
    pg::Target target;
    pg::ReadProblem problem;
    std::string_view value;    // kSyntax
    std::string_view message;  // kBadTime
  };
  using pg::ReadProblem;
  using pg::Target;
  // Column 3 appears twice: read as an integer, its text fails to parse, but read as a time, the
  // column's type is refused first. "infinity" has the right column type and fails later, when its
  // text is parsed.
  const Case cases[] = {
      {0, Target::kText, ReadProblem::kNull, "", ""},
      {1, Target::kInt, ReadProblem::kNull, "", ""},
      {2, Target::kTime, ReadProblem::kNull, "", ""},
      {3, Target::kInt, ReadProblem::kSyntax, "abc", ""},
      {3, Target::kTime, ReadProblem::kType, "", ""},
      {4, Target::kTime, ReadProblem::kBadTime, "", "cannot parse time \"infinity\""},
  };
  for (const Case& c : cases) {
    // Recognisable starting values, so that the checks at the end of the loop can show that a
    // failed read leaves its output untouched.
    int64_t i = 5;
    std::string text = "kept";
    std::string_view view = "kept";
    date::Time t;
    const pg::Error err = c.target == Target::kInt    ? rows.ReadInt(0, c.col, i)
                          : c.target == Target::kText ? rows.ReadText(0, c.col, text)
                                                      : rows.ReadTime(0, c.col, t);
    EXPECT_EQ(err.kind, pg::ErrorKind::kRead) << c.col;
    EXPECT_EQ(err.problem, c.problem) << c.col;
    EXPECT_EQ(err.target, c.target) << c.col;
    EXPECT_EQ(err.column, c.col);
    EXPECT_EQ(err.column_name, rows.ColumnName(c.col));
    EXPECT_EQ(err.value, c.value) << c.col;
    EXPECT_EQ(err.message, c.message) << c.col;
    // ReadText also has a string_view form, which must fail in the same way and leave the view
    // alone.
    if (c.target == Target::kText) {
      EXPECT_TRUE(rows.ReadText(0, c.col, view));
    }
    EXPECT_EQ(i, 5);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(view, "kept");
    EXPECT_EQ(t, date::Time());
  }
}

TEST(Rows, TextViewsOutliveTheRowsObject) {
  auto conn = MustOpen();
  ASSERT_TRUE(conn);
  std::string_view view;
  std::shared_ptr<const void> keeper;
  {
    pg::Rows rows = MustQuery(*conn, "select repeat('x', 100000) || 'end'");
    ASSERT_FALSE(rows.ReadText(0, 0, view));
    // The view points into the result's memory. The keeper shares ownership of that memory, so it
    // stays valid after rows is destroyed at the end of this block.
    keeper = rows.Keeper();
  }
  // Another large result gives freed memory a chance to be reused, so a view left dangling would
  // be likely to show 'y' or a wrong ending.
  MustQuery(*conn, "select repeat('y', 100000)");
  EXPECT_EQ(view.size(), 100003u);
  EXPECT_TRUE(view.ends_with("xend"));
}

// A timestamptz is read in the session's time zone and named the way the Go
// stack the templates come from names it: the zone's abbreviation where the
// zone database agrees with the offset the server wrote, a bare offset where
// the session's zone has no entry there; a timestamp without zone stays at
// offset 0 without a name.
TEST(Rows, TimestampWithZoneIsNamedInTheSessionZone) {
  struct Case {
    std::string session_zone;
    std::string sql;
    std::string want;
  };
  // Sarajevo appears in March and July because the same 13:30 UTC reads 14:30 CET in winter and
  // 15:30 CEST in summer. In the POSIX form the sign counts westwards, so "-02:30" lies east of
  // Greenwich and 07:05 becomes 09:35.
  const std::vector<Case> cases = {
      {"Etc/UTC", "select '2019-03-10 14:00:00+00'::timestamptz", "2019-03-10 14:00:00 +0000 UTC"},
      {"Europe/Sarajevo", "select '2019-03-10 13:30:00+00'::timestamptz", "2019-03-10 14:30:00 +0100 CET"},
      {"Europe/Sarajevo", "select '2019-07-10 13:30:00+00'::timestamptz", "2019-07-10 15:30:00 +0200 CEST"},
      {"Asia/Kolkata", "select '2024-03-09 07:05:00+00'::timestamptz", "2024-03-09 12:35:00 +0530 IST"},
      // A POSIX-style offset is no zone of the database: the bare offset.
      {"<+0230>-02:30", "select '2024-03-09 07:05:00+00'::timestamptz", "2024-03-09 09:35:00 +0230 +0230"},
      {"Europe/Sarajevo", "select '2019-03-10 14:00:00'::timestamp", "2019-03-10 14:00:00 +0000 +0000"},
  };
  for (const Case& c : cases) {
    pg::Params params = pgtest::Params();
    // The zone is set as a startup option, so it already applies to the first statement.
    params.push_back({"options", "-c TimeZone=" + c.session_zone});
    auto conn = MustOpen(params);
    ASSERT_TRUE(conn);
    pg::Rows rows = MustQuery(*conn, c.sql + ", now()::timestamptz::text");
    date::Time t;
    ASSERT_FALSE(rows.ReadTime(0, 0, t)) << c.session_zone;
    EXPECT_EQ(date::ToString(t), c.want) << c.session_zone << ": " << c.sql;
    // DateStyle ISO is still in force next to the caller's options.
    EXPECT_EQ(rows.Text(0, 1).substr(10, 1), " ") << rows.Text(0, 1);
  }
}

}  // namespace
