/*
 * Checks how print, println and printf format values when called from a template, and how their
 * results pass on through pipelines. Each row goes through RenderText with the shared page data,
 * so arguments arrive as template values: literals, fields of a record, lists, maps and times.
 * Output and error are then compared in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fixture.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

// Expected texts were checked against Go's fmt through text/template, but
// for the last rows, which follow fmt's rules for time.UTC and for a value
// reported under a bad verb (no String method is called then).
struct PrintCase {
  // A piped value becomes the last argument, after those written in the call: "a" | printf "%s-%s"
  // "b" gives b-a.
  std::string_view text;
  // Line breaks and padding count: println ends its line even without arguments, so {{println}}
  // expects "\n" where {{print}} expects nothing.
  std::string_view out;
  // Stays empty for a wrong verb or a missing argument, since printf reports those inside its
  // output, as in "1 %!s(MISSING)". It is filled when the call itself fails, for example when the
  // format is the number 1.
  std::string_view err;
};

constexpr PrintCase kPrintCases[] = {
    {"{{printf \"%T %T %T %T\" 1 1.0 1e3 0x10}}", "int float64 float64 int", ""},
    {"{{printf \"%d\" .a.CreatedAt.Month}}", "3", ""},
    {"{{print nil}}", "<nil>", ""},
    {"{{print \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" | printf \"%d\" | len | len}}", "", "template: x:1:67: executing \"x\" at <len>: error calling len: len of type int"},
    {"{{print \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" 1 | len}}", "35", ""},
    {"{{printf \"%v|%s|%d\" .missing .missing .missing}}", "<nil>|%!s(<nil>)|%!d(<nil>)", ""},
    {"{{printf \"%d %s\" 1}}", "1 %!s(MISSING)", ""},
    {"{{printf \"%d\" 1 2 \"a\"}}", "1%!(EXTRA int=2, string=a)", ""},
    {"{{printf \"%z\" 1}}", "%!z(int=1)", ""},
    {"{{printf \"%\"}}", "%!(NOVERB)", ""},
    {"{{printf \"%5s|%-5s|%05d|%x|%X|%q|%c|%U|%o|%b|%#x|%+d|% d\" \"ab\" \"ab\" -42 255 \"hi\" \"a\\\"\" 65 65 8 5 255 5 5}}", "   ab|ab   |-0042|ff|6869|\"a\\\"\"|A|U+0041|10|101|0xff|+5| 5", ""},
    {"{{printf \"%.2s|%5.1f|%t|%v|%d\" \"héllo\" 3.14159 true .l .l}}", "hé|  3.1|true|[1 x 2.5]|[1 %!d(string=x) %!d(float64=2.5)]", ""},
    {"{{printf \"%s|%v\" .a .a}}", "{%!s(int64=1) A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET}|{1 A<b> <p>x</p> 2024-03-09 07:05:00 +0100 CET}", ""},
    {"{{printf \"%+v\" .a}}", "{ID:1 Title:A<b> Content:<p>x</p> CreatedAt:2024-03-09 07:05:00 +0100 CET}", ""},
    {"{{printf \"%v %s %q %x\" .a.CreatedAt.Month .a.CreatedAt.Month .a.CreatedAt.Month .a.CreatedAt.Month}}", "March March \"March\" 4d61726368", ""},
    {"{{printf \"%s\" .nil}}", "%!s(<nil>)", ""},
    {"{{print 1 2 \"a\" \"b\" 3 .a.Content 4}}", "1 2ab3<p>x</p>4", ""},
    {"{{println 1 \"a\" 2}}", "1 a 2\n", ""},
    {"{{printf \"%05s|%.0f|%.1e|%6.2f%%\" \"ab\" 2.5 12345.678 3.14159}}", "000ab|2|1.2e+04|  3.14%", ""},
    {"{{printf \"%q %x % x %#q\" 65 \"hi\" \"hi\" \"a\"}}", "'A' 6869 68 69 `a`", ""},
    {"{{printf \"%s\" .m}}", "map[a:%!s(int=1) b:%!s(int=2)]", ""},
    {"{{printf \"%d\" .m}}", "map[%!d(string=a):1 %!d(string=b):2]", ""},
    {"{{printf \"%v\" .e}}", "[]", ""},
    {"{{printf \"%t\" 1}}", "%!t(int=1)", ""},
    {"{{printf \"%s\" 1.5}}", "%!s(float64=1.5)", ""},
    {"{{printf \"%d\" true}}", "%!d(bool=true)", ""},
    {"{{printf \"%.3d|%8.3d|%-8d|%x\" 7 7 7 -255}}", "007|     007|7       |-ff", ""},
    {"{{printf \"%v\" .a.CreatedAt}}", "2024-03-09 07:05:00 +0100 CET", ""},
    {"{{printf \"%10.4v|\" \"abcdefgh\"}}", "      abcd|", ""},
    // A text's prefix, the format the site's templates use most.
    {"{{printf \"%.3s\" \"čćžšđ\"}}|{{printf \"%.5s\" \"abc\"}}|{{printf \"%.0s\" \"abc\"}}|{{printf \"%.s\" \"abc\"}}", "čćž|abc||", ""},
    {"{{printf \"%s\" .a.Content}}|{{printf \"%.2s\" .missing}}|{{printf \"%.2s\" 12}}", "<p>x</p>|%!s(<nil>)|%!s(int=12)", ""},
    {"{{printf 1}}", "", "template: x:1:9: executing \"x\" at <1>: expected string; found 1"},
    {"{{.a.CreatedAt.Unix}} {{.a.CreatedAt.Day}} {{printf \"%T\" .a.CreatedAt.Unix}}", "1709964300 9 int64", ""},
    {"{{(printf \"%d-%s\" 1 \"x\") | len}}", "3", ""},
    {"{{printf \"%v\" (index .articles 1).Title}}", "B", ""},
    {"{{index .articles 1 | printf \"%v\"}}", "{2 B  2024-12-01 00:00:00 +0000 UTC}", ""},
    {"{{printf \"%6.2f|%-6.1f|%+.3e|%g|%G\" 3.14159 2.5 12345.6789 0.000012 1e-7}}", "  3.14|2.5   |+1.235e+04|1.2e-05|1E-07", ""},
    {"{{printf \"%x %X %o %b %c\" 255 255 8 5 0x1F600}}", "ff FF 10 101 😀", ""},
    {"{{printf \"%08.3f|%+d|%x\" -3.5 0 \"héllo\"}}", "-003.500|+0|68c3a96c6c6f", ""},
    {"{{print .f 2.0 1e21 1e-7 100000.0 1234567.0}}", "1.5 2 1e+21 1e-07 100000 1.234567e+06", ""},
    {"{{printf \"%v %v\" 1e6 123456.0}}", "1e+06 123456", ""},
    {"{{printf \"%d\" .f}}", "%!d(float64=1.5)", ""},
    {"{{printf \"%s\" nil}}", "%!s(<nil>)", ""},
    {"{{printf \"%v\" nil}}", "<nil>", ""},
    {"{{printf \"%.1f%%\" 99.45}}", "99.5%", ""},
    {"{{\"a\" | printf \"%s-%s\" \"b\"}}", "b-a", ""},
    {"{{printf \"%s\" | printf \"%s\"}}", "%!s(MISSING)", ""},
    {"{{print}}", "", ""},
    {"{{println}}", "\n", ""},
    {"{{1 | (printf \"%d\")}}", "", "template: x:1:2: executing \"x\" at <1>: can't give argument to non-function printf \"%d\""},
    {"{{.a.Title | printf \"%q\"}}", "\"A<b>\"", ""},
    // Go syntax of times: time.UTC for UTC, else the zone by name.
    {"{{printf \"%#v\" (index .articles 1).CreatedAt}}", "time.Date(2024, time.December, 1, 0, 0, 0, 0, time.UTC)", ""},
    {"{{printf \"%#v\" .a.CreatedAt}}", "time.Date(2024, time.March, 9, 7, 5, 0, 0, time.Location(\"CET\"))", ""},
    // A bad verb shows a time.Weekday or time.Month by number (no String
    // while reporting it); an extra argument by name.
    {"{{printf \"%!|%z|%\u00e9\" .a.CreatedAt.Weekday .a.CreatedAt.Month .a.CreatedAt.Weekday}}",
     "%!!(time.Weekday=6)|%!z(time.Month=3)|%!\u00e9(time.Weekday=6)", ""},
    {"{{printf \"\" .a.CreatedAt.Weekday}}", "%!(EXTRA time.Weekday=Saturday)", ""},
};

TEST(TmplPrintf, FormatsLikeGo) {
  // The Unix row follows from the fixture: MarchNinth stores 06:05 UTC with an offset of 3600
  // seconds, so it prints as 07:05 CET, while Unix ignores the offset and gives 1709964300.
  PageData data;
  for (const PrintCase& c : kPrintCases) {
    SCOPED_TRACE(c.text);
    Rendered r = RenderText(std::string(c.text), data.value());
    // In the row ending in len | len, the first len turns the text into an int, and the second
    // fails on it at column 67, where it starts.
    EXPECT_EQ(r.err, c.err);
    // Text mode keeps the quotes and angle brackets that printf produces, so the expected texts
    // need no HTML escapes.
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace tmpl_test
