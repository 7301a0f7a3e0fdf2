// Serving under faults, from the real binary: a database that stalls, stop
// signals, a log reader that has gone, the descriptor limit.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using testsupport::Client;
using Clock = std::chrono::steady_clock;

constexpr const char* kDayPage = "/dan/2024-03-09";

class ServingTest : public TwoArticlesSiteTest {
 protected:
  // Clients whose day-page requests wait on the locked table.
  std::vector<Client> SendWaitingRequests(int count) {
    std::vector<Client> clients;
    for (int i = 0; i < count; ++i) {
      auto [client, err] = Client::Connect(kSitePort, 30s);
      EXPECT_FALSE(err) << err.Text();
      if (err) break;
      EXPECT_FALSE(client.Send(GetRequest(kDayPage)));
      clients.push_back(std::move(client));
    }
    std::this_thread::sleep_for(300ms);  // for them to reach the database
    return clients;
  }

  bool StopsAccepting(std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      if (Client::Connect(kSitePort, 200ms).error) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

TEST_F(ServingTest, RequestsThatNeedNoDatabaseAreAnsweredWhileItIsLocked) {
  StartProbeSite({"TZ=UTC"});
  TableLock lock;
  std::vector<Client> waiting = SendWaitingRequests(64);
  struct Case {
    const char* target;
    int status;
  };
  for (const Case& c : {Case{"/nonexistent/x/y", 404}, Case{"//dan//2024-03-09", 301},
                        Case{"/dan/2024-13-01", 404}, Case{"/dan/2024-03-09/", 404}, Case{"/12", 404}}) {
    SCOPED_TRACE(c.target);
    const auto start = Clock::now();
    const testsupport::Response r = Get(c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_LT(Clock::now() - start, 2s);
  }
  lock.Release();
  for (Client& client : waiting) {
    auto [r, err] = client.ReadResponse();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ProbeValues(r.body, "article").size(), 2u);
  }
}

TEST_F(ServingTest, AStopSignalWithNothingInProgressEndsTheProcessAtOnce) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    StartProbeSite();
    ASSERT_EQ(Get("/nonexistent").status, 404);
    auto [idle, err] = Client::Connect(kSitePort);  // an idle connection does not hold the stop
    ASSERT_FALSE(err);
    site_->Signal(signal);
    EXPECT_EQ(site_->WaitForExit(5s), 0);
    EXPECT_TRUE(idle.WaitClosed(1s));
    TearDown();
  }
}

TEST_F(ServingTest, AStopSignalLetsTheResponseInProgressFinish) {
  StartProbeSite({"TZ=UTC"});
  TableLock lock;
  std::vector<Client> waiting = SendWaitingRequests(3);
  site_->Signal(SIGTERM);
  EXPECT_TRUE(StopsAccepting(3s));
  EXPECT_EQ(site_->WaitForExit(500ms), -1);  // still finishing
  lock.Release();
  for (Client& client : waiting) {
    auto [r, err] = client.ReadResponse();
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ProbeValue(r.body, "title"), "Arhivnik na dan 2024-03-09");
  }
  EXPECT_EQ(site_->WaitForExit(10s), 0);
}

TEST_F(ServingTest, ASecondStopSignalEndsTheProcessAtOnce) {
  StartProbeSite({"TZ=UTC"});
  TableLock lock;
  std::vector<Client> waiting = SendWaitingRequests(1);
  site_->Signal(SIGTERM);
  ASSERT_TRUE(StopsAccepting(3s));
  const auto start = Clock::now();
  site_->Signal(SIGINT);
  const int status = site_->WaitForExit(3s);
  EXPECT_NE(status, -1) << "still running";
  EXPECT_NE(status, 0);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_TRUE(waiting.front().WaitClosed(1s));
}

// The highest article logs an "Err 4:" line at every request, and the
// templates a "Template found:" line each at start: none may end the process.
TEST_F(ServingTest, LogLinesNobodyReadsAreDropped) {
  StartSite(ProbeTemplateFiles(), {"TZ=UTC"}, WebProcess::Output::kClosedPipe);
  for (int i = 0; i < 3; ++i) {
    const testsupport::Response r = Get("/7/drugi");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(ProbeValue(r.body, "next"), "#");
  }
  EXPECT_EQ(site_->WaitForExit(0ms), -1) << "the process ended";
}

// Views of the highest article, each logging an "Err 4:" line, sent
// pipelined on one connection; all must be answered.
void ViewHighestArticle(int views) {
  auto [client, err] = Client::Connect(kSitePort);
  ASSERT_FALSE(err) << err.Text();
  constexpr int kBatch = 500;
  for (int sent = 0; sent < views; sent += kBatch) {
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += "GET /7/drugi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_FALSE(client.Send(batch));
    for (int i = 0; i < kBatch; ++i) {
      auto [r, read_err] = client.ReadResponse();
      ASSERT_FALSE(read_err) << read_err.Text();
      ASSERT_EQ(r.status, 200);
    }
  }
}

// Nobody reads the log pipe: pages go on being served while the lines past
// the queue are dropped, a reader that comes back learns how many, and a
// stop signal ends the process while the pipe is full again.
TEST_F(ServingTest, AnUnreadLogPipeHoldsUpNeitherPagesNorAStop) {
  StartSite(ProbeTemplateFiles(), {"TZ=UTC"}, WebProcess::Output::kUnreadPipe);
  constexpr int kViews = 12'000;  // 400 KB of lines: past the pipe and the queue together
  ViewHighestArticle(kViews);
  EXPECT_EQ(Get("/nonexistent").status, 404);

  const std::string out = site_->ReadPipe(" lines dropped while the output was not taken\n", 20s);
  EXPECT_NE(out.find("Template found:  web/tpl/"), std::string::npos);
  std::istringstream lines(out);
  std::size_t err4 = 0, dropped = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Err 4: sql: no rows in result set") {
      ++err4;
    } else if (line.starts_with("log: ")) {
      dropped = std::stoul(line.substr(5));
    } else {
      EXPECT_TRUE(line.starts_with("Template found:  ")) << line;
    }
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(err4 + dropped, static_cast<std::size_t>(kViews));

  ViewHighestArticle(kViews);
  site_->Signal(SIGTERM);
  EXPECT_EQ(site_->WaitForExit(10s), 0);
}

// In a child's place: the test lowers its own soft limit while the program
// starts, and the program raises its copy to the hard limit.
TEST_F(ServingTest, RaisesTheDescriptorLimitToTheHardLimit) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max <= 256) GTEST_SKIP() << "hard descriptor limit too low to tell";
  rlimit lowered = original;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  StartProbeSite();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

  std::ifstream limits("/proc/" + std::to_string(site_->Pid()) + "/limits");
  std::string line;
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string_view("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_EQ(soft, original.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(original.rlim_max));
}

}  // namespace
}  // namespace webtest
