// A template call that ends its template runs in the caller's loop instead
// of nesting. Generated recursive templates render the same bytes and fail
// with the same text as their copies whose calls are followed by an empty
// {{if false}}{{end}}, which keeps every call nested (the templates under
// test have it just before their calls instead).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"
#include "fixture.h"

namespace tmpl_test {
namespace {

// Templates "r" and "s" on a text dot, each calling one of them on the
// text without its first byte, under randomly chosen branches, variables
// and failures; "x" starts them on its dot.
constexpr const char* kEmpty = "{{if false}}{{end}}";

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string Set(bool nested) {
    nested_ = nested;
    std::string out = "{{define \"r\"}}" + Body(0) + "{{end}}";
    out += "{{define \"s\"}}" + Body(0) + "{{end}}";
    out += Pick({"{{template \"r\" .}}", "<p>{{template \"s\" .}}</p>", "{{template \"r\" .}}!"});
    return out;
  }

 private:
  std::string Pick(std::initializer_list<const char*> choices) {
    std::uniform_int_distribution<size_t> d(0, choices.size() - 1);
    return *(choices.begin() + d(rng_));
  }
  int Roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string Call() {
    const std::string call = Pick({"{{template \"r\" slice . 1}}", "{{template \"s\" slice . 1}}",
                             "{{template \"r\" (slice . 1)}}", "{{template \"s\" slice $v 1}}"});
    // Before the call it stays last; after it, it is not. Either way the
    // texts keep their lengths, and errors outside the call their places.
    return nested_ ? call + kEmpty : kEmpty + call;
  }

  // What comes before the call: text, the dot's parts, a variable $v
  // (always declared, since the call may use it), sometimes a failure.
  std::string Before() {
    std::string out = "{{$v := .}}";
    for (int i = Roll(3); i > 0; --i) {
      out += Pick({"a&b", "{{len .}},", "{{slice . 0 1}}", "{{printf \"%.2s\" .}}", "{{$v = slice . 0}}",
                   "<i title=\"{{.}}\">", "{{if eq (len .) 3}}{{index . 99}}{{end}}", "{{with $w := .}}{{$w}}{{end}}"});
    }
    return out;
  }

  // The call inside zero to three branches, each possibly with text after it
  // (which keeps that call nested).
  std::string Body(int depth) {
    std::string inner = depth < 3 && Roll(3) > 0 ? Body(depth + 1) : Before() + Call();
    switch (Roll(6)) {
      case 0:
        return "{{if .}}" + inner + "{{end}}";
      case 1:
        return "{{if .}}" + inner + "{{else}}end{{end}}";
      case 2:
        return "{{if eq (len .) 2}}two{{else if .}}" + inner + "{{end}}";
      case 3:
        return "{{with .}}" + inner + "{{end}}";
      case 4:
        return "{{if .}}" + inner + "{{end}}" + Pick({"", "x", "{{len .}}"});
      default:
        return "{{if not .}}{{else}}" + inner + "{{end}}";
    }
  }

  std::mt19937 rng_;
  bool nested_ = false;
};

// Where two renderings part, briefly.
std::string Difference(const Rendered& got, const Rendered& want) {
  size_t at = 0;
  while (at < got.out.size() && at < want.out.size() && got.out[at] == want.out[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  return "output differs from byte " + std::to_string(at) + " of " + std::to_string(got.out.size()) + "/" +
         std::to_string(want.out.size()) + ":\n  got  " + got.out.substr(from, 100) + "\n  want " +
         want.out.substr(from, 100) + "\nerror got  " + got.err + "\nerror want " + want.err;
}

TEST(TailCall, GeneratedRecursionsMatchTheirNestedCopies) {
  const std::string inputs[] = {"", "a", "ab", "a<b\"c&d", "abcdefghij", std::string(3000, 'q')};
  int compared = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    for (const auto mode : {tmpl::detail::Mode::kText, tmpl::detail::Mode::kHtml}) {
      Generator tail(seed), nested(seed);
      const std::string text = tail.Set(false);
      const std::string copy = nested.Set(true);
      for (const std::string& input : inputs) {
        const Rendered want = RenderText(copy, tmpl::Value::String(input), mode);
        const Rendered got = RenderText(text, tmpl::Value::String(input), mode);
        // A failure deep in a recursion the nested copy ran on spare stacks,
        // which hand nothing to the writer until the walk is back, drops
        // what they made; the loop runs on the caller's stack and hands its
        // output on as it goes. Shallow ones, and every success, agree byte
        // for byte.
        const bool same = got.out == want.out ||
                          (!want.err.empty() && input.size() > 64 && got.out.starts_with(want.out));
        ASSERT_TRUE(same && got.err == want.err)
            << text << "\ninput " << input.size() << " bytes\n" << Difference(got, want);
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 300 * 2 * 6);
}

// Each call in the loop starts with fresh variables, as a nested call does:
// a variable read in its own declaration, or ranged over in its own range,
// finds nothing of the call before, whose frame had the same size.
TEST(TailCall, EachCallStartsWithFreshVariables) {
  const std::string bodies[] = {
      "[{{$x := $x}}{{$x}}]{{$x = .}}",
      "{{$e := .}}[{{range $i, $e := $e}}{{$i}}{{end}}]{{$e = 5}}",
      "{{$a := 1}}{{$b := .}}[{{with $c := $c}}{{$c}}{{end}}]{{$a = $b}}",
  };
  for (const std::string& body : bodies) {
    for (const auto mode : {tmpl::detail::Mode::kText, tmpl::detail::Mode::kHtml}) {
      const std::string call = "{{template \"r\" slice . 1}}";
      const std::string tail = "{{define \"r\"}}{{if .}}" + body + call + "{{end}}{{end}}{{template \"r\" .}}";
      const std::string nested =
          "{{define \"r\"}}{{if .}}" + body + call + "{{\"\"}}{{end}}{{end}}{{template \"r\" .}}";
      const Rendered want = RenderText(nested, tmpl::Value::String("abc"), mode);
      const Rendered got = RenderText(tail, tmpl::Value::String("abc"), mode);
      EXPECT_EQ(got.out, want.out) << body;
      EXPECT_EQ(got.err, want.err) << body;
      EXPECT_NE(got.out.find("]["), std::string::npos) << body << ": " << got.out << got.err;
    }
  }
}

// Calls in the loop count towards the depth limit as nested ones do, and
// the limit's error names the same call.
TEST(TailCall, DepthLimitFallsWhereNestedCallsMeetIt) {
  for (const size_t length : {99'999u, 100'000u}) {
    const std::string input(length, 'z');
    const Rendered want = RenderText(
        R"({{define "r"}}{{if .}}{{template "r" slice . 1}}{{if false}}{{end}}{{end}}{{end}}{{template "r" .}}done)",
        tmpl::Value::String(input));
    const Rendered got =
        RenderText(R"({{define "r"}}{{if .}}{{template "r" slice . 1}}{{end}}{{end}}{{template "r" .}}done)",
                   tmpl::Value::String(input));
    EXPECT_EQ(got.out, want.out) << length;
    // The copy's call sits at the same place; only its column differs.
    EXPECT_EQ(got.err.empty(), want.err.empty()) << length;
    if (!want.err.empty()) {
      EXPECT_EQ(got.err,
                "template: x:1:33: executing \"r\" at <{{template \"r\" slice . 1}}>: exceeded maximum template "
                "depth (100000)");
    }
  }
}

}  // namespace
}  // namespace tmpl_test
