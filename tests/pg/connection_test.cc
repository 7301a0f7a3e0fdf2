// The asynchronous connection on a test's own event loop: pipelines, their
// errors in order, statements prepared once, and the deadlines.
#include "pg/pg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server_env.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests talk to a real server, or to a local socket that never answers, through one connection
// at a time on loop_. Open gives a connected pg::Connection, and Run sends a list of statements as
// one pipeline and hands back one outcome per statement in the same order. Both turn the loop
// until their coroutine has ended, so a test body reads as plain sequential code and can time a
// call from outside. A test asserts on the connection before it uses it, since a failed Open is
// recorded but still returns.
class ConnectionTest : public testing::Test {
 protected:
  std::unique_ptr<pg::Connection> Open(const pg::Params& params = pgtest::Params(),
                                       const pg::Limits& limits = {}) {
    auto [conn, err] = pgtest::RunOn(loop_, pg::Connection::Open(loop_.get_executor(), params, limits));
    // EXPECT and not ASSERT: the fatal form needs a function returning void. The caller stops the
    // test itself with ASSERT_TRUE(conn).
    EXPECT_FALSE(err) << err.Text();
    // The move is spelled out because conn is a structured binding, which a return statement does
    // not move by itself, and a unique_ptr cannot be copied.
    return std::move(conn);
  }

  // Runs the statements as one pipeline and returns their outcomes.
  std::vector<pg::Outcome> Run(pg::Connection& conn, const std::vector<pg::Statement>& statements) {
    // Connection::Run fills slots that the caller provides, so the vector has its final size, one
    // slot per statement, before the call.
    std::vector<pg::Outcome> outcomes(statements.size());
    // The coroutine reads its captures through the lambda object, a temporary that lives to the
    // end of this statement. That is long enough because RunOn comes back only with the result.
    // The bool is there just to give RunOn a value to return.
    pgtest::RunOn(loop_, [&]() -> boost::asio::awaitable<bool> {
      co_await conn.Run(statements, outcomes);
      co_return true;
    }());
    return outcomes;
  }

  // As a fixture member the loop outlives the connections, which are locals of the test bodies.
  // The hint 1 says that a single thread runs it.
  boost::asio::io_context loop_{1};
};

TEST_F(ConnectionTest, PipelineResultsAndErrorsComeInOrder) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  // "x" is a fine text parameter but no integer, so a statement using it can be prepared and fails
  // only when it is executed.
  const std::vector<std::string> one = {"1"}, two = {"2"}, bad = {"x"};
  // The three lists run in parallel by index. An empty text marks a failure, so no case can expect
  // an empty string as a real result.
  struct Case {
    std::vector<pg::Statement> statements;
    std::vector<std::string> texts;  // "" where the statement fails
    std::vector<pg::ErrorKind> kinds;
  };
  using pg::ErrorKind;
  const Case cases[] = {
      {{{"select $1::int + 10", one}, {"select $1::int + 20", two}, {"select 'three'", {}}},
       {"11", "22", "three"},
       {ErrorKind::kNone, ErrorKind::kNone, ErrorKind::kNone}},
      // A failure in the middle: those before it keep their rows, those after
      // it do not run.
      {{{"select $1::int + 10", one}, {"select $1::int", bad}, {"select 'three'", {}}},
       {"11", "", ""},
       {ErrorKind::kNone, ErrorKind::kServer, ErrorKind::kNotRun}},
      // A statement that cannot be prepared fails as a preparation.
      {{{"select * from no_such_table", {}}, {"select 'two'", {}}},
       {"", ""},
       {ErrorKind::kServer, ErrorKind::kNotRun}},
  };
  for (int round = 0; round < 2; ++round) {  // the second round runs prepared statements
    for (const Case& c : cases) {
      const std::vector<pg::Outcome> outcomes = Run(*conn, c.statements);
      // Fatal, because the loop below indexes kinds and texts by the number of outcomes.
      ASSERT_EQ(outcomes.size(), c.kinds.size());
      for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].error.kind, c.kinds[i])
            << c.statements[i].sql << ": " << outcomes[i].error.Text();
        if (c.texts[i].empty()) {
          EXPECT_EQ(outcomes[i].rows.Count(), 0);
        } else {
          // Fatal, so that row 0 is read only when there is one.
          ASSERT_EQ(outcomes[i].rows.Count(), 1) << c.statements[i].sql;
          EXPECT_EQ(outcomes[i].rows.Text(0, 0), c.texts[i]);
        }
      }
      // Failures leave the connection usable.
      EXPECT_TRUE(conn->Ok());
    }
  }
  // The table above sees kServer for both kinds of failure. These two runs tell them apart by
  // stage: an unknown table is found while preparing, a bad value while executing.
  const std::vector<pg::Outcome> missing = Run(*conn, {{"select * from no_such_table", {}}});
  EXPECT_EQ(missing[0].error.stage, pg::Stage::kPrepare);
  EXPECT_EQ(missing[0].error.sqlstate, "42P01");
  const std::vector<pg::Outcome> bad_value = Run(*conn, {{"select $1::int", bad}});
  EXPECT_EQ(bad_value[0].error.stage, pg::Stage::kExecute);
  EXPECT_EQ(bad_value[0].error.sqlstate, "22P02");
}

TEST_F(ConnectionTest, StatementsArePreparedOncePerConnection) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  const std::vector<std::string> params = {"7"};
  // Three statements but two distinct texts, so the repeat has to share a preparation with the
  // first even inside one pipeline.
  const std::vector<pg::Statement> pipeline = {
      {"select $1::int * 2", params}, {"select $1::int * 3", params}, {"select $1::int * 2", params}};
  for (int i = 0; i < 3; ++i) {
    const std::vector<pg::Outcome> outcomes = Run(*conn, pipeline);
    // Checking the last outcome covers the pipeline, since an earlier failure would leave it as
    // kNotRun.
    ASSERT_FALSE(outcomes[2].error) << outcomes[2].error.Text();
    EXPECT_EQ(outcomes[0].rows.Text(0, 0), "14");
    EXPECT_EQ(outcomes[1].rows.Text(0, 0), "21");
    EXPECT_EQ(outcomes[2].rows.Text(0, 0), "14");
  }
  EXPECT_TRUE(conn->IsPrepared("select $1::int * 3"));
  // The two texts above, and this one.
  const std::vector<pg::Outcome> count = Run(*conn, {{"select count(*) from pg_prepared_statements", {}}});
  // The view lists the statements of the current session only, so other connections to the server
  // cannot change the count.
  EXPECT_EQ(count[0].rows.Text(0, 0), "3");
}

TEST_F(ConnectionTest, ConnectsThroughASecondAddressAfterTheFirstRefuses) {
  // libpq closes the refused socket and opens another, often under the same
  // descriptor number: the loop must follow it.
  pg::Params params = pgtest::Params(std::to_string(pgtest::ClosedPort()) + "," + pgtest::Port());
  params[0].value = "127.0.0.1,localhost";
  auto conn = Open(params);
  ASSERT_TRUE(conn);
  EXPECT_EQ(Run(*conn, {{"select 'reached'", {}}})[0].rows.Text(0, 0), "reached");
}

// A listening socket that never answers: connections are accepted by the
// kernel and then nothing is said.
class SilentServer final {
 public:
  // The port in addr stays 0, so the kernel picks a free one and getsockname reads it back. If any
  // step fails, port_ remains 0, which the test checks before going on.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentServer() { close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(ConnectionTest, ConnectDeadline) {
  SilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  pg::Params params = pgtest::Params(std::to_string(silent.Port()));
  // The server listens on the IPv4 loopback only, so the address is given as a number and no name
  // lookup can lead elsewhere.
  params[0].value = "127.0.0.1";
  pg::Limits limits;
  limits.connect = 300ms;
  const auto start = Clock::now();
  // Not through the fixture's Open, which would record the expected error as a test failure.
  auto [conn, err] = pgtest::RunOn(loop_, pg::Connection::Open(loop_.get_executor(), params, limits));
  const auto took = Clock::now() - start;
  EXPECT_FALSE(conn);
  EXPECT_EQ(err.kind, pg::ErrorKind::kTimeout) << err.Text();
  EXPECT_EQ(err.timeout, pg::TimeoutKind::kConnect);
  EXPECT_EQ(err.limit, 300ms);
  // The lower bound shows that the limit was waited out. The upper one is loose, to allow for a
  // slow machine.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
}

TEST_F(ConnectionTest, ServerCancelsAStatementPastItsLimit) {
  pg::Limits limits;
  limits.statement = 200ms;
  // The client's deadline is far beyond the server's 200 ms, so it is the server's cancellation
  // that arrives first.
  limits.statement_deadline = 20s;
  auto conn = Open(pgtest::Params(), limits);
  ASSERT_TRUE(conn);
  const auto start = Clock::now();
  const std::vector<pg::Outcome> outcomes = Run(*conn, {{"select pg_sleep(30)", {}}, {"select 'after'", {}}});
  const auto took = Clock::now() - start;
  EXPECT_EQ(outcomes[0].error.kind, pg::ErrorKind::kServer);
  EXPECT_EQ(outcomes[0].error.sqlstate, "57014");
  EXPECT_EQ(outcomes[0].error.message, "canceling statement due to statement timeout");
  EXPECT_EQ(outcomes[1].error.kind, pg::ErrorKind::kNotRun);
  EXPECT_GE(took, 200ms);
  // Well under both the 30 s sleep and the 20 s client deadline, so neither of them can have ended
  // the statement.
  EXPECT_LT(took, 15s);
  // The connection is still good for the next statement.
  EXPECT_TRUE(conn->Ok());
  EXPECT_EQ(Run(*conn, {{"select 'next'", {}}})[0].rows.Text(0, 0), "next");
}

TEST_F(ConnectionTest, ClientDeadlineDropsAConnectionThatDoesNotAnswer) {
  pg::Limits limits;
  limits.statement_deadline = 300ms;  // and no limit on the server
  auto conn = Open(pgtest::Params(), limits);
  ASSERT_TRUE(conn);
  // Each statement of a pipeline has its own deadline: three that take 200 ms
  // each are answered together after 600 ms, within 3 x 300 ms.
  const std::vector<pg::Outcome> quick =
      Run(*conn, {{"select pg_sleep(0.2)", {}}, {"select pg_sleep(0.2)", {}}, {"select pg_sleep(0.2)", {}}});
  for (const pg::Outcome& outcome : quick) EXPECT_FALSE(outcome.error) << outcome.error.Text();
  ASSERT_TRUE(conn->Ok());

  const auto start = Clock::now();
  const std::vector<pg::Outcome> outcomes = Run(*conn, {{"select pg_sleep(5)", {}}, {"select 'after'", {}}});
  const auto took = Clock::now() - start;
  for (const pg::Outcome& outcome : outcomes) {
    // Both statements report the timeout, also the one behind the sleeper, whereas after a server
    // error the later ones are kNotRun. The limit reported is that of one statement, not the sum.
    EXPECT_EQ(outcome.error.kind, pg::ErrorKind::kTimeout) << outcome.error.Text();
    EXPECT_EQ(outcome.error.timeout, pg::TimeoutKind::kStatement);
    EXPECT_EQ(outcome.error.limit, 300ms);
  }
  // Two statements at 300 ms each give the pipeline 600 ms. The upper bound stays below the 5 s
  // sleep, so the client cannot have waited for the answer.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 4s);
  EXPECT_FALSE(conn->Ok());
}

TEST_F(ConnectionTest, KeptStatementSurvivesColumnTypeChange) {
  auto conn = Open();
  ASSERT_TRUE(conn);
  // A temporary table belongs to its session, so every step has to use this same connection.
  Run(*conn, {{"create temporary table kept (x integer)", {}}});
  Run(*conn, {{"insert into kept values (7)", {}}});
  EXPECT_EQ(Run(*conn, {{"select x from kept", {}}})[0].rows.Text(0, 0), "7");
  // The kept statement was prepared when x was an integer. PostgreSQL refuses to run a prepared
  // statement whose result type has changed, so the connection has to prepare it again.
  Run(*conn, {{"alter table kept alter column x type text using 'seven'", {}}});
  // The statement in front checks that its result survives when the one behind it has to be
  // prepared anew.
  const std::vector<pg::Outcome> outcomes = Run(*conn, {{"select 'before'", {}}, {"select x from kept", {}}});
  EXPECT_FALSE(outcomes[1].error) << outcomes[1].error.Text();
  EXPECT_EQ(outcomes[0].rows.Text(0, 0), "before");
  EXPECT_EQ(outcomes[1].rows.Text(0, 0), "seven");
  // The outdated statement was given up on the server.
  EXPECT_EQ(Run(*conn, {{"select count(*) from pg_prepared_statements where statement = 'select x from kept'",
                         {}}})[0]
                .rows.Text(0, 0),
            "1");
}

}  // namespace
