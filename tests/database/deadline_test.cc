// What the pages get when a wait on the database passes its limit: the text
// names what timed out, and the store serves again once the cause is gone.
#include "database/articles.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include "database/database.h"
#include "fixture.h"
#include "pg/pg.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dbtest::ArticlesTest;
using dbtest::kLongContent;
using dbtest::kMarch9;

// Adds two listed rows and a second session that can lock the table, so that a test can make
// statements wait for as long as it needs.
class DeadlineTest : public ArticlesTest {
 protected:
  void SetUp() override {
    ArticlesTest::SetUp();
    Insert({{1, "a", std::string(kLongContent), "prvi", "2024-03-09 07:05:00"},
            {2, "b", std::string(kLongContent), "drugi", "2024-03-09 07:05:00"}});
  }
  // The lock must go first. The base class drops the table over another connection, and that drop
  // would wait on the lock if a test ended while still holding it.
  void TearDown() override {
    Unlock();
    ArticlesTest::TearDown();
  }

  // Another session holds the table until Unlock().
  void Lock() {
    auto [conn, err] = pg::Conn::Open(AdminParams());
    ASSERT_FALSE(err) << err.Text();
    locker_ = std::move(conn);
    // The transaction is left open on purpose, because a table lock lasts until its transaction
    // ends. Access exclusive is the one mode that also blocks plain selects.
    for (const char* sql : {"begin", "lock table articles in access exclusive mode"}) {
      ASSERT_FALSE(locker_->Execute(sql, {}).error) << sql;
    }
  }
  // Ending the session makes the server roll back the open transaction and so release the lock.
  // Without a lock this does nothing.
  void Unlock() { locker_.reset(); }

  // Replaces the fixture's store, so take handles after this call.
  void UseStore(const pg::Limits& limits, size_t per_loop = 2) {
    store_ = std::make_unique<database::Store>(dbtest::TestSettings(), per_loop, limits);
  }

  std::unique_ptr<pg::Conn> locker_;
};

TEST_F(DeadlineTest, LockedTableFailsEveryPageAtItsDeadline) {
  struct Case {
    std::string name;
    pg::Limits limits;
    std::string text;
  };
  // The limits are set far apart so that it is clear which one fires: the server's 300ms ends the
  // statement long before the client's 10s.
  pg::Limits server;  // the server cancels the statement
  server.statement = 300ms;
  server.statement_deadline = 10s;
  pg::Limits client;  // a server that does not answer: the client gives up
  client.statement_deadline = 300ms;
  const Case cases[] = {
      {"server limit", server, "pq: canceling statement due to statement timeout"},
      {"client limit", client, "database timeout: no answer to a statement within 300ms"},
  };
  for (const Case& c : cases) {
    UseStore(c.limits);
    Lock();
    auto handle = Handle();
    const auto start = Clock::now();
    auto [articles, err] = ArticlesForDay(handle, kMarch9);
    EXPECT_EQ(err.Text(), c.text) << c.name;
    EXPECT_TRUE(articles.empty());
    std::ostringstream log;
    // The page fails at its article, so the neighbours keep their "#" links and nothing is logged.
    const database::ArticleAndNeighbours page = Page(handle, 2, "drugi", log);
    const auto took = Clock::now() - start;
    EXPECT_EQ(page.article.error.Text(), c.text) << c.name;
    EXPECT_EQ(page.neighbours.previousUrl, "#");
    EXPECT_EQ(page.neighbours.nextUrl, "#");
    EXPECT_EQ(log.str(), "") << c.name;
    // The listing and the page each wait out their own 300ms, so together they take at least
    // 600ms.
    EXPECT_GE(took, 600ms) << c.name;
    EXPECT_LT(took, 20s) << c.name;

    // Served as soon as the lock is gone.
    Unlock();
    // The same handle is used again, so a statement that timed out must not leave the store stuck
    // or its connection unusable.
    auto [after, after_err] = ArticlesForDay(handle, kMarch9);
    EXPECT_FALSE(after_err) << c.name << ": " << after_err.Text();
    EXPECT_EQ(Ids(after), (std::vector<int64_t>{2, 1})) << c.name;
  }
}

TEST_F(DeadlineTest, PoolWaitDeadline) {
  pg::Limits limits;
  limits.statement = 2s;
  limits.pool_wait = 200ms;
  UseStore(limits, 1);
  Lock();
  // The loop's only connection waits on the lock; the next page waits for it.
  std::string first_text, second_text;
  Clock::duration second_took{};
  int finished = 0;
  boost::asio::co_spawn(
      loop_,
      [&]() -> boost::asio::awaitable<void> {
        auto handle = co_await store_->Connect();
        auto listing = co_await database::ArticlesForDay(handle, kMarch9);
        first_text = listing.error.Text();
        ++finished;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      loop_,
      [&]() -> boost::asio::awaitable<void> {
        auto handle = co_await store_->Connect();
        const auto start = Clock::now();
        std::ostringstream log;
        auto page = co_await database::ArticlePage(handle, 2, "drugi", log);
        second_took = Clock::now() - start;
        second_text = page.article.error.Text();
        ++finished;
      },
      boost::asio::detached);
  loop_.restart();
  const auto deadline = Clock::now() + 30s;
  while (finished < 2 && Clock::now() < deadline) loop_.run_one_for(100ms);
  ASSERT_EQ(finished, 2);
  EXPECT_EQ(second_text, "database timeout: no free connection within 200ms");
  EXPECT_GE(second_took, 200ms);
  EXPECT_EQ(first_text, "pq: canceling statement due to statement timeout");
}

TEST_F(DeadlineTest, ConnectDeadline) {
  // Accepted by the kernel, then never a word.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  database::Settings settings = dbtest::TestSettings();
  // The socket listens on IPv4 only, so the numeric address avoids a name that might resolve to
  // IPv6 first.
  settings.host = "127.0.0.1";
  settings.port = ntohs(addr.sin_port);
  pg::Limits limits;
  limits.connect = 300ms;
  store_ = std::make_unique<database::Store>(settings, 1, limits);
  // Succeeds although nobody answers; the connection is attempted by the first statement, where
  // the 300ms begin to count.
  auto handle = Handle();
  const auto start = Clock::now();
  auto [articles, err] = ArticlesForDay(handle, kMarch9);
  EXPECT_EQ(err.Text(), "database timeout: could not connect within 300ms");
  EXPECT_GE(Clock::now() - start, 300ms);
  // Kept open until here: with the socket closed, the attempt would be refused at once instead of
  // timing out.
  close(fd);
}

// The server's backend stops answering altogether (SIGSTOP): the article
// page's three pipelined statements end within one query deadline, not one
// deadline each, with the text naming the wait.
TEST_F(DeadlineTest, StoppedBackendFailsThePipelinedPageWithinOneDeadline) {
  constexpr auto kLimit = 2s;
  pg::Limits limits;
  limits.statement_deadline = kLimit;
  limits.request = kLimit;
  UseStore(limits, 1);
  auto handle = Handle();
  // The page's statements prepared on the loop's only connection.
  std::ostringstream log;
  ASSERT_FALSE(Page(handle, 2, "drugi", log).article.error);
  auto [rows, err] = Await(handle.Query("select pg_backend_pid()", {}));
  ASSERT_FALSE(err) << err.Text();
  const pid_t backend = std::stoi(std::string(rows.Text(0, 0)));
  handle.Release();
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};

  std::ostringstream stopped_log;
  const auto start = Clock::now();
  const database::ArticleAndNeighbours page = Page(handle, 2, "drugi", stopped_log);
  const auto took = Clock::now() - start;
  EXPECT_EQ(page.article.error.Text(), "database timeout: no answer to a statement within 2s");
  EXPECT_GE(took, kLimit);
  // One deadline per statement would be three.
  EXPECT_LT(took, 2 * kLimit + 500ms);
  EXPECT_EQ(stopped_log.str(), "");
}

}  // namespace
