// Built-in calls settled once per tree render as the general calls do.
// Generated template sets (text, fields, variables, pipelines of the
// built-ins, if/else/with/range, define/template, in HTML text, attribute,
// URL, JavaScript and CSS contexts) over the tables' page data, and the
// site's own templates over listings and articles, render the same bytes
// and fail with the same text whether their calls are settled or every one
// goes the general way.
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "date/date.h"
#include "settled_generator.h"
#include "settled_render.h"
#include "tmpl/article_record.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"
#include "fixture.h"

namespace tmpl_test {
namespace {

using tmpl::detail::Calls;
using tmpl::detail::Mode;

// The settled calls render `text` as the general calls do, bytes and errors.
::testing::AssertionResult SettledAsGeneral(const std::string& text, Mode mode, const tmpl::Value& data) {
  const Rendered general = RenderTwice(text, mode, Calls::kGeneral, data);
  const Rendered settled = RenderTwice(text, mode, Calls::kSettled, data);
  if (settled.out == general.out && settled.err == general.err) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << "\nsettled: " << settled.out << " | " << settled.err
                                       << "\ngeneral: " << general.out << " | " << general.err;
}

TEST(Settled, GeneratedSetsRenderAsTheGeneralCalls) {
  const PageData data;
  size_t rendered = 0, failed = 0;
  for (unsigned seed = 1; seed <= 6000; ++seed) {
    SettledGenerator gen(seed);
    const std::string text = gen.Set();
    for (Mode mode : {Mode::kHtml, Mode::kText}) {
      const Rendered general = RenderTwice(text, mode, Calls::kGeneral, data.value());
      const Rendered settled = RenderTwice(text, mode, Calls::kSettled, data.value());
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
      ".a", ".a.Content", ".a.CreatedAt", ".a.CreatedAt.Weekday", ".a.CreatedAt.Month", "\"str\"", "\"\"", "1",
      "3", "-1", "2.5", "true", "nil", "'a'",
  };
  const std::vector<std::string> shapes = {
      "eq A B", "eq A B \"T\" 3", "eq A \"str\"", "eq A \"\" \"s\" \"str\"", "eq A \"str\" \"str\"", "ne A B", "lt A B", "le A B", "gt A B", "ge A B", "len A",
      "slice A 1", "slice A 0 2", "slice A B", "slice A 1 B", "printf \"%.1s\" A", "printf \"%s\" A",
      "printf \"%02d\" A", "printf \"%3d|%%|%s\" A B", "printf \"%s1%s\" A B", "printf \"%d\" A B",
      "printf \"<%s>\" A", "printf \"%d:%d\" A",
      "and A B", "or A B", "not A", "eq (len A) 3 B", "not (eq A \"str\")",
      "with A}}{{.CreatedAt.Format \"15:04\"}}{{.CreatedAt.Hour}}{{.CreatedAt.Format B}}{{end",
      "range A}}{{.CreatedAt.Format \"2006\"}}{{.CreatedAt.Hour \"x\"}}{{end",
  };
  size_t cases = 0;
  for (const std::string& shape : shapes) {
    for (const std::string& a : operands) {
      for (const std::string& b : operands) {
        // A and B where they stand alone (not in "CreatedAt").
        std::string call;
        for (size_t i = 0; i < shape.size(); ++i) {
          const char c = shape[i];
          const bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(shape[i - 1]))) &&
                             (i + 1 == shape.size() || !std::isalnum(static_cast<unsigned char>(shape[i + 1])));
          if (alone && c == 'A') call += a;
          else if (alone && c == 'B') call += b;
          else call += c;
        }
        for (const std::string& text : {"{{" + call + "}}", "<a title=\"{{" + call + "}}\">"}) {
          for (Mode mode : {Mode::kHtml, Mode::kText}) {
            ASSERT_TRUE(SettledAsGeneral(text, mode, data.value()));
            ++cases;
          }
        }
        if (shape.find(" B") == std::string::npos) break;
      }
    }
  }
  EXPECT_GT(cases, 5000u);
}

// A time's Format with layouts of every kind, as a settled call (its
// layout parsed once) and in the forms left to the general call.
TEST(Settled, TimeFormatWithEveryLayout) {
  const PageData data;
  size_t cases = 0;
  for (const std::string& layout : TimeLayouts()) {
    const std::string quoted = "\"" + layout + "\"";
    for (const std::string& call :
         {".CreatedAt.Format " + quoted, quoted + " | .CreatedAt.Format", ".CreatedAt.Format " + quoted + " \"x\"",
          ".CreatedAt.Format " + quoted + " | len", ".Title.Format " + quoted, ".ID.Format " + quoted}) {
      for (const std::string& text : {"{{range .articles}}{{" + call + "}}|{{end}}",
                                      "{{with .a}}<a title=\"{{" + call + "}}\">{{end}}",
                                      "{{.a.CreatedAt.Format " + quoted + "}}"}) {
        for (Mode mode : {Mode::kHtml, Mode::kText}) {
          ASSERT_TRUE(SettledAsGeneral(text, mode, data.value()));
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 300u);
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
    EXPECT_TRUE(SettledAsGeneral(text, Mode::kText, data.value()));
  }
}

// The site's own templates, as the server loads them.
std::vector<std::pair<std::string, std::string>> SiteSources() {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const char* name : {"article.html", "card.html", "home.html", "layout.html"}) {
    std::ifstream in(std::string(TMPL_TEST_SITE_TEMPLATES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    sources.emplace_back(name, std::move(text).str());
  }
  return sources;
}

// Listings and article pages of the shipped set: front and day pages, days
// without articles, neighbours that are today or no day, sources with and
// without badges, addresses of every shape the host helper meets, ages in
// minutes (also the clock-skewed negative one), hours and dates.
TEST(Settled, ShippedPagesRenderAsTheGeneralCalls) {
  const auto sources = SiteSources();
  auto [settled_set, err1] = tmpl::detail::ParseInMode(sources, Mode::kHtml, Calls::kSettled);
  auto [general_set, err2] = tmpl::detail::ParseInMode(sources, Mode::kHtml, Calls::kGeneral);
  ASSERT_FALSE(err1) << err1.Text();
  ASSERT_FALSE(err2) << err2.Text();
  const char* kSources[][2] = {
      {"klix", "https://www.klix.ba/vijesti/bih/a/1"}, {"srpskainfo", "https://srpskainfo.com/b"},
      {"bljesak", "https://www.bljesak.info/c"},      {"arhivnik", "https://n1info.ba/vijesti/d"},
      {"arhivnik", "http://www.nezavisne.com:8080/x"}, {"arhivnik", "ftp://example.org/"},
      {"arhivnik", "https://"},                         {"arhivnik", ""},
      {"arhivnik", "https://ex.com?q=1"},               {"arhivnik", "https://www./#"},
  };
  const char* kAges[] = {"Prije 0 minuta.", "Prije 1 minuta.", "Prije 4 minuta.", "Prije 5 minuta.",
                         "Prije 12 minuta.", "Prije 21 minuta.", "Prije 59 minuta.", "Prije -5 minuta.",
                         "Prije 3 sati.", "20.12.2026. 23:55:00"};
  std::vector<tmpl_fixture::Article> articles;
  for (int i = 0; i < 40; ++i) {
    tmpl_fixture::Article a;
    a.ID = 812000 - i;
    a.Title = i % 3 == 0 ? "Dodik & Schmidt: <najava> \"runde\"" : "Mostar: Počela izgradnja mosta";
    a.Slug = "slug-" + std::to_string(i);
    a.SourceName = kSources[i % std::size(kSources)][0];
    a.OriginalUrl = kSources[i % std::size(kSources)][1];
    a.CreatedAt = date::InZone(date::Add(date::UtcDate(2026, 12, 20), (23 * 60 - i * 37) * date::kMinute), 3600, "CET");
    a.FormatedCreatedAt = kAges[i % std::size(kAges)];
    a.Content = "<p>Tekst &amp; više</p>";
    articles.push_back(std::move(a));
  }
  size_t pages = 0;
  for (const char* title : {"Pocetna", "Arhivnik na dan 2026-12-20", "Arhivnik na dan 2026-12-2", "Drugo"}) {
    for (size_t count : {size_t{0}, size_t{1}, size_t{12}, size_t{13}, size_t{40}}) {
      for (const char* next : {"/", "#", "/dan/2026-12-21"}) {
        const std::vector<tmpl_fixture::Article> shown(articles.begin(), articles.begin() + static_cast<long>(count));
        tmpl::Map data;
        data.Set("title", tmpl::Value::String(title));
        data.Set("articles", tmpl::Value::From(shown));
        data.Set("previous", tmpl::Value::String(count % 2 == 0 ? "/dan/2026-12-19" : "#"));
        data.Set("next", tmpl::Value::String(next));
        auto [general, gerr] = general_set.ExecuteToString("homeHTML", tmpl::Value::OfMap(data));
        auto [settled, serr] = settled_set.ExecuteToString("homeHTML", tmpl::Value::OfMap(data));
        ASSERT_EQ(gerr.Text(), "");
        ASSERT_EQ(serr.Text(), gerr.Text()) << title << " " << count;
        ASSERT_EQ(settled, general) << title << " " << count;
        ++pages;
      }
    }
  }
  for (const tmpl_fixture::Article& a : articles) {
    tmpl::Map data;
    data.Set("title", tmpl::Value::String(a.Title));
    data.Set("article", tmpl::Value::From(a));
    data.Set("previous", tmpl::Value::String("/1/x"));
    data.Set("next", tmpl::Value::String("#"));
    auto [general, gerr] = general_set.ExecuteToString("articleHTML", tmpl::Value::OfMap(data));
    auto [settled, serr] = settled_set.ExecuteToString("articleHTML", tmpl::Value::OfMap(data));
    ASSERT_EQ(gerr.Text(), "");
    ASSERT_EQ(serr.Text(), gerr.Text()) << a.ID;
    ASSERT_EQ(settled, general) << a.ID;
    ++pages;
  }
  EXPECT_EQ(pages, 4u * 5 * 3 + 40);
}

}  // namespace
}  // namespace tmpl_test
