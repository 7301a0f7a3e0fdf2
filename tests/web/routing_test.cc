// Routing and serving as a client sees them from outside the real binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "e2e_fixture.h"

namespace webtest {
namespace {

// Loads the one article that the addresses refer to before the site starts. Each test gets a fresh
// process, so no test depends on requests made by another.
class RoutingTest : public SiteTest {
 protected:
  void SetUp() override {
    if (!DatabaseAtProgramPort()) GTEST_SKIP() << "needs the test cluster on port 5432";
    LoadArticles({{12, "Dvanaesti", "Tekst dvanaestog clanka.", "some-title", 1, "2024-01-01 10:00:00"}});
    StartProbeSite();
  }
};

struct RouteCase {
  std::string target;
  int status;
  std::string location;  // for 301
  std::string body;      // expected exactly, when not empty
};

// Cleaning works on the decoded path. "/dan/%2F2024-01-01" decodes to a double slash and is
// redirected, while "/dan%2F2024-01-01" decodes to an address that is already clean and is served
// directly. A trailing slash is not cleaned away but ends in a 404, and a redirect keeps the query
// string.
TEST_F(RoutingTest, PathsAreCleanedAndMatchedAgainstTheRouteTable) {
  const std::vector<RouteCase> cases = {
      {"/dan/2024-01-01/", 404, "", "404 page not found\n"},
      {"/12", 404, "", "404 page not found\n"},
      {"/x/some-title", 404, "", "404 page not found\n"},
      {"/12/some-title/extra", 404, "", "404 page not found\n"},
      {"//dan//2024-01-01", 301, "/dan/2024-01-01", ""},
      {"/a/../dan/2024-01-01?x=1", 301, "/dan/2024-01-01?x=1", ""},
      {"/dan/%2F2024-01-01", 301, "/dan/2024-01-01", ""},
      {"/dan%2F2024-01-01", 200, "", ""},
      {"/dan/./2024-01-01", 301, "/dan/2024-01-01", ""},
  };
  for (const RouteCase& c : cases) {
    const testsupport::Response response = Get(c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    // Other tests look at the content of served pages; here the status is enough.
    if (c.status == 200) continue;
    if (c.status == 301) {
      EXPECT_EQ(response.Header("Location"), c.location) << c.target;
      EXPECT_EQ(response.body, "") << c.target;
    } else {
      EXPECT_EQ(response.body, c.body) << c.target;
      EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8") << c.target;
      EXPECT_EQ(response.Header("X-Content-Type-Options"), "nosniff") << c.target;
    }
  }
}

TEST_F(RoutingTest, ArticleAddressReachesTheArticlePage) {
  const testsupport::Response response = Get("/12/some-title");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(ProbeValue(response.body, "id"), "12");
}

TEST_F(RoutingTest, EveryMethodReachesThePageHandler) {
  const testsupport::Response post = Request("POST", "/");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(ProbeValue(post.body, "title"), "Pocetna");

  // HEAD announces the same type as the page itself but must not send the body.
  const testsupport::Response head = Request("HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Type"), "text/html; charset=utf-8");
}

// The probe page opens with a doctype, which is what the sniffing has to recognise.
TEST_F(RoutingTest, PagesAreSniffedAsHtml) {
  const testsupport::Response response = Get("/dan/2024-01-01");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(response.Header("Date").empty());
}

// With the port taken the program cannot serve: one time-stamped line on
// standard error and exit status 1.
TEST(ListenerTest, PortInUseIsFatal) {
  // Stands outside the fixture because it needs no rows: the test holds the site's port itself, on
  // the loopback address the program listens on.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  // Connections of earlier tests may linger in TIME_WAIT on the port.
  const int reuse = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kSitePort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "port 8080 is busy";
  // Binding alone may not be enough: on Linux a second socket can bind to the port if both set
  // SO_REUSEADDR and neither is listening.
  ASSERT_EQ(::listen(blocker, 1), 0);

  char pattern[] = "/tmp/web-e2e.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path workdir = pattern;
  int status = -1;
  std::string err;
  {
    // The inner scope ends the process object before its directory is removed, so status and error
    // text are copied out first.
    WebProcess site(WEB_BINARY, workdir, {});
    status = site.WaitForExit(std::chrono::seconds(10));
    err = site.Stderr();
  }
  ::close(blocker);
  std::filesystem::remove_all(workdir);

  EXPECT_EQ(status, 1);
  // regex_match has to cover the whole text, so any further line on standard error fails the test.
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp 127\.0\.0\.1:8080: bind: address already in use\n)")))
      << err;
}

}  // namespace
}  // namespace webtest
