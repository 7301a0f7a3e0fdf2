// Built-in calls settled once per tree render as the general calls do.
// Generated template sets (text, fields, variables, pipelines of the
// built-ins, if/else/with/range, define/template, in HTML text, attribute,
// URL, JavaScript and CSS contexts) over the tables' page data render the
// same bytes and fail with the same text whether their calls are settled
// or every one goes the general way.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settled_generator.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"
#include "fixture.h"

namespace tmpl_test {
namespace {

using tmpl::detail::Calls;
using tmpl::detail::Mode;

Rendered Render(const std::string& text, Mode mode, Calls calls, const tmpl::Value& data) {
  auto [set, err] = tmpl::detail::ParseInMode({{"x", text}}, mode, calls);
  if (err) return {"", err.Text()};
  auto [out, exec_err] = set.ExecuteToString("x", data);
  return {out, exec_err.Text()};
}

TEST(Settled, GeneratedSetsRenderAsTheGeneralCalls) {
  const PageData data;
  size_t rendered = 0, failed = 0;
  for (unsigned seed = 1; seed <= 6000; ++seed) {
    SettledGenerator gen(seed);
    const std::string text = gen.Set();
    for (Mode mode : {Mode::kHtml, Mode::kText}) {
      const Rendered general = Render(text, mode, Calls::kGeneral, data.value());
      const Rendered settled = Render(text, mode, Calls::kSettled, data.value());
      ASSERT_EQ(settled.out, general.out) << "seed " << seed << ": " << text;
      ASSERT_EQ(settled.err, general.err) << "seed " << seed << ": " << text;
      (general.err.empty() ? rendered : failed) += 1;
    }
  }
  // The generator reaches both outcomes often enough to mean something.
  EXPECT_GT(rendered, 1000u);
  EXPECT_GT(failed, 1000u);
}

// The shapes a settled call takes, each with values of the kinds it
// settles and of those it leaves to the general call (which then fails or
// answers in its own way).
TEST(Settled, EachShapeWithEveryKind) {
  const PageData data;
  const std::vector<std::string> operands = {
      ".s", ".title", ".n", ".i64", ".f", ".b", ".nil", ".none", ".articles", ".e", ".l", ".m",
      ".a", ".a.Content", ".a.CreatedAt", "\"str\"", "\"\"", "1", "3", "-1", "2.5", "true", "nil", "'a'",
  };
  const std::vector<std::string> shapes = {
      "eq A B", "eq A B \"T\" 3", "ne A B", "lt A B", "le A B", "gt A B", "ge A B", "len A",
      "slice A 1", "slice A 0 2", "slice A B", "slice A 1 B", "printf \"%.1s\" A", "printf \"%s\" A",
      "printf \"%02d\" A", "printf \"%3d|%%|%s\" A B", "printf \"%s1%s\" A B", "printf \"%d\" A B",
      "printf \"<%s>\" A", "printf \"%d:%d\" A",
      "and A B", "or A B", "not A", "eq (len A) 3 B", "not (eq A \"str\")",
  };
  size_t cases = 0;
  for (const std::string& shape : shapes) {
    for (const std::string& a : operands) {
      for (const std::string& b : operands) {
        std::string call;
        for (char c : shape) {
          if (c == 'A') call += a;
          else if (c == 'B') call += b;
          else call += c;
        }
        for (const std::string& text : {"{{" + call + "}}", "<a title=\"{{" + call + "}}\">"}) {
          for (Mode mode : {Mode::kHtml, Mode::kText}) {
            const Rendered general = Render(text, mode, Calls::kGeneral, data.value());
            const Rendered settled = Render(text, mode, Calls::kSettled, data.value());
            ASSERT_EQ(settled.out, general.out) << text;
            ASSERT_EQ(settled.err, general.err) << text;
            ++cases;
          }
        }
        if (shape.find('B') == std::string::npos) break;
      }
    }
  }
  EXPECT_GT(cases, 5000u);
}

// A call whose argument assigns a variable is left to the general call: a
// settled one that fell back would assign twice.
TEST(Settled, ArgumentsThatAssignAreEvaluatedOnce) {
  const PageData data;
  for (const std::string text : {
           "{{$x := .s}}{{slice ($x = slice $x 1) 0}}|{{$x}}",
           "{{$x := .s}}{{eq ($x = slice $x 1) .n}}|{{$x}}",
           "{{$x := .s}}{{len ($x = slice $x 1)}}|{{$x}}",
           "{{$x := 0}}{{not ($x = 1)}}{{$x}}",
       }) {
    const Rendered general = Render(text, Mode::kText, Calls::kGeneral, data.value());
    const Rendered settled = Render(text, Mode::kText, Calls::kSettled, data.value());
    EXPECT_EQ(settled.out, general.out) << text;
    EXPECT_EQ(settled.err, general.err) << text;
  }
}

}  // namespace
}  // namespace tmpl_test
