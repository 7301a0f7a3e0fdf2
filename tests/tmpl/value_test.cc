/*
 * Each test renders a short template with RenderText and compares the output or the error text
 * exactly, pinning down how C++ values look to a template. The record types reach the renderer
 * through their RecordTraits specializations, which supply a printed type name and the list of
 * fields. Values made with Value::From or Value::String refer to their source objects, so every
 * test keeps those objects in locals that outlive the rendering. Text mode applies where no mode
 * is passed, and the HTML tests ask for theirs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

// Two record types that share a field name at different positions, to show
// that a per-node field cache never mixes them up.
struct Left {
  // Name comes first here and second in Right, with N the other way round. A field position
  // remembered from a Left and reused on a Right would therefore read the wrong member.
  std::string Name;
  int64_t N = 0;
};
struct Right {
  int64_t N = 0;
  std::string Name;
  std::vector<std::string> Tags;
  Left Inner;
};
// A record whose fields have the names of time methods.
struct Clock {
  std::string Format;
  int64_t Hour = 0;
};

}  // namespace
}  // namespace tmpl_test

// A specialization has to stand in a namespace that encloses tmpl, so the test namespaces are
// closed before these and reopened after them. It must also come before the first use that would
// instantiate the traits for the type.
template <>
struct tmpl::RecordTraits<tmpl_test::Clock> {
  static constexpr std::string_view kName = "pkg.Clock";
  static void Describe(tmpl::RecordBuilder<tmpl_test::Clock>& b) {
    b.Field("Format", &tmpl_test::Clock::Format);
    b.Field("Hour", &tmpl_test::Clock::Hour);
  }
};

template <>
struct tmpl::RecordTraits<tmpl_test::Left> {
  static constexpr std::string_view kName = "pkg.Left";
  static void Describe(tmpl::RecordBuilder<tmpl_test::Left>& b) {
    b.Field("Name", &tmpl_test::Left::Name);
    b.Field("N", &tmpl_test::Left::N);
  }
};

template <>
struct tmpl::RecordTraits<tmpl_test::Right> {
  static constexpr std::string_view kName = "pkg.Right";
  // Printing a whole record shows the fields in this order and without names: {2 right [a b]
  // {inner 3}}. Inner is a registered record too, which lets .Inner.Name resolve through the Left
  // traits.
  static void Describe(tmpl::RecordBuilder<tmpl_test::Right>& b) {
    b.Field("N", &tmpl_test::Right::N);
    b.Field("Name", &tmpl_test::Right::Name);
    b.Field("Tags", &tmpl_test::Right::Tags);
    b.Field("Inner", &tmpl_test::Right::Inner);
  }
};

namespace tmpl_test {
namespace {

TEST(TmplValue, FieldCacheTellsRecordTypesApart) {
  Left l{"left", 1};
  Right r{2, "right", {"a", "b"}, {"inner", 3}};
  // The third item returns to the first type after the same .Name and .N nodes have met a Right,
  // so a cache that is filled once, or is not checked again on a change of type, shows up in the
  // output.
  std::vector<tmpl::Value> items = {tmpl::Value::From(l), tmpl::Value::From(r), tmpl::Value::From(l)};
  Rendered out = RenderText("{{range .}}{{.Name}}={{.N}};{{end}}", tmpl::Value::From(items));
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, "left=1;right=2;left=1;");
  EXPECT_EQ(RenderText("{{.Inner.Name}} {{range .Tags}}<{{.}}>{{end}} {{len .Tags}}", tmpl::Value::From(r)).out,
            "inner <a><b> 2");
  EXPECT_EQ(RenderText("{{.}}", tmpl::Value::From(r)).out, "{2 right [a b] {inner 3}}");
}

TEST(TmplValue, MissingFieldNamesTheRegisteredType) {
  // The error names the type on which the lookup failed, pkg.Left, and not the outer record.
  // Column 8 counts from zero and is where .Nope begins, after the two braces and the six
  // characters of .Inner.
  Right r;
  EXPECT_EQ(RenderText("{{.Inner.Nope}}", tmpl::Value::From(r)).err,
            "template: x:1:8: executing \"x\" at <.Inner.Nope>: can't evaluate field Nope in type pkg.Left");
  // One default record is enough to make the range body run; with an empty vector the body would
  // be skipped and no error would arise.
  std::vector<Right> rs(1);
  EXPECT_EQ(RenderText("{{range .}}{{.Title}}{{end}}", tmpl::Value::From(rs)).err,
            "template: x:1:13: executing \"x\" at <.Title>: can't evaluate field Title in type pkg.Right");
  EXPECT_EQ(RenderText("{{printf \"%T\" .}}", tmpl::Value::From(rs)).out, "[]pkg.Right");
}

TEST(TmplValue, TimeMethods) {
  PageData data;
  struct Case {
    std::string_view text;
    std::string_view out;
  };
  // Round and Truncate take nanoseconds and count in absolute time, not local time. Truncating
  // 07:05 +0100 to 86400000000000 ns, which is 24 hours, goes from 06:05 UTC back to 00:00 UTC and
  // so prints 01:00 +0100. YearDay is 31 + 29 + 9 = 69, as 2024 is a leap year.
  const Case cases[] = {
      {"{{.a.CreatedAt}}", "2024-03-09 07:05:00 +0100 CET"},
      {"{{.a.CreatedAt.Format \"02.01.2006. 15:04:05\"}}", "09.03.2024. 07:05:00"},
      {"{{.a.CreatedAt.Year}}-{{.a.CreatedAt.Month}}-{{.a.CreatedAt.Day}}", "2024-March-9"},
      {"{{.a.CreatedAt.Hour}}:{{.a.CreatedAt.Minute}}:{{.a.CreatedAt.Second}}", "7:5:0"},
      {"{{.a.CreatedAt.Unix}}", "1709964300"},
      {"{{printf \"%d %v %02d\" .a.CreatedAt.Month .a.CreatedAt.Month .a.CreatedAt.Month}}", "3 March 03"},
      {"{{if eq .a.CreatedAt.Month 3}}march{{end}}", "march"},
      {"{{with .a.CreatedAt}}{{.Format \"Jan 2\"}}{{end}}", "Mar 9"},
      {"{{\"2006\" | .a.CreatedAt.Format}}", "2024"},
      {"{{index .articles 1 | printf \"%v\"}}", "{2 B  2024-12-01 00:00:00 +0000 UTC}"},
      {"{{.a.CreatedAt.Weekday}} {{.a.CreatedAt.YearDay}} {{.a.CreatedAt.Nanosecond}}", "Saturday 69 0"},
      {"{{printf \"%d %v %s %T\" .a.CreatedAt.Weekday .a.CreatedAt.Weekday .a.CreatedAt.Weekday .a.CreatedAt.Weekday}}",
       "6 Saturday Saturday time.Weekday"},
      {"{{.a.CreatedAt.UTC}}|{{.a.CreatedAt.UTC.Hour}}|{{.a.CreatedAt.String}}",
       "2024-03-09 06:05:00 +0000 UTC|6|2024-03-09 07:05:00 +0100 CET"},
      {"{{.a.CreatedAt.UnixNano}} {{.a.CreatedAt.IsZero}}", "1709964300000000000 false"},
      {"{{.a.CreatedAt.UnixMilli}} {{.a.CreatedAt.UnixMicro}}", "1709964300000 1709964300000000"},
      {"{{.a.CreatedAt.Weekday.String}} {{.a.CreatedAt.Month.String}} {{with .a.CreatedAt.Month}}{{.String}}{{end}}",
       "Saturday March March"},
      {"{{printf \"%T %T %T\" .a.CreatedAt.Weekday.String .a.CreatedAt.UnixMilli .a.CreatedAt.UnixMicro}}",
       "string int64 int64"},
      {"{{.a.CreatedAt.Round 3600000000000}}|{{.a.CreatedAt.Truncate 86400000000000}}",
       "2024-03-09 07:00:00 +0100 CET|2024-03-09 01:00:00 +0100 CET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Rendered r = RenderText(std::string(c.text), data.value());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
  // Here `out` holds only the end of the error, since the loop below adds the common start.
  const Case errors[] = {
      {"{{.a.CreatedAt.Weekdays}}", "<.a.CreatedAt.Weekdays>: can't evaluate field Weekdays in type time.Time"},
      {"{{.a.CreatedAt.Month.Name}}", "<.a.CreatedAt.Month.Name>: can't evaluate field Name in type time.Month"},
      {"{{.a.CreatedAt.Weekday.String 1}}",
       "<.a.CreatedAt.Weekday.String>: wrong number of args for String: want 0 got 1"},
      {"{{.a.CreatedAt.Weekday.String.X}}",
       "<.a.CreatedAt.Weekday.String.X>: can't evaluate field X in type string"},
      {"{{.a.CreatedAt.UnixMilli.X}}", "<.a.CreatedAt.UnixMilli.X>: can't evaluate field X in type int64"},
      {"{{.a.ID.String}}", "<.a.ID.String>: can't evaluate field String in type int64"},
  };
  // The column is 4 in every case because it marks the second link of the chain, right after .a,
  // even when a later link is the one that fails.
  for (const Case& c : errors) {
    EXPECT_EQ(RenderText(std::string(c.text), data.value()).err,
              "template: x:1:4: executing \"x\" at " + std::string(c.out));
  }
}

// One node meets times, records with fields of the methods' names, maps
// and other values in turn: each gets its own method, field or failure,
// and two times in a row get their own hours.
TEST(TmplValue, MethodNodesSeeEveryReceiverInTurn) {
  // Values refer to what they hold: these outlive the renderings.
  const date::Time early = MarchNinth();
  date::Time later = MarchNinth();
  // Five hours on from 07:05 gives 12:05, so the two times differ in .Hour and a result kept from
  // the previous time would show.
  later.unix_nanos += 5 * date::kHour;
  const Clock c{"c", 23};
  const Clock d{"d", 4};
  tmpl::Map m;
  m.Set("Hour", tmpl::Value::String("m"));
  m.Set("Format", tmpl::Value::String("mf"));
  const std::vector<tmpl::Value> items = {tmpl::Value::From(early), tmpl::Value::From(c), tmpl::Value::From(later),
                                          tmpl::Value::OfMap(m),    tmpl::Value::From(early), tmpl::Value::From(d),
                                          tmpl::Value::From(later)};
  // Times give 7 and 12, the records their own 23 and 4, and the map its entry "m". The order
  // makes the node switch between kinds, with the last item a time right after a record.
  EXPECT_EQ(RenderText("{{range .}}{{.Hour}};{{end}}", tmpl::Value::From(items)).out, "7;23;12;m;7;4;12;");
  // The first item is a time, whose Format is a method that needs a layout, so rendering stops
  // there although the records and the map would each have supplied a plain value.
  EXPECT_EQ(RenderText("{{range .}}{{.Hour}}{{with .Format}}-{{.}}{{end}};{{end}}", tmpl::Value::From(items)).err,
            "template: x:1:27: executing \"x\" at <.Format>: wrong number of args for Format: want 1 got 0");
  // The integer comes last so that the node has already served times and a record when it fails.
  // The error gives its type as interface {}, not int.
  const std::vector<tmpl::Value> mixed = {tmpl::Value::From(later), tmpl::Value::From(c), tmpl::Value::From(early),
                                          GoInt(1)};
  EXPECT_EQ(RenderText("{{range .}}{{.Hour}};{{end}}", tmpl::Value::From(mixed)).err,
            "template: x:1:13: executing \"x\" at <.Hour>: can't evaluate field Hour in type interface {}");
}

// Milliseconds and microseconds count down from 1970 like the seconds: a
// time half a second before it is -500 ms.
TEST(TmplValue, UnixMilliAndMicroBefore1970) {
  tmpl::Map m;
  const date::Time t = date::Add(date::UtcDate(1970, 1, 1), -date::kSecond / 2);
  // Year 1 lies about 6.2e19 ns before 1970, beyond what a signed 64-bit count of nanoseconds can
  // hold, while its milliseconds and microseconds still fit.
  const date::Time year_one = date::UtcDate(1, 1, 1);
  m.Set("t", tmpl::Value::Time(t));
  m.Set("y", tmpl::Value::Time(year_one));
  EXPECT_EQ(RenderText("{{.t.UnixMilli}} {{.t.UnixMicro}} {{.y.UnixMilli}} {{.y.UnixMicro}}", tmpl::Value::OfMap(m)).out,
            "-500 -500000 -62135596800000 -62135596800000000");
}

TEST(TmplValue, TrustedHtmlFieldIsNotEscaped) {
  PageData data;
  // Both fields contain markup, but only Content has the type template.HTML. It passes through as
  // it is, while the title's angle brackets become entities.
  Rendered r = RenderText("<div>{{.a.Content}}</div><h1>{{.a.Title}}</h1>", data.value(), tmpl::detail::Mode::kHtml);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "<div><p>x</p></div><h1>A&lt;b&gt;</h1>");
  EXPECT_EQ(RenderText("{{printf \"%T\" .a.Content}}", data.value()).out, "template.HTML");
}

TEST(TmplValue, MissingKeyPrintsNothingInHtml) {
  PageData data;
  // The same absent key gives an empty string in HTML mode and the literal <no value> in text
  // mode, and neither is an error.
  EXPECT_EQ(RenderText("[{{.nope}}]", data.value(), tmpl::detail::Mode::kHtml).out, "[]");
  EXPECT_EQ(RenderText("[{{.nope}}]", data.value()).out, "[<no value>]");
}

TEST(TmplValue, MapKeepsOwnTextsAndSortsKeys) {
  tmpl::Map m;
  {
    std::string temp = "owned";
    // SetText has to copy: the source string is changed and then destroyed before the map is
    // rendered, yet "z" must still read "owned".
    m.SetText("z", temp);
    temp.assign("changed");
  }
  m.Set("a", tmpl::Value::Int(1));
  m.Set("m", tmpl::Value::Bool(false));
  m.Set("a", tmpl::Value::Int(2));  // replaces
  // The texts the map owns must stay valid when it is moved, so rendering and lookups use the new
  // map. Keys went in as z, a, m and come out sorted.
  tmpl::Map moved = std::move(m);
  EXPECT_EQ(RenderText("{{range $k, $v := .}}{{$k}}={{$v}} {{end}}", tmpl::Value::OfMap(moved)).out,
            "a=2 m=false z=owned ");
  ASSERT_NE(moved.Find("z"), nullptr);
  EXPECT_EQ(moved.Find("y"), nullptr);
}

TEST(TmplValue, NaturalValuesOfCxxTypes) {
  std::vector<std::string> words = {"x", "y"};
  // 1e21 is the point at which Go's default float format changes to an exponent, hence 1e+21 in
  // the list.
  std::vector<double> nums = {0.5, 1e21};
  std::vector<std::vector<int>> nested = {{1, 2}, {}};
  tmpl::Map m;
  m.Set("words", tmpl::Value::From(words));
  m.Set("nums", tmpl::Value::From(nums));
  m.Set("nested", tmpl::Value::From(nested));
  m.Set("u8", tmpl::Value::From(uint8_t{200}));
  m.Set("c", tmpl::Value::From("literal"));
  Left left{"l", 1};
  // A null pointer counts as false, so the {{if .}} in the template sends it to the else branch
  // before .Name is looked up on it.
  std::vector<const Left*> pointers = {&left, nullptr};
  m.Set("p", tmpl::Value::From(pointers));
  Rendered r = RenderText(
      "{{.words}} {{.nums}} {{.nested}} {{.u8}} {{.c}} {{printf \"%T %T %T\" .u8 .nums .nested}} "
      "{{range .p}}{{if .}}{{.Name}}{{else}}nil{{end}} {{end}}{{printf \"%T\" .p}}",
      tmpl::Value::OfMap(m));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "[x y] [0.5 1e+21] [[1 2] []] 200 literal uint8 []float64 [][]int l nil []*pkg.Left");
  // An integer made by Value::Int is Go's int; From keeps the C++ type.
  tmpl::Map ints;
  ints.Set("i", tmpl::Value::Int(1));
  ints.Set("n", tmpl::Value::From(2));
  ints.Set("i64", tmpl::Value::From(int64_t{3}));
  EXPECT_EQ(RenderText("{{printf \"%T %T %T\" .i .n .i64}}", tmpl::Value::OfMap(ints)).out, "int int int64");
}

}  // namespace
}  // namespace tmpl_test
