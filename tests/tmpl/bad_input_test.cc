#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

TEST(TmplBadInput, TenMegabytesOfText) {
  std::string text(10 * 1024 * 1024, 'a');
  text += "{{.}}";
  Rendered r = RenderText(text, tmpl::Value::String("!"));
  EXPECT_EQ(r.err, "");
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
  Rendered r = RenderText(R"({{define "r"}}{{if 1}}{{template "r" .}}{{end}}{{end}}{{template "r" .}})", tmpl::Value());
  EXPECT_EQ(r.err,
            "template: x:1:30: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template depth (10000)");
}

TEST(TmplBadInput, NestingDeeperThanTheParserAllows) {
  const int kDepth = 1001;
  std::string ifs, parens;
  for (int i = 0; i < kDepth; ++i) ifs += "{{if 1}}";
  for (int i = 0; i < kDepth; ++i) ifs += "{{end}}";
  parens = "{{" + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + "}}";
  EXPECT_EQ(RenderText(ifs, tmpl::Value()).err, "template: x:1: max expression depth exceeded");
  EXPECT_EQ(RenderText(parens, tmpl::Value()).err, "template: x:1: max expression depth exceeded");

  // Just inside the limit works.
  std::string ok = "{{" + std::string(999, '(') + "1" + std::string(999, ')') + "}}";
  EXPECT_EQ(RenderText(ok, tmpl::Value()).out, "1");
}

TEST(TmplBadInput, InvalidUtf8InData) {
  const std::string bad = "a\xff\xfe<\xc3(";
  EXPECT_EQ(RenderText("{{.}}", tmpl::Value::String(bad)).out, bad);
  EXPECT_EQ(RenderText("{{printf \"%q\" .}}", tmpl::Value::String(bad)).out, "\"a\\xff\\xfe<\\xc3(\"");
  Rendered html = RenderText("<p title=\"{{.}}\">{{.}}</p>", tmpl::Value::String(bad), tmpl::Mode::kHtml);
  EXPECT_EQ(html.err, "");
  EXPECT_NE(html.out.find("&lt;"), std::string::npos);
}

TEST(TmplBadInput, InvalidUtf8InTemplate) {
  Rendered r = RenderText("x\xff{{\"\xfe\"}}{{/* \xfd */}}", tmpl::Value());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "x\xff\xfe");
  EXPECT_EQ(RenderText("{{\x01}}", tmpl::Value()).err, "template: x:1: unrecognized character in action: U+0001");
}

}  // namespace
}  // namespace tmpl_test
