/*
 * Tests the router from registration to response: which route is chosen, which variables its
 * handler sees, and what is answered when no handler runs. SiteRouter holds a three-route table
 * whose handlers note their name and variables in a shared Hit, which Serve clears before routing
 * and returns afterwards. Cases pass the decoded path, as a server would, and a Recorder keeps the
 * status, headers and body for checking. The remaining tests build small routers of their own for
 * route order, an empty table and moving.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mux/mux.h"
#include "recorder.h"

namespace {

using mux_test::MakeRequest;
using mux_test::Recorder;

// What a handler of the site's route table saw.
struct Hit {
  std::string route;  // "" when no handler ran
  std::map<std::string, std::string> vars;
};

// The site's route table, each handler noting its name and variables.
class SiteRouter {
 public:
  // The handlers registered here capture this, so a SiteRouter must stay at the same address for
  // as long as it serves.
  SiteRouter() {
    Add("/dan/{date}", "day", {"date"});
    Add("/{id:[0-9]+}/{slug}", "article", {"id", "slug"});
    Add("/", "root", {});
  }

  Hit Serve(http::Request& r, Recorder& w) {
    // One SiteRouter serves many cases. Without this reset, a request that reaches no handler
    // would still report the previous case's route.
    hit_ = {};
    mux_test::Serve(router_, w, r);
    return hit_;
  }

 private:
  void Add(std::string_view pattern, std::string name, std::vector<std::string> vars) {
    // The name and variable list are captured by copy because the handler runs long after Add has
    // returned.
    auto handler = [this, name, vars](http::ResponseWriter& w, http::Request& r) {
      hit_.route = name;
      for (const auto& var : vars) hit_.vars[var] = std::string(r.PathValue(var));
      w.WriteHeader(200);
    };
    auto err = router_.Handle(pattern, mux_test::Sync(handler));
    // A refused pattern is reported here, with its reason, rather than showing up later as an
    // unexplained 404.
    EXPECT_FALSE(err) << err.Text();
  }

  mux::Router router_;
  Hit hit_;
};

// An empty route means that no handler may run and the standard 404 answer is expected.
struct RouteCase {
  std::string name;
  std::string method;
  std::string path;  // already percent-decoded, as the server hands it over
  std::string raw_query;
  std::string route;
  std::map<std::string, std::string> vars;
};

// The method plays no part in matching, and neither does the query. A variable without an
// expression takes one segment, so "/12/t/u" and "/12/t/" miss the article route, and "/dan/"
// misses because the date may not be empty.
TEST(RouterTest, SiteRoutes) {
  const std::vector<RouteCase> cases = {
      {"article", "GET", "/12/some-title", "", "article", {{"id", "12"}, {"slug", "some-title"}}},
      {"day", "GET", "/dan/2024-01-01", "", "day", {{"date", "2024-01-01"}}},
      {"day with any text", "GET", "/dan/yesterday", "", "day", {{"date", "yesterday"}}},
      {"root", "GET", "/", "", "root", {}},
      {"query does not take part", "GET", "/12/t", "a=1", "article", {{"id", "12"}, {"slug", "t"}}},
      {"decoded space in slug", "GET", "/12/a b", "", "article", {{"id", "12"}, {"slug", "a b"}}},
      {"HEAD reaches root", "HEAD", "/", "", "root", {}},
      {"POST reaches root", "POST", "/", "", "root", {}},
      {"DELETE reaches article", "DELETE", "/7/x", "", "article", {{"id", "7"}, {"slug", "x"}}},
      {"dan first: digits-only day", "GET", "/dan/12", "", "day", {{"date", "12"}}},
      {"id without slug", "GET", "/12", "", "", {}},
      {"id not digits", "GET", "/x/some-title", "", "", {}},
      {"id with sign", "GET", "/+1/t", "", "", {}},
      {"trailing slash on day", "GET", "/dan/2024-01-01/", "", "", {}},
      {"trailing slash on article", "GET", "/12/t/", "", "", {}},
      {"extra segment", "GET", "/12/t/u", "", "", {}},
      {"day without date", "GET", "/dan/", "", "", {}},
      {"unicode digits are not digits", "GET", "/\xd9\xa1/t", "", "", {}},
  };
  SiteRouter site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = MakeRequest(c.method, c.path, c.raw_query);
    // A Recorder keeps the first status it is given, so each request needs a new one.
    Recorder w;
    Hit hit = site.Serve(r, w);
    EXPECT_EQ(hit.route, c.route);
    EXPECT_EQ(hit.vars, c.vars);
    if (c.route.empty()) {
      EXPECT_EQ(w.status, 404);
      EXPECT_EQ(w.body, "404 page not found\n");
      EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
    } else {
      EXPECT_EQ(w.status, 200);
    }
  }
}

struct RedirectCase {
  std::string name;
  std::string path;  // decoded
  std::string raw_query;
  std::string location;
};

// The Location is the cleaned path, percent-encoded again byte by byte, followed by the untouched
// query. A space becomes %20 and the two bytes C3 A9 become %C3%A9, while "q=a%20b&r=%2F" is
// copied as it stands.
TEST(RouterTest, UncleanPathsRedirect) {
  const std::vector<RedirectCase> cases = {
      {"doubled slashes", "//dan//2024-01-01", "", "/dan/2024-01-01"},
      {"dot-dot with query", "/a/../dan/2024-01-01", "x=1", "/dan/2024-01-01?x=1"},
      {"query kept raw", "/./12/t", "q=a%20b&r=%2F", "/12/t?q=a%20b&r=%2F"},
      {"encoded slash joins in (dan/%2F2024-01-01)", "/dan//2024-01-01", "", "/dan/2024-01-01"},
      {"encoded slash and dots (x/..%2F12/t)", "/x/../12/t", "", "/12/t"},
      {"dot-dot above root", "/../../12/t", "", "/12/t"},
      {"trailing slash survives", "/a//b/", "", "/a/b/"},
      {"trailing dot loses slash", "/dan/2024-01-01/.", "", "/dan/2024-01-01"},
      {"empty path", "", "", "/"},
      {"missing leading slash", "12/t", "", "/12/t"},
      {"only slashes", "///", "", "/"},
      {"kept punctuation", "//a$&+,:;=@-_.~b", "", "/a$&+,:;=@-_.~b"},
      {"escaped bytes", "//!'()*?# %\x01\x7f\xc3\xa9\xff\"<>\\^`{|}[]", "",
       "/%21%27%28%29%2A%3F%23%20%25%01%7F%C3%A9%FF%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5D"},
      {"NUL byte escaped", std::string("//a\0b", 5), "", "/a%00b"},
  };
  SiteRouter site;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The redirect is the same for all three methods, with no body even for GET.
    for (const char* method : {"GET", "HEAD", "POST"}) {
      http::Request r = MakeRequest(method, c.path, c.raw_query);
      Recorder w;
      Hit hit = site.Serve(r, w);
      EXPECT_EQ(hit.route, "") << "no route is consulted on a redirect";
      EXPECT_EQ(w.status, 301);
      EXPECT_EQ(w.headers.Get("Location"), c.location);
      EXPECT_EQ(w.body, "");
    }
  }
}

// The Location follows the request's own address form.
TEST(RouterTest, LocationKeepsTheTargetForm) {
  struct Case {
    std::string target;
    std::string path;
    std::string raw_query;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"//12/t?", "//12/t", "", "/12/t?"},
      {"http://example.com//12/t?x=1", "//12/t", "x=1", "http://example.com/12/t?x=1"},
      {"HTTP://Example.com:8080/a/..", "/a/..", "", "http://Example.com:8080/"},
      {"http://example.com", "", "", "http://example.com/"},
  };
  SiteRouter site;
  for (const auto& c : cases) {
    http::Request r = MakeRequest("GET", c.path, c.raw_query);
    // MakeRequest leaves out "?" when the query is empty, so the target is replaced to tell
    // "//12/t?" from "//12/t". The bare "?" must survive in the Location.
    r.target = c.target;
    Recorder w;
    site.Serve(r, w);
    EXPECT_EQ(w.status, 301) << c.target;
    EXPECT_EQ(w.headers.Get("Location"), c.location) << c.target;
  }
}

// Registration order decides, not how specific a pattern is: "/{a}" was added first and takes
// "/fixed" from the literal route. "/fixed/x" gets past it because {a} does not match a slash.
TEST(RouterTest, FirstMatchingRouteWins) {
  mux::Router router;
  std::string seen;
  auto record = [&seen](std::string name) {
    // The name is copied into the handler, since record's parameter is gone by the time a request
    // is served; seen is shared by reference so that the test can read it.
    return mux_test::Sync([&seen, name](http::ResponseWriter&, http::Request&) { seen = name; });
  };
  ASSERT_FALSE(router.Handle("/{a}", record("any")));
  ASSERT_FALSE(router.Handle("/fixed", record("fixed")));
  ASSERT_FALSE(router.Handle("/fixed/{b}", record("fixed-var")));

  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"/fixed", "any"}, {"/other", "any"}, {"/fixed/x", "fixed-var"}}) {
    // Clearing keeps a request that reaches no handler from passing on the previous name.
    seen.clear();
    http::Request r = MakeRequest("GET", path);
    Recorder w;
    mux_test::Serve(router, w, r);
    EXPECT_EQ(seen, want) << path;
  }
}

TEST(RouterTest, EmptyRouterAnswersNotFound) {
  mux::Router router;
  http::Request r = MakeRequest("GET", "/");
  Recorder w;
  mux_test::Serve(router, w, r);
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "404 page not found\n");
}

TEST(RouterTest, MovedRouterKeepsRoutes) {
  mux::Router original;
  bool called = false;
  auto handler = mux_test::Sync([&](http::ResponseWriter&, http::Request&) { called = true; });
  ASSERT_FALSE(original.Handle("/{id:[0-9]+}", handler));
  // Serving through the new object shows that the routes and their handlers came along with the
  // move.
  mux::Router moved = std::move(original);
  http::Request r = MakeRequest("GET", "/5");
  Recorder w;
  mux_test::Serve(moved, w, r);
  EXPECT_TRUE(called);
}

}  // namespace
