// The template engine against Go's html/template: the differential cases of
// conformance/cases.txt (what they are and how they are written is at its
// top), rendered with the page data below, and a few cases with data of
// their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conformance_cases.h"
#include "date/date.h"
#include "fixture.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

using namespace std::string_view_literals;
using tmpl::Value;
using tmpl::detail::TypeTag;

// The expected texts can name a value's type, as %!s(int=    1) does further down, so integers are
// built here with the kInt tag spelled out.
Value Int(int64_t i) { return tmpl::detail::TypedInt(i, TypeTag::kInt); }

// The page data of every case; V is the case's own text.
class ConformanceData final {
 public:
  // Leaf lists and maps are filled first and wrapped into a Value afterwards, so each Value is
  // made from finished contents. map_ comes last because it is built from all the others.
  explicit ConformanceData(std::string_view v) : v_(v) {
    list_ = {Value::String("a"), Value::String("<b>"), Value::String("c")};
    // Out of order on purpose, like the keys of m_ below: output that follows the list can be told
    // from output that was sorted.
    ints_ = {Int(3), Int(1), Int(2)};
    inner0_ = {Int(1), Int(2)};
    inner1_ = {Int(3)};
    nested_ = {Value::List(inner0_), Value::List(inner1_)};
    m_.Set("b", Int(2));
    m_.Set("a", Int(1));
    m_.Set("c", Value::String("<x>"));
    in_.Set("k", Value::String("v"));
    in_.Set("n", Int(5));
    mm_.Set("in", Value::OfMap(in_));
    // The offset is in nanoseconds, which makes this 2024-12-01 00:00:00.123456789 UTC. It has to
    // be set before arts_, whose second element takes its value.
    tm2_ = date::Add(date::UtcDate(2024, 12, 1), 123456789);
    arts_ = {{1, "A<b>\"q\"", "<p>x</p>", MarchNinth()}, {2, "B", "", tm2_}};
    tm_ = MarchNinth();
    // One single-character string for each ASCII code from 0 to 127. The count-and-character
    // constructor is what keeps code 0 as a string of length one.
    for (int c = 0; c < 128; ++c) char_texts_.emplace_back(1, static_cast<char>(c));
    for (std::string_view s : {"\u0080", "\u00ad", "\u061c", "\u2028", "\u2029", "\ufeff", "\ufffd", "\U0001F600"}) {
      char_texts_.emplace_back(s);
    }
    // A separate loop, run once char_texts_ has its final 136 entries. Growing that vector moves
    // its strings, which would break a Value that refers to a string's bytes.
    for (const std::string& s : char_texts_) chars_.push_back(Value::String(s));
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Edges of float printing: NaN, both infinities, the smallest and largest doubles, negative
    // zero, and a sum that needs 17 digits. The pairs 1e20 and 1e21, and 1e-6 and 1e-7, lie on
    // either side of the points where JSON output changes to exponent form.
    for (double f : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 5e-324, 1.7976931348623157e308,
                     123456789012345680.0, 0.1 + 0.2, -0.0, 1e20, 1e21, 1e-6, 1e-7, 100.0, 2.5e-5, 12345678.9}) {
      floats_.push_back(Value::Float(f));
    }
    // The last value is 2 to the 53rd, up to which a double can hold each integer exactly; the
    // first two are the ends of the int64 range.
    for (int64_t i : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{0},
                      int64_t{-1}, int64_t{1} << 53}) {
      ints64_.push_back(Int(i));
    }

    map_.Set("V", Value::String(v_));
    map_.Set("S", Value::String("str"));
    // E, Z, F0, Fa, Nil, LE, ME and Ae are the empty values of their kinds, which Go's if and with
    // take as false.
    map_.Set("E", Value::String(""));
    map_.Set("N", Int(3));
    map_.Set("Z", Int(0));
    map_.Set("Neg", Int(-4));
    map_.Set("F", Value::Float(1.5));
    map_.Set("F0", Value::Float(0.0));
    map_.Set("T", Value::Bool(true));
    map_.Set("Fa", Value::Bool(false));
    map_.Set("Nil", Value::Nil());
    map_.Set("L", Value::List(list_));
    map_.Set("LE", Value::List(empty_));
    map_.Set("LI", Value::List(ints_));
    map_.Set("LL", Value::List(nested_));
    map_.Set("M", Value::OfMap(m_));
    map_.Set("ME", Value::OfMap(me_));
    map_.Set("MM", Value::OfMap(mm_));
    // Marked as HTML, unlike the plain strings around it, so cases can tell markup that is let
    // through from text that is escaped.
    map_.Set("H", Value::Html("<b>h</b> & \"q\""));
    map_.Set("U", Value::String("javascript:alert(1)"));
    map_.Set("G", Value::String("http://g.com/?a=b&c=d"));
    map_.Set("P", Value::String("a/b c"));
    map_.Set("C", Value::String("red"));
    map_.Set("Big", Int(int64_t{1} << 40));
    map_.Set("Pi", Value::Float(3.14159));
    map_.Set("Tiny", Value::Float(1e-9));
    map_.Set("Huge", Value::Float(1.5e300));
    map_.Set("A", Value::From(arts_[0]));
    map_.Set("As", Value::From(arts_));
    map_.Set("Ae", Value::From(no_arts_));
    map_.Set("Tm", Value::Time(tm_));
    map_.Set("Tm2", Value::Time(tm2_));
    map_.Set("Chars", Value::List(chars_));
    map_.Set("Fl", Value::List(floats_));
    map_.Set("In", Value::List(ints64_));
  }
  // map_ holds Values made from the other members; a copied map_ could go on referring to the
  // members of the original object.
  ConformanceData(const ConformanceData&) = delete;
  ConformanceData& operator=(const ConformanceData&) = delete;

  // Use the result only while this object lives, as ExpectConforms does by holding its data across
  // the render.
  Value value() const { return Value::OfMap(map_); }

 private:
  std::string v_;
  std::vector<Value> list_, empty_, ints_, inner0_, inner1_, nested_, chars_, floats_, ints64_;
  std::vector<std::string> char_texts_;
  tmpl::Map m_, me_, in_, mm_;
  date::Time tm_, tm2_;
  std::vector<Art> arts_, no_arts_;
  // Declared last and therefore destroyed first, before the members its Values were made from.
  tmpl::Map map_;
};

// conformance/cases.txt, read once; its path comes from the build.
const ConformanceCases& Cases() {
  // Read on the first call and shared by all tests. A failed read is kept in the error field, so
  // users check that field before they loop over the cases.
  static const ConformanceCases cases = ReadConformanceCases(TMPL_CONFORMANCE_CASES);
  return cases;
}

// Renders each case of `group`; an error compares by its text alone (Go
// would have streamed the output before the error, this engine discards it).
void ExpectConforms(std::string_view group) {
  const ConformanceCases& file = Cases();
  ASSERT_EQ(file.error, "");
  int seen = 0;
  for (const ConformanceCase& c : file.cases) {
    if (c.group != group) continue;
    ++seen;
    // Built anew for each case, because V differs and no case should see what an earlier render
    // left behind.
    ConformanceData data(c.v);
    std::string got;
    auto [set, err] = tmpl::Set::Parse(c.files);
    if (err) {
      // Parse and execution errors get the same ERR prefix, so the wanted text of a case can hold
      // either output or an error in one field.
      got = "ERR " + err.Text();
    } else {
      auto [out, exec_err] = set.ExecuteToString(c.exec, data.value());
      got = exec_err ? "ERR " + exec_err.Text() : out;
    }
    // The message calls front(), so a case needs at least one file. EXPECT rather than ASSERT lets
    // the remaining cases of the group run after a mismatch.
    EXPECT_EQ(got, c.want) << c.group << "/" << c.name << " (cases.txt:" << c.line << "): " << c.files.front().second;
  }
  // Without this check a misspelled group, or one with no cases in the file, would pass without
  // comparing anything.
  EXPECT_GT(seen, 0) << group;
}

// The argument must equal the group's name in the case file exactly. A new group needs a test here
// and an entry in kGroups below.
TEST(Conformance, Contexts) { ExpectConforms("context"); }
TEST(Conformance, Language) { ExpectConforms("lang"); }
TEST(Conformance, ParseErrors) { ExpectConforms("parse"); }
TEST(Conformance, ExecErrors) { ExpectConforms("exec"); }
TEST(Conformance, Escaping) { ExpectConforms("escape"); }
TEST(Conformance, TemplateSets) { ExpectConforms("set"); }
TEST(Conformance, SitePages) { ExpectConforms("site"); }
TEST(Conformance, TimeLayouts) { ExpectConforms("layout"); }
TEST(Conformance, AttributesAndElements) { ExpectConforms("attr"); }
TEST(Conformance, EveryCharacter) { ExpectConforms("chars"); }
TEST(Conformance, Numbers) { ExpectConforms("numbers"); }
TEST(Conformance, LaterGoReleases) { ExpectConforms("current"); }

// A case of a group that no test above runs would never run at all.
TEST(Conformance, EveryCaseHasAGroupThatRuns) {
  // Repeats by hand the names passed to ExpectConforms above. A name added here without its test
  // would hide the very cases this check looks for.
  constexpr std::string_view kGroups[] = {"context", "lang", "parse", "exec", "escape",  "set",
                                          "site",    "layout", "attr", "chars", "numbers", "current"};
  const ConformanceCases& file = Cases();
  ASSERT_EQ(file.error, "");
  for (const ConformanceCase& c : file.cases) {
    bool known = false;
    for (std::string_view g : kGroups) known = known || c.group == g;
    EXPECT_TRUE(known) << c.group << "/" << c.name << " (cases.txt:" << c.line << "): no test runs group " << c.group;
  }
}

// A nil inside a list: printed bare by printf, whatever the verb and width.
TEST(Conformance, NilInsideList) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // With %5s the integer 1 has the wrong type and prints as an error padded to width 5, x is
  // right-aligned to 5, and nil gets neither. The angle brackets and quotes are then HTML-escaped.
  const Row rows[] = {
      {"{{printf \"%d|%5s|%-4v|\" .LN .LN .LN}}"sv, "[1 &lt;nil&gt; %!d(string=x)]|[%!s(int=    1) &lt;nil&gt;     x]|[1    &lt;nil&gt; x   ]|"sv},
      {"{{printf \"%#v\" .LN}}"sv, "[]interface {}{1, interface {}(nil), &#34;x&#34;}"sv},
  };
  const std::vector<Value> with_nil = {Int(1), Value::Nil(), Value::String("x")};
  tmpl::Map data;
  data.Set("LN", Value::List(with_nil));
  for (const Row& r : rows) {
    auto [set, err] = tmpl::Set::Parse({{"x", std::string(r.text)}});
    ASSERT_FALSE(err) << err.Text();
    auto [out, exec_err] = set.ExecuteToString("x", Value::OfMap(data));
    EXPECT_EQ(exec_err ? "ERR " + exec_err.Text() : out, r.want) << r.text;
  }
}

// Times beyond the years 1677-2262 that nanoseconds since 1970 in an int64
// cover: Go's zero time, year 3000 and one before year one.
TEST(Conformance, TimesOutsideTheNanosecondRange) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // UnixNano wraps modulo 2 to the 64th, as Go's does. Year 3000 is 32503680000 seconds; times 10
  // to the 9th, less twice 2 to the 64th, that gives -4389808147419103232. The zero time wraps the
  // other way, by three times 2 to the 64th.
  const Row rows[] = {
      {"{{.Zero}}|{{.Zero.Unix}}|{{.Zero.UnixNano}}|{{.Zero.IsZero}}|{{.Zero.Weekday}}|{{.Zero.YearDay}}"sv,
       "0001-01-01 00:00:00 &#43;0000 UTC|-62135596800|-6795364578871345152|true|Monday|1"sv},
      {"{{.Far.Unix}}|{{.Far.UnixNano}}|{{.Far.Weekday}}|{{.Far.IsZero}}|{{.Far.Truncate 86400000000000}}"sv,
       "32503680000|-4389808147419103232|Wednesday|false|3000-01-01 00:00:00 &#43;0000 UTC"sv},
      {"{{.Early.Unix}}|{{.Early.Nanosecond}}|{{.Early.Round 1000000000}}|{{.Early.IsZero}}"sv,
       "-62135596801|500000000|0001-01-01 00:00:00 &#43;0000 UTC|false"sv},
  };
  const date::Time zero = date::UtcDate(1, 1, 1);
  const date::Time far = date::UtcDate(3000, 1, 1);
  // Half a second before the zero time. Unix seconds round down, giving -62135596801 with
  // 500000000 nanoseconds left over, and Round to a second goes up to the zero time again.
  const date::Time early = date::Add(zero, -500'000'000);
  tmpl::Map data;
  data.Set("Zero", Value::Time(zero));
  data.Set("Far", Value::Time(far));
  data.Set("Early", Value::Time(early));
  for (const Row& r : rows) {
    auto [set, err] = tmpl::Set::Parse({{"x", std::string(r.text)}});
    ASSERT_FALSE(err) << err.Text();
    auto [out, exec_err] = set.ExecuteToString("x", Value::OfMap(data));
    EXPECT_EQ(exec_err ? "ERR " + exec_err.Text() : out, r.want) << r.text;
  }
}

// Nil data is no value: fields of it give nothing rather than an error.
// A {{template}} call without an argument gets nil data too.
TEST(Conformance, NilData) {
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // Printing a missing field gives nothing, but passing it to a function hands over a nil: print
  // shows it, while len and index fail.
  const Row rows[] = {
      {"{{.x}}"sv, ""sv},
      {"{{.x.y}}|{{$.x}}"sv, "|"sv},
      {"{{with .x}}a{{else}}b{{end}}"sv, "b"sv},
      {"{{print .x}}"sv, "&lt;nil&gt;"sv},
      {"{{len .x}}"sv, "ERR template: x:1:2: executing \"x\" at <len .x>: error calling len: reflect: call of reflect.Value.Type on zero Value"sv},
      {"{{index .x 1}}"sv, "ERR template: x:1:2: executing \"x\" at <index .x 1>: error calling index: index of untyped nil"sv},
      {"{{range .x}}a{{end}}{{if .x}}b{{end}}"sv, ""sv},
      // {{template}} without an argument runs the template on nil data.
      {"{{define \"t\"}}[{{.x}}]{{end}}{{template \"t\"}}"sv, "[]"sv},
      {"{{define \"t\"}}[{{.x.y}}|{{$.x}}|{{with .}}a{{else}}b{{end}}]{{end}}{{template \"t\"}}"sv, "[||b]"sv},
  };
  for (const Row& r : rows) {
    // The template's name is part of the wanted error texts (template: x:1:2), so it must stay x.
    // Parsing has to succeed in each row, since the errors expected here arise during execution.
    auto [set, err] = tmpl::Set::Parse({{"x", std::string(r.text)}});
    ASSERT_FALSE(err) << err.Text();
    auto [out, exec_err] = set.ExecuteToString("x", Value::Nil());
    EXPECT_EQ(exec_err ? "ERR " + exec_err.Text() : out, r.want) << r.text;
  }
}

}  // namespace
}  // namespace tmpl_test
