// The store's lines when the database stops taking logins and takes them
// again: one per change, with the client's text, however many pages fail.
#include "database/articles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "database/database.h"
#include "fixture.h"
#include "pg/pg.h"
#include "pg/proxy.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dbtest::ArticlesTest;
using dbtest::kMarch9;

TEST_F(ArticlesTest, UnreachableAndReachableAgainAreWrittenOncePerChange) {
  constexpr int kPages = 12;
  const int port = dbtest::ClosedPort();
  ASSERT_NE(port, 0);
  database::Settings settings = dbtest::TestSettings();
  settings.host = "127.0.0.1";
  settings.port = port;
  pg::Limits limits = database::StoreLimits();
  limits.login_retry = 200ms;
  std::ostringstream log;
  store_ = std::make_unique<database::Store>(settings, 2, limits, &log);

  std::string refused;
  for (int i = 0; i < kPages; ++i) {
    auto handle = Handle();
    auto [articles, err] = ArticlesForDay(handle, kMarch9);
    ASSERT_TRUE(err);
    refused = err.Text();
    std::this_thread::sleep_for(40ms);  // past some of the pauses: real logins among them
  }
  EXPECT_NE(refused.find("port " + std::to_string(port) + " failed: Connection refused"), std::string::npos)
      << refused;
  EXPECT_EQ(log.str(), "Database unreachable: " + refused + "\n");

  // The database appears at that port.
  pgtest::CountingProxy proxy(std::stoi(dbtest::TestPort()), port);
  int served = 0;
  for (const auto deadline = Clock::now() + 20s; served < kPages && Clock::now() < deadline;) {
    auto handle = Handle();
    auto [articles, err] = ArticlesForDay(handle, kMarch9);
    if (!err) {
      ++served;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  EXPECT_EQ(served, kPages);
  EXPECT_EQ(log.str(), "Database unreachable: " + refused + "\nDatabase reachable again\n");
}

}  // namespace
