// Route templates and the regular expressions inside them, seen through
// Router::Handle and ServeHTTP.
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

struct MatchCase {
  std::string pattern;  // the regex inside {v:...}
  std::string path;     // after "/"
  std::optional<std::string> value;
};

TEST(PatternTest, RegexSubset) {
  const std::vector<MatchCase> cases = {
      {"[0-9]+", "123", "123"},
      {"[0-9]+", "12a", std::nullopt},
      {"[0-9]+", "", std::nullopt},
      {"\\d{4}-\\d{2}-\\d{2}", "2024-01-01", "2024-01-01"},
      {"\\d{4}-\\d{2}-\\d{2}", "2024-1-01", std::nullopt},
      {"a|b", "b", "b"},
      {"a|b", "ab", std::nullopt},
      {"x(?:ab)+", "xababab", "xababab"},
      {"x(?:ab)+", "xaba", std::nullopt},
      {"(ab)?c", "c", "c"},
      {"(ab)?c", "abc", "abc"},
      {"(?P<n>a)b", "ab", "ab"},
      {"a{2,3}", "aaa", "aaa"},
      {"a{2,3}", "aaaa", std::nullopt},
      {"a{2,3}", "a", std::nullopt},
      {"a{2,}", "aaaaa", "aaaaa"},
      {"a{2,}", "a", std::nullopt},
      {"a{3}", "aaa", "aaa"},
      {"a{0}b", "b", "b"},
      {"a{,2}", "a{,2}", "a{,2}"},  // not a count: literal braces
      {"a*b*", "", ""},
      {"a*?", "aa", "aa"},
      {"[[:alpha:]]+", "abcXYZ", "abcXYZ"},
      {"[[:alpha:]]+", "ab1", std::nullopt},
      {"[[:^digit:]]", "x", "x"},
      {"[^a-c]", "d", "d"},
      {"[^a-c]", "b", std::nullopt},
      {"[]a]+", "]a]", "]a]"},
      {"[a-]+", "-a", "-a"},
      {"[\\d\\-.]+", "1-2.3", "1-2.3"},
      {"\\w+\\.html", "index_2.html", "index_2.html"},
      {"\\w+\\.html", "indexxhtml", std::nullopt},
      {"\\W", "-", "-"},
      {"\\s", " ", " "},
      {"\\S", " ", std::nullopt},
      {"\\x41\\x{62}", "Ab", "Ab"},
      {"\\$\\^\\(", "$^(", "$^("},
      {"foo\\b.*", "foo-bar", "foo-bar"},
      {"foo\\b.*", "foobar", std::nullopt},
      {"foo\\B.*", "foobar", "foobar"},
      {"^a$", "a", std::nullopt},  // ^ is the start of the whole path, before "/"
      {"a$", "a", "a"},
      {".", "\xc3\xa9", "\xc3\xa9"},  // one code point, two bytes
      {"..", "\xc3\xa9", std::nullopt},
      {".", "\n", std::nullopt},
      {"[^/]", "\n", "\n"},
      {"\xc3\xa9+", "\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9"},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", "\xc3\xa9"},
      {".", "\xff", "\xff"},  // an undecodable byte counts as one U+FFFD
      {"[^/]+", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"(a|ab)(c|bcd)", "abcd", "abcd"},
      {"(a*)*b", "aaab", "aaab"},
      {"(|a)+", "aaa", "aaa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Route("/{v:" + c.pattern + "}", "/" + c.path), c.value)
        << "pattern " << c.pattern << " path " << c.path;
  }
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
}

TEST(PatternTest, MissingHandlerIsRefused) {
  mux::Router router;
  EXPECT_TRUE(router.Handle("/", http::Handler{}));
}

// Long and hostile inputs: each must finish (linear matching, no recursion
// on the input) with the right answer.
TEST(PatternTest, LongInputs) {
  const std::string kilo100(100 * 1024, 'a');
  const std::string nul100(100 * 1024, '\0');
  EXPECT_EQ(Route("/{id:[0-9]+}/{slug}", "/" + kilo100, {"id", "slug"}), std::nullopt);
  EXPECT_EQ(Route("/dan/{v}", "/dan/" + kilo100), kilo100);
  EXPECT_EQ(Route("/{v:(a*)*b}", "/" + kilo100), std::nullopt);
  EXPECT_EQ(Route("/{v:(a|aa)+}", "/" + kilo100), kilo100);
  EXPECT_EQ(Route("/{v:.*}", "/" + nul100), nul100);
  EXPECT_EQ(Route("/{v:[^/]+}", "/" + nul100 + "/"), std::nullopt);
  EXPECT_EQ(Route("/{v:(?:[a-z]{1,5}){1,100}}", "/" + kilo100), std::nullopt);
}

}  // namespace
