/*
 * Tests path cleaning with fixed examples and then with random paths, whose cleaned form must
 * satisfy a set of invariants. The random test also sends the uncleaned path through a router,
 * tying the two together: a path that cleaning leaves alone is served, and one that it changes is
 * redirected.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mux/mux.h"
#include "recorder.h"

namespace {

using mux_test::MakeRequest;
using mux_test::Recorder;

// A final slash survives, but a final "." or ".." leaves none behind: "/a/b/../" gives "/a/" while
// "/a/b/.." gives "/a". Segments such as "..." or "..a" are ordinary names.
TEST(CleanPathTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/b//", "/a/b/"},
      {"/./", "/"},
      {"/.", "/"},
      {"/a/.", "/a"},
      {"/a/./b", "/a/b"},
      {"/a/./", "/a/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/../../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/../..", "/"},
      {"/a/../b/../c", "/c"},
      {"/...", "/..."},
      {"/..a/.b/a..", "/..a/.b/a.."},
      {"/a/ /b", "/a/ /b"},
      {"//dan//2024-01-01", "/dan/2024-01-01"},
      {"/a/../dan/2024-01-01", "/dan/2024-01-01"},
      {std::string("/\0/..", 5), "/"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(mux::CleanPath(in), want) << "in: " << in;
  }
}

// Random paths built from the characters that matter to cleaning.
TEST(CleanPathTest, RandomPathsKeepInvariants) {
  constexpr int kRounds = 20000;
  // The explicit length is needed because the literal contains a NUL. It also takes in the closing
  // NUL, so NUL, like '/' and '.', is drawn twice as often as the rest.
  constexpr std::string_view kAlphabet("//..ab%\0\xff ", 11);
  std::mt19937 rng(20240101);
  std::uniform_int_distribution<std::size_t> length(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);

  mux::Router router;
  // This route catches all the generated paths, so the status depends just on whether a redirect
  // was needed.
  ASSERT_FALSE(router.Handle("/{v:.*}", mux_test::Sync([](http::ResponseWriter& w, http::Request&) {
    w.WriteHeader(200);
  })));

  for (int round = 0; round < kRounds; ++round) {
    std::string path;
    for (std::size_t n = length(rng); n > 0; --n) path += kAlphabet[pick(rng)];
    const std::string clean = mux::CleanPath(path);
    SCOPED_TRACE(testing::PrintToString(path));

    ASSERT_FALSE(clean.empty());
    ASSERT_EQ(clean.front(), '/');
    ASSERT_EQ(clean.find("//"), std::string::npos);
    ASSERT_EQ(clean.find("/./"), std::string::npos);
    ASSERT_EQ(clean.find("/../"), std::string::npos);
    // The searches above need a slash after the dots, so dots at the very end are checked
    // separately.
    ASSERT_FALSE(clean.ends_with("/.") || clean.ends_with("/..")) << clean;
    ASSERT_EQ(mux::CleanPath(clean), clean);
    // "a/" becomes "/a/" and keeps its slash; "/a/../" becomes "/", which does not count as a kept
    // one.
    const bool keeps_slash = !path.empty() && path.back() == '/' && clean != "/";
    ASSERT_EQ(clean.size() > 1 && clean.back() == '/', keeps_slash);

    // A clean path is served; any other is sent to its clean form.
    http::Request r = MakeRequest("GET", path);
    Recorder w;
    mux_test::Serve(router, w, r);
    ASSERT_EQ(w.status, path == clean ? 200 : 301);
  }
}

}  // namespace
