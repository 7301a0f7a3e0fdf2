// Set::MayReadField: whether a rendering can read a record's field, asked
// before rendering. A "no" must hold for every value of the shape, so each
// case is also rendered twice with data that differ only in that field: if
// the outputs differ, the answer must have been yes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tmpl/article_record.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

using tmpl_fixture::Article;

// A record with a field that may hold anything (a Value).
struct Holder {
  // The harmless neighbour of the open field: reading it must not count as reading Content.
  std::string Name;
  // A shape can't tell what is in here, so printing it, or ranging over it and reading Content,
  // must be answered with yes.
  tmpl::Value Any;
};

}  // namespace
}  // namespace tmpl_test

// A specialization has to stand in a namespace that encloses tmpl, so tmpl_test is closed above
// and reopened below. It also has to come before ListingShape, the first code that uses Holder as
// a record.
template <>
struct tmpl::RecordTraits<tmpl_test::Holder> {
  static constexpr std::string_view kName = "test.Holder";
  // Ties the names that templates write, as in .holder.Any, to the C++ members.
  static void Describe(tmpl::RecordBuilder<tmpl_test::Holder>& b) {
    b.Field("Name", &tmpl_test::Holder::Name);
    b.Field("Any", &tmpl_test::Holder::Any);
  }
};

namespace tmpl_test {
namespace {

// The listing page's data: a title, the day's articles, two addresses, and
// a holder whose open field carries the articles too.
tmpl::Shape ListingShape() {
  // The keys and kinds must stay in step with the map that Listing fills, or the answer and the
  // rendering would concern different data. A key absent from both, such as missing in the cases,
  // is expected to read nothing.
  return tmpl::Shape::MapOf({{"title", tmpl::Shape::Plain()},
                             {"articles", tmpl::Shape::ListOf(tmpl::Shape::Record<Article>())},
                             {"previous", tmpl::Shape::Plain()},
                             {"next", tmpl::Shape::Plain()},
                             {"holder", tmpl::Shape::Record<Holder>()}});
}

// Real data for the shape above. The articles and the holder are members beside the map, so they
// live as long as the values made from them.
struct Listing {
  std::vector<Article> articles;
  Holder holder;
  tmpl::Map map;
  // The content prefix is the only input; everything else is fixed, so two listings can differ in
  // rendering only through Content. The loop index is appended, giving for example "first content
  // 0" and "first content 1".
  explicit Listing(std::string_view content) {
    for (int i = 0; i < 2; ++i) {
      // The reference is used only within this pass, because the next emplace_back may move the
      // elements.
      Article& a = articles.emplace_back();
      a.ID = i + 1;
      a.Title = "Title " + std::to_string(i);
      a.Content = std::string(content) + std::to_string(i);
      a.Slug = "slug";
      // One hour apart and the same in every listing: the first is 2023-11-14 22:13:20 UTC, so
      // formatting it can't make two renderings differ.
      a.CreatedAt = date::InUtc((1700000000 + i * 3600) * date::kSecond);
    }
    holder.Name = "holder";
    // Taken only after the loop has added both articles, and the holder itself goes into the map
    // only once this field is set.
    holder.Any = tmpl::Value::List(articles);
    map.Set("title", tmpl::Value::String("Pocetna"));
    map.Set("articles", tmpl::Value::List(articles));
    map.Set("previous", tmpl::Value::String("/dan/2023-11-13"));
    map.Set("next", tmpl::Value::String("/"));
    map.Set("holder", tmpl::Value::Record(holder));
  }
};

struct ReachCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* text;
  // True means that some rendering may read Content, not that each one shows it.
  bool reads;
};

// GoogleTest finds this through the namespace of ReachCase; without it, a failing case would be
// printed as raw bytes.
void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }

class MayReadContent : public testing::TestWithParam<ReachCase> {};

// The comparison works in one direction only. Differing results prove that the field was read, but
// equal ones prove nothing: both prefixes are 14 characters long, so the FieldLength case prints
// 1515 for either listing although its answer is yes.
TEST_P(MayReadContent, AnswersBeforeAndAfterRendering) {
  const ReachCase& c = GetParam();
  auto [set, err] = tmpl::Set::Parse({{"page", c.text}});
  ASSERT_FALSE(err) << err.Text();
  const tmpl::Shape shape = ListingShape();
  EXPECT_EQ(set.MayReadField<Article>("page", shape, "Content"), c.reads);

  const Listing one("first content "), other("other content ");
  auto [out1, err1] = set.ExecuteToString("page", tmpl::Value::OfMap(one.map));
  auto [out2, err2] = set.ExecuteToString("page", tmpl::Value::OfMap(other.map));
  // Error texts are compared too, since some cases fail while executing and a value could show
  // through the message.
  if (out1 != out2 || err1.Text() != err2.Text()) {
    EXPECT_TRUE(c.reads) << "the rendering shows the field:\n" << out1 << err1.Text();
  }
  // Once rendered, the escaped trees give the same answer.
  EXPECT_EQ(set.MayReadField<Article>("page", shape, "Content"), c.reads);
}

// The no cases stay clear of the field even where its name appears: .Content on the page map is a
// map key, not the article's field. The yes cases include indirect routes. In AssignedLaterInLoop
// the variable is printed before it is assigned, yet the second pass prints the first article, so
// the analysis has to carry assignments round the loop.
const ReachCase kCases[] = {
    // Fields, lengths and truth of the listing: no content.
    {"OtherFields", "{{range .articles}}<a href=\"/{{.ID}}/{{.Slug}}\">{{.Title}}</a>{{end}}", false},
    {"LengthAndTruth", "{{len .articles}}{{if .articles}}x{{end}}{{with .articles}}{{len .}}{{end}}", false},
    {"RangeVariables", "{{range $i, $a := .articles}}{{$i}}{{$a.Title}}{{end}}", false},
    {"TimeMethods", "{{with index .articles 0}}{{.CreatedAt.Format \"15:04\"}}{{.CreatedAt.Year}}{{end}}", false},
    {"CalledTemplate", "{{define \"card\"}}{{.Title}}{{end}}{{range .articles}}{{template \"card\" .}}{{end}}",
     false},
    {"MapKeyOfThatName", "{{.Content}}{{index . \"Content\"}}", false},
    {"PlainValuesPrinted", "{{printf \"%s\" .title}}{{.title | html}}{{print .previous .next}}", false},
    {"ListInVariable", "{{$x := .articles}}{{range $x}}{{.Title}}{{end}}", false},
    {"Comparisons", "{{if eq (len .articles) 0}}none{{end}}{{if ne .title \"\"}}t{{end}}", false},
    {"UndefinedTemplate", "{{template \"nowhere\" .}}", false},
    {"RecursiveTruth", "{{define \"r\"}}{{if .}}{{end}}{{end}}{{template \"r\" .articles}}", false},
    {"SlicedText", "{{slice .title 0 3}}{{index .title 1}}", false},
    {"HolderName", "{{.holder.Name}}", false},
    {"OtherFieldInAttribute", "<a title=\"{{range .articles}}{{.Title}}{{end}}\">", false},
    {"EmptyPipelines", "{{with .missing}}{{.}}{{end}}{{.missing.Content}}", false},

    // Reading the field, or showing a value that holds it.
    {"FieldInRange", "{{range .articles}}{{.Content}}{{end}}", true},
    {"FieldInCondition", "{{range .articles}}{{if .Content}}x{{end}}{{end}}", true},
    {"FieldLength", "{{range .articles}}{{len .Content}}{{end}}", true},
    {"RecordPrinted", "{{range .articles}}{{.}}{{end}}", true},
    {"PageDataPrinted", "{{.}}", true},
    {"ListPrinted", "{{.articles}}", true},
    {"ListFormatted", "{{printf \"%v\" .articles}}", true},
    {"ListPiped", "{{.articles | printf \"%v\"}}", true},
    {"IndexedRecordPrinted", "{{index .articles 0}}", true},
    {"IndexedRecordField", "{{(index .articles 0).Content}}", true},
    {"VariableField", "{{with $a := index .articles 0}}{{$a.Content}}{{end}}", true},
    {"MapValuesRanged", "{{range $k, $v := .}}{{$v}}{{end}}", true},
    {"FieldInCalledTemplate",
     "{{define \"show\"}}{{.Content}}{{end}}{{range .articles}}{{template \"show\" .}}{{end}}", true},
    {"ListPrintedInCalledTemplate", "{{define \"show\"}}{{.}}{{end}}{{template \"show\" .articles}}", true},
    {"RootOfCalledTemplate", "{{define \"x\"}}{{$}}{{end}}{{template \"x\" .}}", true},
    {"AssignedInLoopPrintedAfter", "{{$x := \"\"}}{{range .articles}}{{$x = .}}{{end}}{{$x}}", true},
    {"AssignedLaterInLoop", "{{$x := .title}}{{range .articles}}{{$x}}{{$x = .}}{{end}}", true},
    {"VariableCopied", "{{$a := .articles}}{{$b := $a}}{{index $b 0}}", true},
    {"RecordsCompared", "{{if eq (index .articles 0) (index .articles 1)}}same{{end}}", true},
    {"OrGivesRecords", "{{or .missing .articles}}", true},
    {"AndInWith", "{{with and .title .articles}}{{index . 1}}{{end}}", true},
    {"MethodArgument", "{{range .articles}}{{.CreatedAt.Format .Content}}{{end}}", true},
    {"EscaperArgument", "{{range .articles}}{{js .}}{{urlquery .}}{{end}}", true},
    {"AttributeContext", "<a title=\"{{range .articles}}{{.}}{{end}}\">", true},
    {"SlicedList", "{{slice .articles 0 1}}", true},
    {"CallArguments", "{{call .title .articles}}", true},
    {"OpenField", "{{.holder.Any}}", true},
    {"FieldThroughOpenField", "{{range .holder.Any}}{{.Content}}{{end}}", true},
    {"HolderPrinted", "{{.holder}}", true},
    {"ElseBranch", "{{range .missing}}{{else}}{{range .articles}}{{.Content}}{{end}}{{end}}", true},
    {"ParenthesisedPipeline", "{{(index .articles 0 | printf \"%v\")}}", true},
};

// Runs each row as a test of its own, named after the row, so a single case can be selected with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, MayReadContent, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

// An unknown template name is answered with no instead of an error, even though the set's own page
// prints its whole data. A set without templates answers the same way.
TEST(MayReadField, NameNotInSetReadsNothing) {
  auto [set, err] = tmpl::Set::Parse({{"page", "{{.}}"}});
  ASSERT_FALSE(err);
  EXPECT_FALSE(set.MayReadField<Article>("other", ListingShape(), "Content"));
  EXPECT_FALSE(tmpl::Set().MayReadField<Article>("page", ListingShape(), "Content"));
}

// The same template gets opposite answers depending on the shape. With anything allowed, x could
// be an article and printing it would show Content; a plain value can't contain a record, so there
// is nothing to read.
TEST(MayReadField, AnythingMayHoldTheRecord) {
  auto [set, err] = tmpl::Set::Parse({{"page", "{{.x}}"}});
  ASSERT_FALSE(err);
  EXPECT_TRUE(set.MayReadField<Article>("page", tmpl::Shape::Anything(), "Content"));
  EXPECT_FALSE(set.MayReadField<Article>("page", tmpl::Shape::Plain(), "Content"));
}

}  // namespace
}  // namespace tmpl_test
