// Route templates and the regular expressions inside them, seen through
// Router::Handle and ServeHTTP. The expressions' own syntax is tested with
// the regex library.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mux/mux.h"
#include "recorder.h"

namespace {

using mux_test::MakeRequest;
using mux_test::Recorder;

// Serves `path` through a router holding only `pattern`; the values of
// `vars` joined by "|" when a handler ran, nullopt on 404.
std::optional<std::string> Route(std::string_view pattern, const std::string& path,
                                 const std::vector<std::string>& vars = {"v"}) {
  mux::Router router;
  std::optional<std::string> seen;
  auto err = router.Handle(pattern, mux_test::Sync([&](http::ResponseWriter&, http::Request& r) {
    std::string joined;
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (i > 0) joined += "|";
      joined += r.PathValue(vars[i]);
    }
    seen = joined;
  }));
  EXPECT_FALSE(err) << pattern << ": " << err.Text();
  http::Request r = MakeRequest("GET", path);
  Recorder w;
  mux_test::Serve(router, w, r);
  if (!seen) {
    EXPECT_EQ(w.status, 404) << pattern << " " << path;
  }
  return seen;
}

struct CaptureCase {
  std::string pattern;
  std::string path;
  std::vector<std::string> vars;
  std::optional<std::string> values;
};

TEST(PatternTest, VariablesTakeLeftmostFirstSplit) {
  const std::vector<CaptureCase> cases = {
      {"/{a:[a-z]+}{b:[a-z]*}", "/abc", {"a", "b"}, "abc|"},
      {"/{a:[a-z]+?}{b:[a-z]*}", "/abc", {"a", "b"}, "a|bc"},
      {"/{a:ab|abc}{b:.*}", "/abcd", {"a", "b"}, "ab|cd"},
      {"/{a:.*}/{b}", "/x/y/z", {"a", "b"}, "x/y|z"},
      {"/{year:[0-9]{4}}/{rest}", "/2024/x", {"year", "rest"}, "2024|x"},
      {"/p-{id:[0-9]+}.html", "/p-42.html", {"id"}, "42"},
      {"/p-{id:[0-9]+}.html", "/p-42xhtml", {"id"}, std::nullopt},
      {"/a.b", "/a.b", {}, ""},
      {"/a.b", "/axb", {}, std::nullopt},  // template text is literal
      {"/(x)", "/(x)", {}, ""},
      {"/\xff", "/\xff", {}, ""},
      // A variable's own groups capture nothing of their own.
      {"/{a:(x)(y)}{b:(z)?.*}", "/xyzw", {"a", "b"}, "xy|zw"},
      {"/{a:(?P<n>a)b}/{b}", "/ab/c", {"a", "b"}, "ab|c"},
      {"/{v:^a$}", "/a", {"v"}, std::nullopt},  // ^ is the start of the whole path
      // Template text after a variable is matched byte for byte too.
      {"/{v:[a-z]+}()*+?[]|^$\\.", "/a()*+?[]|^$\\.", {"v"}, "a"},
      {"/{v:[a-z]+}\xef\xbf\xbd", "/a\xef\xbf\xbd", {"v"}, "a"},
      {"/{v:[a-z]+}\xef\xbf\xbd", "/a\xff", {"v"}, std::nullopt},
      {"/{v:[a-z]+}\xff", "/a\xff", {"v"}, "a"},
      {"/{v:[a-z]+}\xc3\xa9", "/a\xc3\xa9", {"v"}, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Route(c.pattern, c.path, c.vars), c.values) << c.pattern << " " << c.path;
  }
}

TEST(PatternTest, MalformedPatternsAreRefused) {
  const std::vector<std::string> patterns = {
      "",
      "x",
      "/x{",
      "/x}",
      "/{}",
      "/{:a}",
      "/{id:}",
      "/{a}/{a}",
      "/{id:[0-9+}",
      "/{id:(a}",
      "/{id:a)}",
      "/{id:*}",
      "/{id:a**}",
      "/{id:a{2}*}",
      "/{id:\\q}",
      "/{id:\\}",
      "/{id:[b-a]}",
      "/{id:[[:nope:]]}",
      "/{id:a{1001}}",
      "/{id:a{3,2}}",
      "/{id:(?i)a}",
      "/{id:\\x{110000}}",
      "/{id:\\xZ1}",
      "/{id:\xff}",
      "/{id:(a{1000}){1000}}",
      "/{id:" + std::string(2000, '(') + std::string(2000, ')') + "}",
  };
  for (const auto& pattern : patterns) {
    mux::Router router;
    auto err = router.Handle(pattern, mux_test::Sync([](http::ResponseWriter&, http::Request&) {}));
    EXPECT_TRUE(err) << "accepted: " << pattern;
    EXPECT_EQ(err.Text().rfind("mux: ", 0), 0u) << err.Text();
  }
  // A fault in an expression names the variable's own pattern.
  mux::Router router;
  EXPECT_EQ(router.Handle("/a/{b}/{id:[0-9+}", mux_test::Sync([](http::ResponseWriter&, http::Request&) {})).Text(),
            "mux: invalid regular expression `[0-9+`: missing closing ]");
}

TEST(PatternTest, MissingHandlerIsRefused) {
  mux::Router router;
  EXPECT_TRUE(router.Handle("/", http::Handler{}));
}

}  // namespace
