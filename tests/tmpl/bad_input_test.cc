/*
 * Feeds the template engine huge, deeply nested, undecodable and random input, and checks what
 * comes back, mostly against the exact output or error text. Most tests go through RenderText,
 * whose errors call the template x; the threaded test and the random one parse a set themselves
 * and execute it by name. Deep recursion comes from a template that calls itself, so its depth can
 * be counted against the engine's limit of 100,000. The tests that reach that limit skip
 * themselves under ThreadSanitizer.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

// A rendering nested 100,000 deep goes on through a chain of spare-stack
// threads, each waiting for the next; ThreadSanitizer's runtime crashes on
// that chain and then deadlocks, so such renderings cannot run under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The __has_feature test needs an #if of its own: a compiler without that macro could not parse it
// beside defined() in a single condition.
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
// A macro rather than a function, because GTEST_SKIP returns from the function it is written in
// and so has to expand inside the test body.
#define SKIP_UNDER_THREAD_SANITIZER() \
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer crashes and deadlocks on the chain of spare-stack threads"

TEST(TmplBadInput, TenMegabytesOfText) {
  std::string text(10 * 1024 * 1024, 'a');
  text += "{{.}}";
  Rendered r = RenderText(text, tmpl::Value::String("!"));
  EXPECT_EQ(r.err, "");
  // The 5 bytes of the action give way to the one byte of "!", hence 4 fewer.
  EXPECT_EQ(r.out.size(), text.size() - 4);

  Rendered unclosed = RenderText(std::string(10 * 1024 * 1024, 'b') + "{{.x", tmpl::Value());
  EXPECT_EQ(unclosed.err, "template: x:1: unclosed action");
}

TEST(TmplBadInput, ManyLinesAndActions) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "{{.}}\n";
  text += "{{";
  Rendered r = RenderText(text, tmpl::Value::String("v"));
  EXPECT_EQ(r.err, "template: x:100001: unclosed action");
}

TEST(TmplBadInput, SelfRecursionStopsAtTheDepthLimit) {
  SKIP_UNDER_THREAD_SANITIZER();
  // The condition is a constant 1, so nothing but the depth limit can end this recursion.
  Rendered r = RenderText(R"({{define "r"}}{{if 1}}{{template "r" .}}{{end}}{{end}}{{template "r" .}})", tmpl::Value());
  EXPECT_TRUE(r.err.starts_with("template: x:1:")) << r.err;
  EXPECT_TRUE(r.err.ends_with(": exceeded maximum template depth (100000)")) << r.err;
}

// A template that calls itself once per element of a list, one call deeper
// each time: a list of n elements nests n + 1 calls. Up to 100,000 nested
// calls run, in every build; one more is an error.
constexpr std::string_view kCallPerElement =
    R"({{define "r"}}{{if .}}{{template "r" slice . 1}}{{end}}{{end}}{{template "r" .}}done)";

TEST(TmplBadInput, HundredThousandNestedCallsRun) {
  SKIP_UNDER_THREAD_SANITIZER();
  struct Case {
    size_t elements;
    std::string_view out;
    std::string_view err;
  };
  // With 99,999 elements the 100,000th call gets an empty list, which counts as false and ends the
  // recursion; "done" shows that execution came all the way back up. In "1:33" the 33 is a byte
  // offset counted from zero: 14 bytes of define, 8 of if and 11 of "{{template " precede the
  // quoted name.
  const Case cases[] = {
      {99'999, "done", ""},
      {100'000, "", "template: x:1:33: executing \"r\" at <{{template \"r\" slice . 1}}>: exceeded maximum template depth (100000)"},
  };
  for (const Case& c : cases) {
    // Only the length matters, since the template never prints an element.
    const std::vector<int> items(c.elements);
    Rendered r = RenderText(std::string(kCallPerElement), tmpl::Value::From(items));
    EXPECT_EQ(r.out, c.out) << c.elements;
    EXPECT_EQ(r.err, c.err) << c.elements;
  }
}

// Deep renderings move on to spare stacks; several at once, each started on
// a thread with a smaller stack than usual, stay apart and agree.
TEST(TmplBadInput, DeepRenderingsFromSmallStacksAtOnce) {
  auto [set, err] = tmpl::Set::Parse({{"x", std::string(kCallPerElement)}});
  ASSERT_FALSE(err) << err.Text();
  // This makes 5,001 nested calls, far below the depth limit, so a depth error is not expected
  // here.
  const std::vector<int> items(5'000);
  const tmpl::Value data = tmpl::Value::From(items);
  struct Job {
    // The set and the data are shared by all jobs and only read; each thread writes nothing but
    // its own job's out.
    const tmpl::Set* set;
    const tmpl::Value* data;
    std::string out;
  };
  constexpr int kThreads = 4;
  Job jobs[kThreads];
  pthread_t threads[kThreads];
  int started = 0;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  for (int i = 0; i < kThreads; ++i) {
    jobs[i] = Job{&set, &data, {}};
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes; its job arrives through p.
    auto run = [](void* p) -> void* {
      Job& job = *static_cast<Job*>(p);
      auto [out, e] = job.set->ExecuteToString("x", *job.data);
      // An error's text lands in out as well, so a failed rendering shows up in the comparison
      // with "done".
      job.out = e ? e.Text() : out;
      return nullptr;
    };
    if (pthread_create(&threads[i], &attr, run, &jobs[i]) == 0) ++started;
  }
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(started, kThreads);
  for (const Job& job : jobs) EXPECT_EQ(job.out, "done");
}

// Every block and parenthesis is closed again, so depth is the only thing left to complain about.
// The test pins 1001 levels as refused and 500 parentheses as accepted, not the exact limit.
TEST(TmplBadInput, NestingDeeperThanTheParserAllows) {
  const int kDepth = 1001;
  std::string ifs, parens;
  for (int i = 0; i < kDepth; ++i) ifs += "{{if 1}}";
  for (int i = 0; i < kDepth; ++i) ifs += "{{end}}";
  parens = "{{" + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + "}}";
  EXPECT_EQ(RenderText(ifs, tmpl::Value()).err, "template: x:1: max expression depth exceeded");
  EXPECT_EQ(RenderText(parens, tmpl::Value()).err, "template: x:1: max expression depth exceeded");

  std::string ok = "{{" + std::string(500, '(') + "1" + std::string(500, ')') + "}}";
  EXPECT_EQ(RenderText(ok, tmpl::Value()).out, "1");
}

TEST(TmplBadInput, InvalidUtf8InData) {
  // \xff and \xfe never occur in UTF-8, and \xc3 opens a two-byte sequence that "(" does not
  // continue. Text mode must pass all three through untouched, while %q spells each as \xHH.
  const std::string bad = "a\xff\xfe<\xc3(";
  EXPECT_EQ(RenderText("{{.}}", tmpl::Value::String(bad)).out, bad);
  EXPECT_EQ(RenderText("{{printf \"%q\" .}}", tmpl::Value::String(bad)).out, "\"a\\xff\\xfe<\\xc3(\"");
  Rendered html = RenderText("<p title=\"{{.}}\">{{.}}</p>", tmpl::Value::String(bad), tmpl::detail::Mode::kHtml);
  EXPECT_EQ(html.err, "");
  EXPECT_NE(html.out.find("&lt;"), std::string::npos);
}

TEST(TmplBadInput, InvalidUtf8InTemplate) {
  // One bad byte each in literal text, in a string constant and in a comment: the first two come
  // out unchanged, the third vanishes with its comment.
  Rendered r = RenderText("x\xff{{\"\xfe\"}}{{/* \xfd */}}", tmpl::Value());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "x\xff\xfe");
  EXPECT_EQ(RenderText("{{\x01}}", tmpl::Value()).err, "template: x:1: unrecognized character in action: U+0001");
}

}  // namespace
}  // namespace tmpl_test

namespace tmpl_test {
namespace {

// Random soups of template syntax: each must parse or fail with an error,
// and render or fail with an error, in both modes. Fixed seed, fixed count.
TEST(TmplBadInput, RandomSoupNeverCrashes) {
  // Many pieces are halves, such as a lone quote, an opening delimiter or an unclosed tag, so that
  // joining them yields both valid and broken templates.
  static constexpr std::string_view kPieces[] = {
      "{{", "}}", "{{-", " -}}", "{{/*", "*/}}", "{{end}}", "{{else}}", "{{if .b}}", "{{range .l}}",
      "{{range $i, $e := .m}}", "{{with .a}}", "{{define \"d\"}}", "{{template \"d\" .}}", "{{block \"k\" .}}",
      "{{break}}", "{{continue}}", ".", "$", "$x", "$x :=", "=", "|", "(", ")", " ", "\n", "\"s\"", "`r`",
      "'c'", "1", "-2.5e3", "0x1F", "nil", "true", ".a.Title", ".articles", "printf \"%d%s%v\"", "print",
      "len", "index", "slice", "eq", "lt", "and", "or", "not", "html", "js", "urlquery", "<a href=\"",
      "<script>", "</script>", "<style>", "\xff", "text", "'", "\"", "<!--", "-->", "=", ">",
  };
  PageData data;
  // The generator is a xorshift, which would return zero forever from a zero state, so the seed
  // must not be zero.
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    int n = 1 + static_cast<int>(next() % 24);
    for (int k = 0; k < n; ++k) text += kPieces[next() % std::size(kPieces)];
    for (tmpl::detail::Mode mode : {tmpl::detail::Mode::kText, tmpl::detail::Mode::kHtml}) {
      auto [set, err] = tmpl::detail::ParseInMode({{"x", text}}, mode);
      if (err) {
        EXPECT_TRUE(err.Text().starts_with("template: x:")) << text << " -> " << err.Text();
        continue;
      }
      ++parsed;
      // Besides x this covers the templates that a define or block in the soup created.
      for (const std::string& name : set.Names()) {
        // Either outcome is fine, as the data may not fit the soup; the call only has to return.
        auto r = set.ExecuteToString(name, data.value());
        (void)r;
      }
    }
  }
  // Guards against a soup so broken that rendering is hardly exercised; at most 6,000 parses can
  // succeed, 3,000 texts in two modes.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace tmpl_test
