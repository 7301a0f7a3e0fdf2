#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pg/pg.h"
#include "server_env.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBackendPid = "select pg_backend_pid()";

std::string BackendPid(pg::Handle& handle) {
  auto [rows, err] = handle.Execute(kBackendPid, {});
  EXPECT_FALSE(err) << err.Text();
  return rows.Count() == 1 ? std::string(rows.Text(0, 0)) : "";
}

TEST(Pool, DefaultSizeLeavesRoomOnTheServer) {
  EXPECT_GE(pg::Pool::DefaultSize(), 4u);
  EXPECT_LE(pg::Pool::DefaultSize(), 64u);
}

TEST(Pool, HandleConnectsAtFirstStatementAndGivesItBack) {
  pg::Pool pool(pgtest::Params(), 4);
  pg::Handle first = pool.Get();
  EXPECT_EQ(pool.OpenCount(), 0u);
  const std::string pid = BackendPid(first);
  EXPECT_EQ(pool.OpenCount(), 1u);
  first.Release();

  pg::Handle second = pool.Get();
  EXPECT_EQ(BackendPid(second), pid);
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST(Pool, ExhaustedPoolWaitsForAConnection) {
  pg::Pool pool(pgtest::Params(), 2);
  pg::Handle a = pool.Get();
  pg::Handle b = pool.Get();
  BackendPid(a);
  BackendPid(b);

  std::atomic<bool> started = false;
  auto third = std::async(std::launch::async, [&] {
    pg::Handle c = pool.Get();
    started = true;
    return c.Execute("select 3", {}).error;
  });
  for (int i = 0; i < 1000 && !started; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(started);
  // Bounded look at the waiting request: it must neither fail nor get a
  // third connection while both are taken.
  EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(pool.OpenCount(), 2u);

  a.Release();
  ASSERT_EQ(third.wait_for(30s), std::future_status::ready);
  const errors::Error err = third.get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(pool.OpenCount(), 2u);
}

TEST(Pool, ConcurrentRequestsShareTheBound) {
  constexpr int kThreads = 8;
  constexpr int kRequestsEach = 25;
  pg::Pool pool(pgtest::Params(), 3);
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequestsEach; ++i) {
        pg::Handle handle = pool.Get();
        const std::vector<std::string> params = {std::to_string(t * 1000 + i)};
        auto [rows, err] = handle.Execute("select $1::int + 0", params);
        if (err || rows.Text(0, 0) != params[0]) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(pool.OpenCount(), 3u);
}

TEST(Pool, StaleConnectionAfterRestartIsReplaced) {
  pg::Pool pool(pgtest::Params(), 2);
  {
    pg::Handle handle = pool.Get();
    BackendPid(handle);
  }
  ASSERT_TRUE(pgtest::RestartServer());

  pg::Handle handle = pool.Get();
  auto [rows, err] = handle.Execute(kBackendPid, {});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST(Pool, BreakAfterASuccessIsReportedThenRecovers) {
  pg::Pool pool(pgtest::Params(), 2);
  pg::Handle handle = pool.Get();
  BackendPid(handle);
  ASSERT_TRUE(pgtest::RestartServer());

  // Something was read through this connection already: no silent retry.
  EXPECT_TRUE(handle.Execute(kBackendPid, {}).error);
  EXPECT_EQ(pool.OpenCount(), 0u);
  EXPECT_FALSE(handle.Execute(kBackendPid, {}).error);
}

TEST(Pool, ConnectionErrorComesAtFirstStatement) {
  const std::string port = std::to_string(pgtest::ClosedPort());
  pg::Pool pool(pgtest::Params(port), 2);
  for (int attempt = 0; attempt < 3; ++attempt) {
    pg::Handle handle = pool.Get();
    const errors::Error err = handle.Prepare("select 1");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("port " + port), std::string::npos) << err.Text();
    EXPECT_EQ(pool.OpenCount(), 0u);
  }
}

TEST(Pool, MovedHandleKeepsItsConnection) {
  pg::Pool pool(pgtest::Params(), 1);
  pg::Handle first = pool.Get();
  const std::string pid = BackendPid(first);
  pg::Handle moved = std::move(first);
  EXPECT_EQ(BackendPid(moved), pid);
  EXPECT_TRUE(pg::Handle().Prepare("select 1"));
}

}  // namespace
