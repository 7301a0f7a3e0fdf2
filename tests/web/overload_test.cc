// A page that found no free database connection within its wait, from the
// real binary: the process is overloaded, so the answer is 503 with
// Retry-After, on the listings and on the article page alike.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace webtest {
namespace {

using namespace std::chrono_literals;
using testsupport::Client;

using OverloadTest = TwoArticlesSiteTest;

TEST_F(OverloadTest, NoFreeConnectionIsAnsweredAsOverload) {
  // More requests than the pools have connections (64 at most), spread over
  // the loops in turn: some wait for one on every loop.
  constexpr int kRequests = 160;
  StartProbeSite({"TZ=UTC"});
  TableLock lock;
  ASSERT_TRUE(lock.held());
  // The connections of the pools wait on the lock until the server cancels
  // their statements; the requests beyond them wait for a connection.
  std::vector<Client> clients;
  for (int i = 0; i < kRequests; ++i) {
    auto [client, err] = Client::Connect(kSitePort, 30s);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(client.Send(GetRequest(i % 2 ? "/dan/2024-03-09" : "/7/drugi")));
    clients.push_back(std::move(client));
  }
  int overloaded = 0, cancelled = 0, other = 0;
  for (int i = 0; i < kRequests; ++i) {
    auto [r, err] = clients[i].ReadResponse();
    ASSERT_FALSE(err) << err.Text();
    if (r.status == 503) {
      ++overloaded;
      EXPECT_EQ(r.body, "database timeout: no free connection within 4s\n");
      EXPECT_EQ(r.Header("Retry-After"), "1");
      EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    } else if (r.body == "pq: canceling statement due to statement timeout\n" ||
               r.body == "database timeout: no answer to a statement within 6s\n") {
      // The server's cancel, or on a slow machine (a sanitizer build) the
      // query's own deadline, which comes first when the wait for a
      // connection took most of it.
      ++cancelled;
      EXPECT_EQ(r.status, i % 2 ? 500 : 404);
      EXPECT_EQ(r.Header("Retry-After"), "");
    } else {
      ++other;
      ADD_FAILURE() << r.status << " " << r.body;
    }
  }
  EXPECT_GT(overloaded, 0);
  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(other, 0);
  lock.Release();
}

}  // namespace
}  // namespace webtest
