/*
 * Runs small templates through the parser and the executor and compares the complete output and
 * error text with tables of expected strings. A row's text goes to RenderText, which parses it as
 * template "x", returns at once on a parse error, and otherwise executes it on the map that
 * PageData builds. Both kinds of failure come back in the same err string, so only the shape of
 * the message tells them apart. RenderText parses a new set for each row, so a {{define}} in one
 * row is unknown to the next, while the page data is shared by all rows of a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fixture.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

// Expected texts were checked against Go's text/template.
struct ParseCase {
  std::string_view text;
  std::string_view err;
};

// Parsing stops at the first error, so a row with several actions also shows what is accepted
// before it: "{{.5}} {{-.5}} {{1.}} {{1e}} {{1e+}}" must complain about 1e, which means that .5,
// -.5 and 1. passed. Variable scope is settled here as well, before any data is looked at. A
// variable declared by {{with}} or {{range}} is gone after its {{end}}, and a {{define}} body does
// not see variables of the text around it, so $x inside "t" is undefined although $x := 5 precedes
// it.
constexpr ParseCase kParseErrors[] = {
    {"{{if}}", "template: x:1: missing value for if"},
    {"{{.x", "template: x:1: unclosed action"},
    {"{{foo}}", "template: x:1: function \"foo\" not defined"},
    {"{{define \"x\"}}a{{end}}{{define \"x\"}}b{{end}}", "template: x:1: template: multiple definition of template \"x\""},
    {"{{if .n}}", "template: x:1: unexpected EOF"},
    // A file that ends with an action open names that action's line.
    {"{{define \"p\"}}\n<p>\n{{with .a}}\n{{.b}}\n{{end}}\n",
     "template: x:3: unexpected EOF: this {{with}} or the {{define}} of line 1 lacks its {{end}}"},
    {"{{define \"p\"}}\n<p>\n{{.b}}\n\n", "template: x:1: unexpected EOF: {{define}} without {{end}}"},
    {"a\nb\n{{range .l}}\n{{.c}}\nd", "template: x:3: unexpected EOF: {{range}} without {{end}}"},
    {"{{end}}", "template: x:1: unexpected {{end}}"},
    {"{{else}}", "template: x:1: unexpected {{else}}"},
    {"{{range}}{{end}}", "template: x:1: missing value for range"},
    {"{{.x )}}", "template: x:1: unexpected \")\" in command"},
    {"{{(.x}}", "template: x:1: unclosed left paren"},
    {"{{$x}}", "template: x:1: undefined variable \"$x\""},
    {"{{break}}", "template: x:1: {{break}} outside {{range}}"},
    {"{{range .l}}{{break 1}}{{end}}", "template: x:1: unexpected \"1\" in {{break}}"},
    {"{{#}}", "template: x:1: unexpected \"#\" in command"},
    {"{{.n | 3}}", "template: x:1: non executable command in pipeline stage 2"},
    {"{{|}}", "template: x:1: unexpected \"|\" in command"},
    {"{{\"a}}", "template: x:1: unterminated quoted string"},
    {"{{`a}}", "template: x:1: unterminated raw quoted string"},
    {"{{'ab'}}", "template: x:1: malformed character constant: 'ab'"},
    {"{{3x}}", "template: x:1: bad number syntax: \"3x\""},
    {"{{define 3}}{{end}}", "template: x:1: unexpected \"3\" in define clause"},
    {"{{define \"a\" 3}}{{end}}", "template: x:1: unexpected \"3\" in define clause"},
    {"{{template 3}}", "template: x:1: unexpected \"3\" in template clause"},
    {"{{range $a, $b, $c := .l}}{{end}}", "template: x:1: too many declarations in range"},
    {"{{range $a := 1 | $b := 2}}{{end}}", "template: x:1: undefined variable \"$b\""},
    {"{{$x := 1 $y}}", "template: x:1: undefined variable \"$y\""},
    {"{{.n :}}", "template: x:1: expected :="},
    {"{{/* x */ }}", "template: x:1: comment ends before closing delimiter"},
    {"{{/* x", "template: x:1: unclosed comment"},
    {"{{with $x := 1}}{{$x}}{{end}}{{$x}}", "template: x:1: undefined variable \"$x\""},
    {"{{else if 1}}", "template: x:1: unexpected {{else}}"},
    {"{{if 1}}a{{else}}b{{else}}c{{end}}", "template: x:1: expected end; found {{else}}"},
    {"{{1.2.3}}", "template: x:1: unexpected \".3\" in operand"},
    {"{{if .x}}{{end", "template: x:1: unclosed action"},
    {"{{ }}", "template: x:1: missing value for command"},
    {"{{}}", "template: x:1: missing value for command"},
    {"{{$a, $b := 1}}", "template: x:1: too many declarations in command"},
    {"{{range $a, 1}}{{end}}", "template: x:1: range can only initialize variables"},
    {"{{range .l}}{{else if 1}}{{end}}", "template: x:1: unexpected <if> in input"},
    {"a\nb{{.x\ny", "template: x:3: function \"y\" not defined"},
    {"x\n{{.x\n\n.y | 1}}", "template: x:4: non executable command in pipeline stage 2"},
    {"{{1.x}}", "template: x:1: bad number syntax: \"1.x\""},
    {"{{\"a\".x}}", "template: x:1: unexpected . after term \"\\\"a\\\"\""},
    {"{{.x\n\n", "template: x:3: unclosed action started at x:1"},
    {"{{if 1}}\n{{else}}\n{{else}}{{end}}", "template: x:3: expected end; found {{else}}"},
    {"a{{/* x\ny */}}{{.q\n\"}}", "template: x:3: unterminated quoted string in action started at x:2"},
    {"{{range $k, $v := .m}}{{$k}}{{$v}}{{end}}{{$k}}", "template: x:1: undefined variable \"$k\""},
    {"{{continue}}", "template: x:1: {{continue}} outside {{range}}"},
    {"{{define \"q\"}}{{break}}{{end}}", "template: x:1: {{break}} outside {{range}}"},
    {"{{range .l}}{{define \"r\"}}{{end}}{{end}}", "template: x:1: unexpected <define> in command"},
    {"{{if 1}}{{define \"r\"}}{{end}}{{end}}", "template: x:1: unexpected <define> in command"},
    {"{{3-}}", "template: x:1: bad number syntax: \"3-\""},
    {"{{/* a */-}}", "template: x:1: comment ends before closing delimiter"},
    {"{{ /* a */ }}", "template: x:1: unexpected \"/\" in command"},
    {"{{.a.}}", "template: x:1: unexpected <.> in operand"},
    {"{{.a..b}}", "template: x:1: unexpected <.> in operand"},
    {"{{$.}}", "template: x:1: unexpected <.> in operand"},
    {"{{$x := 1}}{{$x.}}", "template: x:1: unexpected <.> in operand"},
    {"{{.}}{{..}}", "template: x:1: unexpected <.> in operand"},
    {"{{0x_1F}} {{0b_1}} {{1__0}}", "template: x:1: illegal number syntax: \"1__0\""},
    {"{{1_}}", "template: x:1: illegal number syntax: \"1_\""},
    {"{{0x}}", "template: x:1: illegal number syntax: \"0x\""},
    {"{{.5}} {{-.5}} {{1.}} {{1e}} {{1e+}}", "template: x:1: illegal number syntax: \"1e\""},
    {"{{'\n'}} {{'\\x41'}} {{'\\u00e9'}} {{'é'}} {{''}}", "template: x:1: unterminated character constant"},
    {"{{\"\\z\"}}", "template: x:1: invalid syntax"},
    {"{{\"\\'\"}}", "template: x:1: invalid syntax"},
    {"{{range $i, $e := .l}}{{$i}}{{end}}{{$i}}", "template: x:1: undefined variable \"$i\""},
    {"{{block \"a\"}}{{end}}", "template: x:1: missing value for block clause"},
    {"{{template \"a\" | 3}}", "template: x:1: unexpected \"|\" in template clause"},
    {"{{if 1}}{{else}}{{else if 2}}{{end}}", "template: x:1: expected end; found {{else}}"},
    {"{{range .l}}{{define \"z\"}}{{break}}{{end}}{{end}}", "template: x:1: unexpected <define> in command"},
    {"{{$x := 5}}{{define \"t\"}}{{$x}}{{end}}", "template: x:1: undefined variable \"$x\""},
    {"{{template \"t\" | print}}{{define \"t\"}}{{.}}{{end}}", "template: x:1: unexpected \"|\" in template clause"},
};

// Page data has no influence on these messages, because RenderText returns before executing. It is
// passed for the case that a row parses by mistake: the template then runs, and its output or
// execution error appears in the comparison.
TEST(TmplParse, ErrorsReadLikeGo) {
  PageData data;
  // The checks are EXPECT and not ASSERT, so a mismatch is recorded and the loop goes on; one run
  // lists all rows that differ.
  for (const ParseCase& c : kParseErrors) {
    // Lasts until the end of the iteration and adds the row's template to any failure in it.
    // Without it a failure would not name its row, since all rows fail at the same source line.
    SCOPED_TRACE(c.text);
    // A string_view does not convert to std::string implicitly, and RenderText takes a
    // std::string, so the copy is spelled out.
    Rendered r = RenderText(std::string(c.text), data.value());
    // Compares the whole text, so line number, quoting and wording all count. An empty r.err means
    // that the row both parsed and ran.
    EXPECT_EQ(r.err, c.err);
    // RenderText itself supplies the empty output on a parse error, so this can fail only when a
    // row got past the parser and printed something.
    EXPECT_EQ(r.out, "");
  }
}

struct ExecCase {
  // The whole text is parsed before anything runs, so a row may call a template ahead of its
  // definition, as {{template "z"}}{{define "z"}} does.
  std::string_view text;
  // White space counts, as trimming is part of what is tested. "a  {{- 1 -}}  b" gives a1b, but "a
  // {{-1}}" gives "a -1": the minus is a trim marker only when white space follows it, and here it
  // is the sign of the number.
  std::string_view out;
  // Empty on success. An execution error adds a column, counted from zero, and the failing node.
  // In "{{.a.Foo}}" the braces take columns 0 and 1, .a starts at 2 and .Foo at 4, hence x:1:4. In
  // a longer chain the column stays at the second element: .a.CreatedAt.Format also reports 4,
  // although .Format starts at 14.
  std::string_view err;
};

constexpr ExecCase kOutputs[] = {
    {"{{.missing}}", "<no value>", ""},
    {"{{.nil}}", "<no value>", ""},
    {"{{.missing.x}}", "<no value>", ""},
    {"{{.m}}", "map[a:1 b:2]", ""},
    {"{{.l}}", "[1 x 2.5]", ""},
    {"{{.a}}", "{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET}", ""},
    {"{{.articles}}", "[{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET} {2 B  2024-12-01 00:00:00 +0000 UTC}]", ""},
    {"{{.f}}", "1.5", ""},
    {"{{1e3}}", "1000", ""},
    {"{{'a'}}", "97", ""},
    {"{{.a.CreatedAt}}", "2024-03-09 07:05:00 +0100 CET", ""},
    {"{{.a.CreatedAt.Month}}", "March", ""},
    {"{{eq .n 3}}", "true", ""},
    {"{{eq .i64 7}}", "true", ""},
    {"{{/* c */}}", "", ""},
    {"{{range $i, $e := .m}}{{$i}}={{$e}};{{end}}", "a=1;b=2;", ""},
    {"{{- /* x */ -}}", "", ""},
    {"a  {{- 1 -}}  b", "a1b", ""},
    {"a {{-1}}", "a -1", ""},
    {"{{ .n -}}", "3", ""},
    {"{{range .l}}{{continue}}{{end}}", "", ""},
    {"{{0x1p-2}}", "0.25", ""},
    {"{{1_000}}", "1000", ""},
    {"{{0o17}} {{0b101}} {{017}} {{-5}} {{+5}}", "15 5 15 -5 5", ""},
    {"{{$.n}}", "3", ""},
    {"{{$}}", "map[a:{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET} articles:[{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET} {2 B  2024-12-01 00:00:00 +0000 UTC}] b:true e:[] f:1.5 i64:7 l:[1 x 2.5] m:map[a:1 b:2] n:3 nil:<nil> s:str title:T]", ""},
    {"{{.}}", "map[a:{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET} articles:[{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET} {2 B  2024-12-01 00:00:00 +0000 UTC}] b:true e:[] f:1.5 i64:7 l:[1 x 2.5] m:map[a:1 b:2] n:3 nil:<nil> s:str title:T]", ""},
    {"{{true}}", "true", ""},
    {"{{$x := 1}}{{$x = 2}}{{$x}}", "2", ""},
    {"{{define \"a\"}}x{{end}}{{template \"a\" .n | print}}", "x", ""},
    {"{{define \"x\"}}{{end}}", "", ""},
    {"{{eq .missing 1}}", "false", ""},
    {"{{eq .missing .nil}}", "true", ""},
    {"{{index .m \"zz\"}}", "<no value>", ""},
    {"{{index .s 1}}", "116", ""},
    {"{{slice .s 1 2}}", "t", ""},
    {"{{slice .l 1}}", "[x 2.5]", ""},
    {"{{html \"<a href=\\\"x\\\">&'\"}}", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;", ""},
    {"{{js \"<a>=&'\\\"\\\\\"}}", "\\u003Ca\\u003E\\u003D\\u0026\\'\\\"\\\\", ""},
    {"{{urlquery \"a b&c/d~é\"}}", "a+b%26c%2Fd~%C3%A9", ""},
    {"{{html .missing}}", "&lt;no value&gt;", ""},
    {"{{not .missing}}", "true", ""},
    {"{{and 1 0 2}}", "0", ""},
    {"{{or 0 \"\" 3}}", "3", ""},
    {"{{1 | and 0}}", "0", ""},
    {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2", ""},
    {"{{range $i, $e := .l}}{{$i}}:{{$e}},{{end}}", "0:1,1:x,2:2.5,", ""},
    {"{{range $e := .l}}{{$e}},{{end}}", "1,x,2.5,", ""},
    {"{{range .e}}x{{else}}empty{{end}}", "empty", ""},
    {"{{with .missing}}a{{else}}b{{end}}", "b", ""},
    {"{{eq \"a\" .a.Content}}", "false", ""},
    {"{{eq 1 2 3 1}}", "true", ""},
    // Comparisons with texts written in the template.
    {"{{eq .a.Content \"<p>x</p>\"}} {{eq .a.Title \"x\" \"y\" \"A<b>\"}} {{ne .a.Title \"B\"}} {{eq .missing \"x\"}}",
     "true true true false", ""},
    {"{{range .articles}}{{.ID}}:{{.Title}}:{{.CreatedAt.Format \"02.01.2006 15:04\"}};{{end}}", "1:A<b>:09.03.2024 07:05;2:B:01.12.2024 00:00;", ""},
    {"{{range $i, $a := .articles}}{{if $i}}, {{end}}{{$a.Title}}{{end}}", "A<b>, B", ""},
    {"{{range .articles}}{{if eq .ID 2}}{{break}}{{end}}{{.ID}}{{end}}", "1", ""},
    {"{{block \"b\" .n}}[{{.}}]{{end}}", "[3]", ""},
    {"{{with .a}}{{.Title}}{{end}}", "A<b>", ""},
    {"{{if and .b (not .nil)}}yes{{end}}", "yes", ""},
    {"{{if .e}}a{{else if .n}}b{{else}}c{{end}}", "b", ""},
    {"{{\"\\x41\\u00e9\\101\\t\"}}", "AéA\t", ""},
    {"{{`raw\n`}}", "raw\n", ""},
    {"{{le 1 1}} {{gt 2 1}} {{ge \"a\" \"b\"}} {{ne 1 2}} {{lt 1.5 2.5}}", "true true false true true", ""},
    {"{{eq .a.CreatedAt.Month 3}}", "true", ""},
    {"{{len .articles}} {{len .m}} {{len \"héllo\"}}", "2 2 6", ""},
    {"{{.title}}{{- \" x\" -}}  {{.title}}", "T xT", ""},
    {"{{template \"z\"}}{{define \"z\"}}Z{{.}}{{end}}", "Z<no value>", ""},
    {"{{define \"t\"}}[{{.x}}|{{.x.y}}|{{$.x}}]{{end}}{{template \"t\"}}", "[<no value>|<no value>|<no value>]", ""},
    {"{{with $x := .n}}{{$x}}{{.}}{{end}}", "33", ""},
    {"{{range .l}}{{.}}{{else}}none{{end}}", "1x2.5", ""},
    {"{{.a.CreatedAt.Format \"2006-01-02T15:04:05Z07:00 Mon Jan\"}}", "2024-03-09T07:05:00+01:00 Sat Mar", ""},
    {"{{slice .l 1 2 3}}", "[x]", ""},
    {"{{- 3}}", "3", ""},
    {"{{3 -}}", "3", ""},
    {"{{-3 -}} x", "-3x", ""},
    {"{{ 3 }}", "3", ""},
    {"{{3}}{{- /* a */}}", "3", ""},
    {"{{/**/}}", "", ""},
    {"{{- /**/ -}}", "", ""},
    {"  {{- /* a */ -}}  b", "b", ""},
    {"{{'\"'}}", "34", ""},
    {"{{`a\"b`}}", "a\"b", ""},
    {"{{with $x := 1}}{{else}}{{$x}}{{end}}", "", ""},
    {"{{if $x := 1}}{{$x}}{{else}}{{$x}}{{end}}", "1", ""},
    {"{{define \"a\"}}{{$}}{{end}}{{template \"a\" 5}}", "5", ""},
    {"{{block \"a\" 5}}{{.}}{{end}}{{template \"a\" 6}}", "56", ""},
    {"{{if 1}}{{else if 2}}{{else if 3}}{{else}}{{end}}", "", ""},
    {"{{range $x := .l}}{{break}}{{continue}}{{end}}", "", ""},
    {"{{range .l}}{{if 1}}{{break}}{{end}}{{end}}", "", ""},
    {"{{range .l}}{{with 1}}{{continue}}{{end}}{{.}}{{end}}", "", ""},
    {"{{and 0 (index .l 99)}}", "0", ""},
    {"{{or 1 (index .l 99)}}", "1", ""},
    {"{{index .l}}", "[1 x 2.5]", ""},
    {"{{slice .l}}", "[1 x 2.5]", ""},
    {"{{html}}{{js}}{{urlquery}}", "", ""},
    {"{{html 1 2 \"a\" .nil}}", "1 2a&lt;no value&gt;", ""},
    {"{{js 1 .missing}}", "1\\u003Cno value\\u003E", ""},
    {"{{\"x\" | len}}", "1", ""},
    {"{{.l | len}}", "3", ""},
    {"{{with .a}}{{$.n}}{{.ID}}{{end}}", "31", ""},
    {"{{range .articles}}{{$.title}}{{.ID}}{{end}}", "T1T2", ""},
    {"{{template \"t\" 1 | print}}{{define \"t\"}}[{{.}}]{{end}}", "[1]", ""},
};

// Some rows differ from an error row by one detail, so the two tables should be changed together.
// {{template "t" 1 | print}} runs, while the same call without the 1 is a parse error, because a
// pipe needs a value before it. Likewise and 0 skips the bad index that and 1 evaluates and fails
// on.
TEST(TmplExec, RendersLikeGo) {
  // Expected texts depend on the fixture's values, such as n = 3, f = 1.5 and the three elements
  // of l. The rows {{$}} and {{.}} print the whole map, so even a new key in PageData changes both
  // of them.
  PageData data;
  for (const ExecCase& c : kOutputs) {
    SCOPED_TRACE(c.text);
    // The mode is left at its default, kText, so output is not escaped for HTML. The title A<b>
    // therefore comes out as it is, and only rows that call html show &lt; and &gt;.
    Rendered r = RenderText(std::string(c.text), data.value());
    // Checked before the output: when a row fails unexpectedly, this message gives the reason, and
    // the output mismatch that may follow is its result.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

// Output made before an execution error is dropped: a failed page leaves the
// Writer untouched unless a 16 KiB chunk had already gone out.
constexpr ExecCase kExecErrors[] = {
    {"{{.a.Foo}}", "", "template: x:1:4: executing \"x\" at <.a.Foo>: can't evaluate field Foo in type interface {}"},
    {"{{.nil.x}}", "", "template: x:1:6: executing \"x\" at <.nil.x>: nil pointer evaluating interface {}.x"},
    {"{{.n.x}}", "", "template: x:1:4: executing \"x\" at <.n.x>: can't evaluate field x in type interface {}"},
    {"{{template \"y\"}}", "", "template: x:1:11: executing \"x\" at <{{template \"y\"}}>: template \"y\" not defined"},
    {"{{len 3}}", "", "template: x:1:2: executing \"x\" at <len 3>: error calling len: len of type int"},
    {"{{index .l 5}}", "", "template: x:1:2: executing \"x\" at <index .l 5>: error calling index: index out of range: 5"},
    {"{{eq 1 \"a\"}}", "", "template: x:1:2: executing \"x\" at <eq 1 \"a\">: error calling eq: incompatible types for comparison"},
    {"{{(eq .a.Title \"x\" \"y\").Foo}}", "",
     "template: x:1:19: executing \"x\" at <\"y\">: can't evaluate field Foo in type bool"},
    {"{{lt true false}}", "", "template: x:1:2: executing \"x\" at <lt true false>: error calling lt: invalid type for comparison"},
    {"{{lt .f 2}}", "", "template: x:1:2: executing \"x\" at <lt .f 2>: error calling lt: incompatible types for comparison"},
    {"a\n{{.a.X}}", "", "template: x:2:4: executing \"x\" at <.a.X>: can't evaluate field X in type interface {}"},
    {"{{nil}}", "", "template: x:1:2: executing \"x\" at <nil>: nil is not a command"},
    {"{{1 2}}", "", "template: x:1:2: executing \"x\" at <1>: can't give argument to non-function 1"},
    {"{{nil | print}}", "", "template: x:1:2: executing \"x\" at <nil>: nil is not a command"},
    {"{{and}}", "", "template: x:1:2: executing \"x\" at <and>: wrong number of args for and: want at least 1 got 0"},
    {"{{.s.x}}", "", "template: x:1:4: executing \"x\" at <.s.x>: can't evaluate field x in type interface {}"},
    {"{{$x = 1}}", "", "template: x:1:7: executing \"x\" at <1>: undefined variable: $x"},
    {"{{\"abcdefghijklmn\" 1}}", "", "template: x:1:2: executing \"x\" at <\"abcdefghijklmn\">: can't give argument to non-function \"abcdefghijklmn\""},
    {"{{.n.x.y}}", "", "template: x:1:4: executing \"x\" at <.n.x.y>: can't evaluate field x in type interface {}"},
    {"{{$x := .a}}{{$x.Foo.Bar}}", "", "template: x:1:16: executing \"x\" at <$x.Foo.Bar>: can't evaluate field Foo in type main.Art"},
    {"{{(.a).Foo}}", "", "template: x:1:3: executing \"x\" at <.a>: can't evaluate field Foo in type main.Art"},
    {"{{(1).x}}", "", "template: x:1:3: executing \"x\" at <1>: can't evaluate field x in type int"},
    {"{{template \"a\" 1 2}}", "", "template: x:1:11: executing \"x\" at <{{template \"a\" 1 2}}>: template \"a\" not defined"},
    {"{{len .nil}}", "", "template: x:1:2: executing \"x\" at <len .nil>: error calling len: len of nil pointer"},
    {"{{lt .missing 1}}", "", "template: x:1:2: executing \"x\" at <lt .missing 1>: error calling lt: invalid type for comparison"},
    {"{{index .missing 1}}", "", "template: x:1:2: executing \"x\" at <index .missing 1>: error calling index: index of untyped nil"},
    {"{{index .m 1}}", "", "template: x:1:2: executing \"x\" at <index .m 1>: error calling index: value has type int; should be string"},
    {"{{index .l \"a\"}}", "", "template: x:1:2: executing \"x\" at <index .l \"a\">: error calling index: cannot index slice/array with type string"},
    {"{{slice .s 3 1}}", "", "template: x:1:2: executing \"x\" at <slice .s 3 1>: error calling slice: invalid slice index: 3 > 1"},
    {"{{slice .s 1 9}}", "", "template: x:1:2: executing \"x\" at <slice .s 1 9>: error calling slice: index out of range: 9"},
    {"{{range .s}}{{.}}{{end}}", "", "template: x:1:8: executing \"x\" at <.s>: range can't iterate over str"},
    {"{{range .a}}{{.}}{{end}}", "", "template: x:1:8: executing \"x\" at <.a>: range can't iterate over {1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET}"},
    {"{{.a.CreatedAt.Format}}", "", "template: x:1:4: executing \"x\" at <.a.CreatedAt.Format>: wrong number of args for Format: want 1 got 0"},
    {"{{.a.CreatedAt.Format 1}}", "", "template: x:1:22: executing \"x\" at <1>: expected string; found 1"},
    {"{{.a.CreatedAt.Year 1}}", "", "template: x:1:4: executing \"x\" at <.a.CreatedAt.Year>: wrong number of args for Year: want 0 got 1"},
    {"{{.a.Title 1}}", "", "template: x:1:4: executing \"x\" at <.a.Title>: Title has arguments but cannot be invoked as function"},
    {"{{.m.a 1}}", "", "template: x:1:4: executing \"x\" at <.m.a>: a is not a method but has arguments"},
    {"{{define \"t\"}}{{.a.ID}}{{.a.ID.X}}{{end}}{{template \"t\" .}}", "", "template: x:1:27: executing \"t\" at <.a.ID.X>: can't evaluate field X in type int64"},
    {"{{range .articles}}{{.Foo}}{{end}}", "", "template: x:1:21: executing \"x\" at <.Foo>: can't evaluate field Foo in type main.Art"},
    {"{{slice .s 1 2 3}}", "", "template: x:1:2: executing \"x\" at <slice .s 1 2 3>: error calling slice: cannot 3-index slice a string"},
    {"{{index .l -1}}", "", "template: x:1:2: executing \"x\" at <index .l -1>: error calling index: index out of range: -1"},
    {"{{and 1 (index .l 99)}}", "", "template: x:1:9: executing \"x\" at <index .l 99>: error calling index: index out of range: 99"},
    {"{{not 1 2}}", "", "template: x:1:2: executing \"x\" at <not>: wrong number of args for not: want 1 got 2"},
    {"{{eq}}", "", "template: x:1:2: executing \"x\" at <eq>: wrong number of args for eq: want at least 1 got 0"},
    {"{{eq 1}}", "", "template: x:1:2: executing \"x\" at <eq 1>: error calling eq: missing argument for comparison"},
    {"{{ne 1}}", "", "template: x:1:2: executing \"x\" at <ne>: wrong number of args for ne: want 2 got 1"},
    {"{{lt 1}}", "", "template: x:1:2: executing \"x\" at <lt>: wrong number of args for lt: want 2 got 1"},
    {"{{index}}", "", "template: x:1:2: executing \"x\" at <index>: wrong number of args for index: want at least 1 got 0"},
    {"{{len}}", "", "template: x:1:2: executing \"x\" at <len>: wrong number of args for len: want 1 got 0"},
    {"{{call .n}}", "", "template: x:1:2: executing \"x\" at <call .n>: error calling call: non-function of type int"},
    {"{{.n 1}}", "", "template: x:1:2: executing \"x\" at <.n>: n is not a method but has arguments"},
    {"{{$ 1}}", "", "template: x:1:2: executing \"x\" at <$>: can't give argument to non-function $"},
    {"{{. 1}}", "", "template: x:1:2: executing \"x\" at <.>: can't give argument to non-function ."},
    {"{{true 1}}", "", "template: x:1:2: executing \"x\" at <true>: can't give argument to non-function true"},
    {"{{\"a\" \"b\"}}", "", "template: x:1:2: executing \"x\" at <\"a\">: can't give argument to non-function \"a\""},
    {"{{(1) 2}}", "", "template: x:1:2: executing \"x\" at <(1) 2>: can't give argument to non-function 1"},
    {"{{1 | $}}", "", "template: x:1:6: executing \"x\" at <$>: can't give argument to non-function $"},
    {"{{1 | .n}}", "", "template: x:1:6: executing \"x\" at <.n>: n is not a method but has arguments"},
    {"{{1 | .m.a}}", "", "template: x:1:8: executing \"x\" at <.m.a>: a is not a method but has arguments"},
};

TEST(TmplExec, ErrorsReadLikeGo) {
  // The fixture's types show up in the messages. main.Art is the kName of the record's
  // RecordTraits, not its C++ name, and .a.ID is reported as int64, whereas a literal such as (1)
  // is int. Changing either in the fixture changes these rows.
  PageData data;
  for (const ExecCase& c : kExecErrors) {
    SCOPED_TRACE(c.text);
    Rendered r = RenderText(std::string(c.text), data.value());
    // A parse error would land in the same string, but it lacks the column and the word executing,
    // so it cannot match a row of this table.
    EXPECT_EQ(r.err, c.err);
    // Two rows print before they fail: "a\n{{.a.X}}" has already passed its first line, and
    // template "t" has written the 1 of .a.ID before .a.ID.X stops it. Both still expect an empty
    // output.
    EXPECT_EQ(r.out, c.out);
  }
}

// {{else with}} came with Go 1.23.
TEST(TmplExec, ElseWithChains) {
  // The chains need values that count as false in different ways: .missing has no key and .e is an
  // empty list. The text .title is not empty, so it counts as true.
  PageData data;
  const ExecCase cases[] = {
      {"{{with 0}}a{{else with 2}}{{.}}{{end}}", "2", ""},
      {"{{with .missing}}a{{else with .e}}b{{else with .title}}{{.}}{{else}}c{{end}}", "T", ""},
      {"{{with 0}}a{{else with \"\"}}b{{else}}c{{end}}", "c", ""},
      {"{{if 0}}a{{else with 3}}{{.}}{{end}}", "", "template: x:1: unexpected <with> in input"},
  };
  // In the second row .missing and .e are both skipped, then .title is taken and becomes the dot,
  // which prints T. One {{end}} closes the whole chain, however many {{else with}} parts it has.
  for (const ExecCase& c : cases) {
    SCOPED_TRACE(c.text);
    Rendered r = RenderText(std::string(c.text), data.value());
    // The last row expects a parse error, since {{if}} does not accept {{else with}}. It fits this
    // loop because RenderText returns both kinds of error in err.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace tmpl_test
