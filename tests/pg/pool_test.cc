// The pools on test-owned event loops against the test cluster: lazy
// connections, the bound and waiting for it, the retry on a broken reused
// connection, and backing off while the server refuses logins.
#include "pg/pg.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "proxy.h"
#include "server_env.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The pool tests take handles from pg::Pools for a loop's executor and look at what happens behind
// them. The backend's process number identifies the connection: the same number twice means reuse,
// different numbers mean separate connections. OpenCount gives the size of one loop's pool, and a
// counting proxy in front of the server shows how many connections were attempted. The concurrent
// tests run their coroutines on loop_ in the test's own thread, so these share plain counters and
// flags without locks.
constexpr std::string_view kBackendPid = "select pg_backend_pid()";

class PoolTest : public testing::Test {
 protected:
  template <class T>
  T Await(boost::asio::awaitable<T> task) {
    // An awaitable can only be moved and is run once, so the task is handed on.
    return pgtest::RunOn(loop_, std::move(task));
  }

  // The backend's process number, or "" with the error recorded.
  std::string BackendPid(pg::Handle& handle) {
    auto [rows, err] = Await(handle.Query(std::string(kBackendPid)));
    EXPECT_FALSE(err) << err.Text();
    return rows.Count() == 1 ? std::string(rows.Text(0, 0)) : "";
  }

  pg::Error QueryError(pg::Handle& handle, std::string_view sql = kBackendPid) {
    return Await(handle.Query(std::string(sql))).error;
  }

  // Pools whose owner is gone close their connections at the loop's next
  // request for any pool.
  void CloseDeadPools() { pg::Pools(pgtest::Params(), {}, 1).Get(loop_.get_executor()); }

  // Being in the fixture, the loop outlives the pools and handles declared in the test bodies.
  boost::asio::io_context loop_{1};
};

// Works on its own copy and replaces only the host and port entries already present. User,
// password and database stay as given, so the server behind the proxy sees the same login.
pg::Params ThroughProxy(const pgtest::CountingProxy& proxy, pg::Params params) {
  for (pg::Param& param : params) {
    if (param.keyword == "host") param.value = "127.0.0.1";
    if (param.keyword == "port") param.value = std::to_string(proxy.Port());
  }
  return params;
}

TEST_F(PoolTest, HandleConnectsAtFirstStatementAndGivesItBack) {
  pg::Pools pools(pgtest::Params(), {}, 4);
  pg::Handle first = pools.Get(loop_.get_executor());
  // Get alone opens nothing; the first query does.
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 0u);
  const std::string pid = BackendPid(first);
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 1u);
  first.Release();

  pg::Handle second = pools.Get(loop_.get_executor());
  // The same process number shows that the released connection was reused, not replaced by a new
  // one.
  EXPECT_EQ(BackendPid(second), pid);
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 1u);
}

TEST_F(PoolTest, EachLoopHasAPoolOfItsOwn) {
  pg::Pools pools(pgtest::Params(), {}, 1);
  boost::asio::io_context other{1};
  pg::Handle here = pools.Get(loop_.get_executor());
  pg::Handle there = pools.Get(other.get_executor());
  const std::string pid_here = BackendPid(here);
  auto [rows, err] = pgtest::RunOn(other, there.Query(std::string(kBackendPid)));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(rows.Text(0, 0), pid_here);
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 1u);
  EXPECT_EQ(pools.OpenCount(other.get_executor()), 1u);
}

TEST_F(PoolTest, ExhaustedPoolWaitsForAConnection) {
  pg::Pools pools(pgtest::Params(), {}, 2);
  pg::Handle a = pools.Get(loop_.get_executor());
  pg::Handle b = pools.Get(loop_.get_executor());
  // The queries are what takes the two connections. Without them the handles would hold nothing
  // and the third request would not have to wait.
  BackendPid(a);
  BackendPid(b);

  bool done = false;
  pg::Error third_err;
  // Spawned and not awaited, so the test can go on and watch the request while it is blocked.
  boost::asio::co_spawn(
      loop_,
      [&]() -> boost::asio::awaitable<void> {
        pg::Handle c = pools.Get(loop_.get_executor());
        auto result = co_await c.Query("select 3", {});
        third_err = result.error;
        done = true;
      },
      boost::asio::detached);
  // Bounded look at the waiting request: it must neither fail nor get a
  // third connection while both are taken.
  loop_.restart();
  // The restart above clears the stopped state an earlier run may have left, in which run_for
  // would return at once.
  loop_.run_for(300ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 2u);

  a.Release();
  // The loop runs in short slices so that done is looked at after each, and the deadline keeps a
  // lost wake-up from hanging the test.
  const auto deadline = Clock::now() + 30s;
  while (!done && Clock::now() < deadline) loop_.run_one_for(100ms);
  ASSERT_TRUE(done);
  EXPECT_FALSE(third_err) << third_err.Text();
  // Still two: the waiting request took over the connection that a released.
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 2u);
}

TEST_F(PoolTest, PoolWaitDeadline) {
  pg::Limits limits;
  limits.pool_wait = 200ms;
  pg::Pools pools(pgtest::Params(), limits, 1);
  pg::Handle holder = pools.Get(loop_.get_executor());
  // The query makes holder take the only connection; without it the next handle would simply
  // connect.
  BackendPid(holder);
  pg::Handle waiting = pools.Get(loop_.get_executor());
  const auto start = Clock::now();
  const pg::Error err = QueryError(waiting);
  const auto took = Clock::now() - start;
  EXPECT_EQ(err.kind, pg::ErrorKind::kTimeout) << err.Text();
  EXPECT_EQ(err.timeout, pg::TimeoutKind::kPoolWait);
  EXPECT_EQ(err.limit, 200ms);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 10s);
  // The holder's connection is untouched, and free again once given back.
  holder.Release();
  // The handle that timed out is used again on purpose: a missed wait must not spoil it.
  EXPECT_FALSE(QueryError(waiting)) << "after the holder let go";
}

TEST_F(PoolTest, ConcurrentRequestsShareTheBound) {
  constexpr int kWorkers = 24;
  constexpr int kRequestsEach = 10;
  pg::Pools pools(pgtest::Params(), {}, 3);
  int failures = 0;
  size_t most_open = 0;
  // 24 workers with 10 requests each put 240 queries through 3 connections.
  const int finished = pgtest::RunTogether(
      loop_, kWorkers,
      [&](int w) -> boost::asio::awaitable<void> {
        for (int i = 0; i < kRequestsEach; ++i) {
          pg::Handle handle = pools.Get(loop_.get_executor());
          // Unique for each request, as i stays below 1000: worker 3 at its request 7 sends 3007.
          // An answer delivered to the wrong request would show.
          const std::vector<std::string> params = {std::to_string(w * 1000 + i)};
          auto [rows, err] = co_await handle.Query("select $1::int + 0", params);
          // The error is tested first, so the row is not read after a failure.
          if (err || rows.Text(0, 0) != params[0]) ++failures;
          // Sampled while this worker's handle still holds its connection.
          most_open = std::max(most_open, pools.OpenCount(loop_.get_executor()));
        }
      },
      60s);
  EXPECT_EQ(finished, kWorkers);
  EXPECT_EQ(failures, 0);
  EXPECT_LE(most_open, 3u);
}

TEST_F(PoolTest, RestartWithAnIdlePoolCostsNoRequest) {
  constexpr int kIdle = 4;
  constexpr int kRequests = 40;
  pg::Pools pools(pgtest::Params(), {}, kIdle);
  {
    // The handles are kept together so that each opens a connection of its own; one after another
    // they would share a single one. Leaving the block gives all four back as idle.
    std::vector<pg::Handle> handles;
    for (int i = 0; i < kIdle; ++i) {
      handles.push_back(pools.Get(loop_.get_executor()));
      BackendPid(handles.back());
    }
  }
  ASSERT_EQ(pools.OpenCount(loop_.get_executor()), static_cast<size_t>(kIdle));
  // The restart breaks the idle connections without the pool having used them since, so the
  // requests below are the first to run into them.
  ASSERT_TRUE(pgtest::RestartServer());

  int failures = 0;
  for (int i = 0; i < kRequests; ++i) {
    pg::Handle handle = pools.Get(loop_.get_executor());
    if (pg::Error err = QueryError(handle)) {
      ++failures;
      ADD_FAILURE() << "request " << i << ": " << err.Text();
    }
  }
  EXPECT_EQ(failures, 0);
  // Broken connections must be replaced, not kept in the count beside the new ones.
  EXPECT_LE(pools.OpenCount(loop_.get_executor()), static_cast<size_t>(kIdle));
}

TEST_F(PoolTest, BreakAfterASuccessIsReportedThenRecovers) {
  pg::Pools pools(pgtest::Params(), {}, 2);
  pg::Handle handle = pools.Get(loop_.get_executor());
  // This handle has now read a result, which is what sets this test apart from the one with idle
  // connections.
  BackendPid(handle);
  ASSERT_TRUE(pgtest::RestartServer());

  // Something was read through this connection already: no silent retry.
  EXPECT_TRUE(QueryError(handle));
  // The broken connection has left the count, so the same handle can connect anew in the next
  // query.
  EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 0u);
  EXPECT_FALSE(QueryError(handle));
}

TEST_F(PoolTest, TerminatedBackendsUnderLoadCostAtMostTheirRoundTrip) {
  constexpr std::string_view kApplication = "terminated-under-load";
  constexpr int kWorkers = 16;
  constexpr int kRounds = 5;
  pg::Params params = pgtest::Params();
  params.push_back({"application_name", std::string(kApplication)});
  pg::Pools pools(params, {}, 4);
  auto opened = Await(pg::Connection::Open(loop_.get_executor(), pgtest::Params(), {}));
  ASSERT_FALSE(opened.error) << opened.error.Text();
  std::unique_ptr<pg::Connection> admin = std::move(opened.value);

  bool terminating = true;
  int failures = 0, failures_after = 0, requests = 0, terminated = 0;
  // Terminates the pool's backends while the workers below run.
  boost::asio::co_spawn(
      loop_,
      [&]() -> boost::asio::awaitable<void> {
        const std::string sql =
            "select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = '" +
            std::string(kApplication) + "'";
        boost::asio::steady_timer pause(loop_);
        for (int round = 0; round < kRounds; ++round) {
          pause.expires_after(300ms);
          co_await pause.async_wait(boost::asio::use_awaitable);
          const pg::Statement statement{sql, {}};
          pg::Outcome outcome;
          co_await admin->Run(std::span(&statement, 1), std::span(&outcome, 1));
          if (!outcome.error) terminated += std::stoi(std::string(outcome.rows.Text(0, 0)));
        }
        pause.expires_after(100ms);
        co_await pause.async_wait(boost::asio::use_awaitable);
        terminating = false;
      },
      boost::asio::detached);
  const int finished = pgtest::RunTogether(
      loop_, kWorkers,
      [&](int) -> boost::asio::awaitable<void> {
        // Under load while the backends are terminated, then a few more.
        for (int after = 0; after < 5;) {
          const bool during = terminating;
          pg::Handle handle = pools.Get(loop_.get_executor());
          auto [rows, err] = co_await handle.Query(std::string(kBackendPid));
          ++requests;
          if (err) ++(during ? failures : failures_after);
          if (!during) ++after;
        }
      },
      120s);
  ASSERT_EQ(finished, kWorkers);
  EXPECT_GT(terminated, 0);
  // A request whose connection is terminated before it answers is repeated
  // on a new one; at most the first round trip of a terminated connection
  // may fail (when the repeat is terminated too), and nothing after.
  EXPECT_LE(failures, terminated) << requests << " requests";
  EXPECT_EQ(failures_after, 0);
}

TEST_F(PoolTest, ConnectionErrorComesAtFirstStatement) {
  const std::string port = std::to_string(pgtest::ClosedPort());
  pg::Pools pools(pgtest::Params(port), {}, 2);
  // A new handle each time meets the same connection error, and the failed attempt leaves nothing
  // in the count.
  for (int attempt = 0; attempt < 3; ++attempt) {
    pg::Handle handle = pools.Get(loop_.get_executor());
    const pg::Error err = QueryError(handle, "select 1");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.kind, pg::ErrorKind::kConnect);
    EXPECT_EQ(err.stage, pg::Stage::kConnect);
    EXPECT_NE(err.message.find("port " + port), std::string::npos) << err.Text();
    EXPECT_EQ(pools.OpenCount(loop_.get_executor()), 0u);
  }
}

TEST_F(PoolTest, MovedHandleKeepsItsConnection) {
  pg::Pools pools(pgtest::Params(), {}, 1);
  pg::Handle first = pools.Get(loop_.get_executor());
  const std::string pid = BackendPid(first);
  pg::Handle moved = std::move(first);
  // With a bound of 1, a connection left behind in first would make this query wait; the same
  // number shows that it moved along.
  EXPECT_EQ(BackendPid(moved), pid);
  // A default handle belongs to no pool, and its query reports that as an ordinary error.
  pg::Handle none;
  EXPECT_EQ(QueryError(none, "select 1").kind, pg::ErrorKind::kNoPool);
}

// A run holds its statements itself: the caller's text and values may be
// gone before it is awaited.
TEST_F(PoolTest, ARunAwaitedLaterOwnsItsStatements) {
  pg::Pools pools(pgtest::Params(), {}, 1);
  pg::Handle handle = pools.Get(loop_.get_executor());
  auto pending = [&handle] {
    std::string sql = "select $1::text || '-' || $2::text";
    std::vector<std::string> params = {"kept", std::string(100, 'x')};
    auto task = handle.Query(sql, params);
    sql.assign(sql.size(), '?');
    for (std::string& param : params) param.assign(param.size(), '?');
    return task;
  }();
  auto [rows, err] = Await(std::move(pending));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(rows.Text(0, 0), "kept-" + std::string(100, 'x'));
}

// Its frame holds the handle's address from the call on.
TEST_F(PoolTest, MovingAHandleWithARunPendingEndsTheProcess) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  pg::Pools pools(pgtest::Params(), {}, 1);
  EXPECT_DEATH(
      {
        pg::Handle handle = pools.Get(loop_.get_executor());
        auto pending = handle.Query("select 1");
        pg::Handle moved = std::move(handle);
      },
      "moved or destroyed while a Run of it is pending");
  pg::Handle handle = pools.Get(loop_.get_executor());
  {
    auto dropped = handle.Query("select 1");  // never awaited
  }
  pg::Handle moved = std::move(handle);  // nothing pending any more
  EXPECT_FALSE(QueryError(moved, "select 1"));
}

// A role of its own, so that its connection limit concerns this test alone.
constexpr std::string_view kLimitedRole = "pool_limited";
constexpr std::string_view kLimitedPassword = "limited";

// The role is dropped first, so one left over from an earlier run does not make the creation fail.
// A limit of 0 refuses every login of the role.
bool MakeLimitedRole(int limit) {
  return pgtest::AsSuperuser("DROP ROLE IF EXISTS " + std::string(kLimitedRole) + "; CREATE ROLE " +
                             std::string(kLimitedRole) + " LOGIN PASSWORD '" + std::string(kLimitedPassword) +
                             "' CONNECTION LIMIT " + std::to_string(limit));
}

// The password goes in through Params; the user is then exchanged in the finished list.
pg::Params LimitedRoleParams() {
  pg::Params params = pgtest::Params(pgtest::Port(), std::string(kLimitedPassword));
  for (pg::Param& param : params) {
    if (param.keyword == "user") param.value = std::string(kLimitedRole);
  }
  return params;
}

TEST_F(PoolTest, RefusedLoginsBackOff) {
  constexpr auto kRetry = 1000ms;
  constexpr int kRequests = 30;
  ASSERT_TRUE(MakeLimitedRole(0));
  pg::Params missing_database = pgtest::Params();
  for (pg::Param& param : missing_database) {
    if (param.keyword == "dbname") param.value = "no_such_database";
  }
  struct Case {
    std::string name;
    pg::Params params;
    std::string sqlstate;
    std::string text;
  };
  const Case cases[] = {
      {"wrong password", pgtest::Params(pgtest::Port(), "wrong password"), "28P01",
       "FATAL:  password authentication failed for user \"tabloteka\""},
      {"missing database", missing_database, "3D000", "FATAL:  database \"no_such_database\" does not exist"},
      {"no connection left", LimitedRoleParams(), "53300",
       "FATAL:  too many connections for role \"" + std::string(kLimitedRole) + "\""},
  };
  for (const Case& c : cases) {
    pgtest::CountingProxy proxy(std::stoi(pgtest::Port()));
    pg::Limits limits;
    limits.login_retry = kRetry;
    pg::Pools pools(ThroughProxy(proxy, c.params), limits, 4);
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
      pg::Handle handle = pools.Get(loop_.get_executor());
      const pg::Error err = QueryError(handle);
      EXPECT_EQ(err.kind, pg::ErrorKind::kConnect) << c.name << ": " << err.Text();
      EXPECT_EQ(err.sqlstate, c.sqlstate) << c.name;
      EXPECT_NE(err.message.find(c.text), std::string::npos) << c.name << ": " << err.Text();
    }
    const auto took = Clock::now() - start;
    // One login, and every other request got its failure at once (well
    // within the interval on any machine that logs in at all).
    if (took < kRetry) {
      EXPECT_EQ(proxy.Accepted(), 1) << c.name;
    }
    EXPECT_LE(proxy.Accepted(), 1 + static_cast<int>(took / kRetry)) << c.name;

    // After the interval the pool tries again, once, even for requests that
    // all arrive while that one attempt is still under way.
    std::this_thread::sleep_for(kRetry + 100ms);
    const int before = proxy.Accepted();
    constexpr int kTogether = 4;
    int failed = 0;
    const int done = pgtest::RunTogether(
        loop_, kTogether,
        [&](int) -> boost::asio::awaitable<void> {
          pg::Handle handle = pools.Get(loop_.get_executor());
          auto [rows, err] = co_await handle.Query(std::string(kBackendPid));
          if (err) ++failed;
        },
        30s);
    EXPECT_EQ(done, kTogether) << c.name;
    EXPECT_EQ(failed, kTogether) << c.name;
    EXPECT_EQ(proxy.Accepted(), before + 1) << c.name;
  }
  pgtest::AsSuperuser("DROP ROLE IF EXISTS " + std::string(kLimitedRole));
}

// After a refusal the pool tries again within tens of milliseconds, then
// ever more rarely, down to one login per interval: counted at a relay in
// front of a server that keeps refusing, under requests one after another.
TEST_F(PoolTest, RefusedLoginsRetryFastThenBackOff) {
  constexpr auto kFirst = 20ms;
  constexpr auto kRetry = 1000ms;
  pg::Params missing_database = pgtest::Params();
  for (pg::Param& param : missing_database) {
    if (param.keyword == "dbname") param.value = "no_such_database";
  }
  pgtest::CountingProxy proxy(std::stoi(pgtest::Port()));
  pg::Limits limits;
  limits.login_retry = kRetry;
  limits.login_retry_first = kFirst;
  pg::Pools pools(ThroughProxy(proxy, missing_database), limits, 4);
  // Pauses of 20, 40, 80, 160, 320, 640 ms, then 1 s: logins at 0, 20, 60,
  // 140, 300, 620, 1260, 2260 ms and so on.
  const auto run_for = [&](std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    boost::asio::steady_timer pause(loop_);
    while (Clock::now() < until) {
      pg::Handle handle = pools.Get(loop_.get_executor());
      EXPECT_EQ(QueryError(handle).sqlstate, "3D000");
      pause.expires_after(2ms);
      Await([&]() -> boost::asio::awaitable<int> {
        co_await pause.async_wait(boost::asio::use_awaitable);
        co_return 0;
      }());
    }
  };
  run_for(400ms);
  // With one login per interval from the first refusal this would be 1.
  EXPECT_GE(proxy.Accepted(), 3);
  run_for(2600ms);
  // Without backing off, a login every 20 ms: some 150.
  EXPECT_LE(proxy.Accepted(), 14);
  EXPECT_GE(proxy.Accepted(), 5);
}

TEST_F(PoolTest, WithoutConnectionsLeftThePoolWaitsForItsOwn) {
  constexpr int kRoleLimit = 2;
  constexpr int kWorkers = 24;
  constexpr int kRequestsEach = 3;
  constexpr auto kRetry = 300ms;
  ASSERT_TRUE(MakeLimitedRole(kRoleLimit));
  pgtest::CountingProxy proxy(std::stoi(pgtest::Port()));
  pg::Limits limits;
  limits.login_retry = kRetry;
  // Generous next to the work: 72 requests of 20 ms over two connections need about 0.7 s, so a
  // request that only has to wait its turn does not time out.
  limits.pool_wait = 60s;
  // Held by pointer so that the pools can be destroyed before the test ends. The bound of 6 is
  // well above the role's limit of 2, so it is the server and not the pool that runs out first.
  auto pools_owner = std::make_unique<pg::Pools>(ThroughProxy(proxy, LimitedRoleParams()), limits, 6);
  pg::Pools& pools = *pools_owner;

  int failures = 0;
  size_t most_open = 0;
  const auto start = Clock::now();
  const int finished = pgtest::RunTogether(
      loop_, kWorkers,
      [&](int) -> boost::asio::awaitable<void> {
        for (int i = 0; i < kRequestsEach; ++i) {
          pg::Handle handle = pools.Get(loop_.get_executor());
          // The short sleep keeps connections busy, so that the other workers queue up and the
          // pool is pushed to open more.
          auto [rows, err] = co_await handle.Query("select pg_sleep(0.02)", {});
          if (err) {
            ++failures;
            ADD_FAILURE() << err.Text();
          }
          most_open = std::max(most_open, pools.OpenCount(loop_.get_executor()));
        }
      },
      120s);
  const auto took = Clock::now() - start;
  EXPECT_EQ(finished, kWorkers);
  EXPECT_EQ(failures, 0);
  // 2 + 4 is the pool's own bound of 6, which logins that are about to be refused may fill for a
  // while.
  EXPECT_LE(most_open, static_cast<size_t>(kRoleLimit + 4)) << "counting logins under way";
  // Once the work is done, only logins that the server accepted may still be counted.
  EXPECT_LE(pools.OpenCount(loop_.get_executor()), static_cast<size_t>(kRoleLimit));
  // The first logins of the pool at once, then at most one per interval.
  EXPECT_LE(proxy.Accepted(), 6 + 1 + static_cast<int>(took / kRetry)) << proxy.Accepted();
  // The order matters: CloseDeadPools closes connections only of pools whose owner is gone, and
  // the role's sessions should be closed before the role is dropped.
  pools_owner.reset();
  CloseDeadPools();
  pgtest::AsSuperuser("DROP ROLE IF EXISTS " + std::string(kLimitedRole));
}

// Two loops under a role limit below their budget: the loop that comes
// second gets its connections from the first, both while the first is busy
// and while it is idle, instead of the server's refusal.
TEST_F(PoolTest, LoopsShareConnectionsTheServerHasTooFewOf) {
  constexpr int kRoleLimit = 2;
  constexpr int kWorkers = 6;
  constexpr int kRequestsEach = 20;
  ASSERT_TRUE(MakeLimitedRole(kRoleLimit));
  pg::Limits limits;
  limits.login_retry = 1000ms;
  limits.login_retry_first = 20ms;
  limits.pool_wait = 20s;  // a request left waiting fails the test, not a slow machine
  for (const bool busy : {true, false}) {
    const std::string name = busy ? "first loop busy" : "first loop idle";
    // The connections of the case before are gone from the server.
    for (int i = 0; i < 100 && !pgtest::AsSuperuser("DO \\$\\$ BEGIN IF (SELECT count(*) FROM pg_stat_activity "
                                                       "WHERE usename = '" + std::string(kLimitedRole) +
                                                       "') > 0 THEN RAISE 'busy'; END IF; END \\$\\$");
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    auto pools = std::make_unique<pg::Pools>(LimitedRoleParams(), limits, kRoleLimit);
    // Loops of this case alone: their connections close with them.
    boost::asio::io_context first{1}, second{1};
    std::atomic<bool> stop = false;
    std::atomic<int> first_failures = 0;
    // The first loop takes every connection the role has.
    const int opened = pgtest::RunTogether(
        first, kRoleLimit,
        [&](int) -> boost::asio::awaitable<void> {
          pg::Handle handle = pools->Get(first.get_executor());
          auto result = co_await handle.Query("select pg_sleep(0.05)", {});
          if (result.error) ++first_failures;
        },
        30s);
    ASSERT_EQ(opened, kRoleLimit) << name;
    ASSERT_EQ(pools->OpenCount(first.get_executor()), static_cast<size_t>(kRoleLimit)) << name;
    std::thread first_thread([&] {
      if (busy) {
        pgtest::RunTogether(
            first, kWorkers,
            [&](int) -> boost::asio::awaitable<void> {
              while (!stop) {
                pg::Handle handle = pools->Get(first.get_executor());
                auto result = co_await handle.Query("select pg_sleep(0.005)", {});
                if (result.error) ++first_failures;
              }
            },
            120s);
      } else {
        auto guard = boost::asio::make_work_guard(first);
        first.restart();
        while (!stop) first.run_for(50ms);
      }
    });

    int failures = 0;
    const int finished = pgtest::RunTogether(
        second, kWorkers,
        [&](int) -> boost::asio::awaitable<void> {
          for (int i = 0; i < kRequestsEach; ++i) {
            pg::Handle handle = pools->Get(second.get_executor());
            auto result = co_await handle.Query("select pg_sleep(0.005)", {});
            if (result.error) {
              ++failures;
              ADD_FAILURE() << name << ": " << result.error.Text();
            }
          }
        },
        120s);
    stop = true;
    first_thread.join();
    EXPECT_EQ(finished, kWorkers) << name;
    EXPECT_EQ(failures, 0) << name;
    EXPECT_EQ(first_failures, 0) << name;
    EXPECT_GE(pools->OpenCount(second.get_executor()), 1u) << name;
  }
  pgtest::AsSuperuser("DROP ROLE IF EXISTS " + std::string(kLimitedRole));
}

}  // namespace
