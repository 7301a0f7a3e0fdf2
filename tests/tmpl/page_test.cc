/*
 * Renders complete listing and article pages from one shared template text and compares them byte
 * for byte with the expected HTML. LayoutSet parses that text anew for each page test, TwoArticles
 * supplies the records, and a tmpl::Map carries the page data under the keys the templates look
 * up. ExecuteToString then runs one named template, which pulls in the head, card and navigation
 * parts with the same or a narrower dot. The last test parses its own one-line template instead
 * and checks the error text for a field the record does not have.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "date/date.h"
#include "tmpl/article_record.h"
#include "tmpl/tmpl.h"

// Whole pages through parsing, escaping and execution, shaped like the
// site's; the expected bytes are Go html/template's for the same text and data.
namespace tmpl_page_test {
namespace {

using tmpl_fixture::Article;

// The head part opens the body tag and each page template closes it, so these parts only make a
// whole page together. In the navigation, the trim markers eat the line breaks and indents around
// the two links, which is why it renders on a single line. An address of "#" selects the span
// instead of a link. The quoted constant inside the style element is an action like any other, so
// it exercises escaping within CSS.
constexpr std::string_view kLayout = R"tpl({{define "head"}}<!DOCTYPE html>
<html lang="bs">
<head><meta charset="utf-8"><title>{{.title}} · Arhivnik</title>
<style>.src-{{"klix"}} { color: #036; }</style>
</head>
<body>
{{end}}
{{define "nav"}}<nav>
  {{- if eq .previous "#"}}<span class="off">&larr;</span>{{else}}<a href="{{.previous}}">&larr;</a>{{end -}}
  {{- if eq .next "#"}}<span class="off">&rarr;</span>{{else}}<a href="{{.next}}">&rarr;</a>{{end -}}
</nav>{{end}}
{{define "card"}}<article class="card src-{{.SourceName}}" data-id="{{.ID}}">
  <h2><a href="/{{.ID}}/{{.Slug}}" title="{{.Title}}">{{.Title}}</a></h2>
  <time datetime="{{.CreatedAt.Format "2006-01-02T15:04:05Z07:00"}}">{{.FormatedCreatedAt}}</time>
  <a href="{{.OriginalUrl}}" onclick="track({{.ID}}, {{.Title}})">izvor</a>
</article>
{{end}}
{{define "homeHTML"}}{{template "head" .}}<main>
<h1>{{.title}}</h1>
{{range $i, $a := .articles}}{{if $i}}<hr>{{end}}{{template "card" $a}}{{else}}<p>Nema članaka za ovaj dan.</p>{{end}}
{{template "nav" .}}
</main>
</body>
</html>
{{end}}
{{define "articleHTML"}}{{template "head" .}}<main>
{{with .article}}<h1>{{.Title}}</h1>
<div class="content">{{.Content}}</div>
<p>{{.CreatedAt.Day}}. {{.CreatedAt.Month}} {{.CreatedAt.Year}}.</p>{{end}}
{{template "nav" .}}
</main>
</body>
</html>
{{end}}
)tpl";

// The first record carries quotes, an ampersand, angle brackets and ready markup, so one value
// shows how each context escapes it. The second has a javascript: address, which the link must
// replace with #ZgotmplZ, and a plain title that should come through unchanged.
std::vector<Article> TwoArticles() {
  date::Time cet = date::UtcDate(2024, 3, 9);
  // The instant is kept in UTC and the offset only moves the displayed clock: 06:05 UTC with an
  // offset of 3600 seconds prints as 07:05:00+01:00.
  cet.unix_nanos += 6 * date::kHour + 5 * date::kMinute;
  cet.offset_seconds = 3600;
  std::strcpy(cet.zone_name, "CET");
  date::Time utc = date::UtcDate(2024, 1, 2);
  // With no offset set, the layout's Z07:00 part prints a bare Z, giving 2024-01-02T03:04:05Z.
  utc.unix_nanos += 3 * date::kHour + 4 * date::kMinute + 5 * date::kSecond;
  return {
      {12, R"(Vlada & "Opozicija" <dogovor>)", "<p>Tekst <b>članka</b>.</p>", "vlada-opozicija",
       "https://www.klix.ba/vijesti?id=12&x=<y>", 1, cet, "Prije 7 minuta.", "klix"},
      {13, "Drugi naslov", "", "drugi", "javascript:alert(1)", 9, utc, "02.01.2024. 03:04:05", "arhivnik"},
  };
}

// Returns a value, so it can't use ASSERT_FALSE, which needs a void function. A parse failure is
// recorded and the caller still goes on to execute the set.
tmpl::Set LayoutSet() {
  auto [set, err] = tmpl::Set::Parse({{"layout.html", std::string(kLayout)}});
  EXPECT_FALSE(err) << err.Text();
  // The name comes from a structured binding, which return does not move from on its own, so the
  // move is spelled out.
  return std::move(set);
}

TEST(TmplPage, ListingPage) {
  tmpl::Set set = LayoutSet();
  std::vector<Article> articles = TwoArticles();
  tmpl::Map data;
  data.Set("title", tmpl::Value::String("Vijesti <danas>"));
  data.Set("articles", tmpl::Value::From(articles));
  data.Set("previous", tmpl::Value::String("/dan/2024-03-08"));
  data.Set("next", tmpl::Value::String("#"));
  auto [out, err] = set.ExecuteToString("homeHTML", tmpl::Value::OfMap(data));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n"
            "<html lang=\"bs\">\n"
            "<head><meta charset=\"utf-8\"><title>Vijesti &lt;danas&gt; · Arhivnik</title>\n"
            "<style>.src-klix { color: #036; }</style>\n"
            "</head>\n"
            "<body>\n"
            "<main>\n"
            "<h1>Vijesti &lt;danas&gt;</h1>\n"
            "<article class=\"card src-klix\" data-id=\"12\">\n"
            "  <h2><a href=\"/12/vlada-opozicija\" title=\"Vlada &amp; &#34;Opozicija&#34; &lt;dogovor&gt;\">Vlada &amp; &#34;Opozicija&#34; &lt;dogovor&gt;</a></h2>\n"
            "  <time datetime=\"2024-03-09T07:05:00&#43;01:00\">Prije 7 minuta.</time>\n"
            "  <a href=\"https://www.klix.ba/vijesti?id=12&amp;x=%3cy%3e\" onclick=\"track( 12 , &#34;Vlada \\u0026 \\&#34;Opozicija\\&#34; \\u003cdogovor\\u003e&#34;)\">izvor</a>\n"
            "</article>\n"
            "<hr><article class=\"card src-arhivnik\" data-id=\"13\">\n"
            "  <h2><a href=\"/13/drugi\" title=\"Drugi naslov\">Drugi naslov</a></h2>\n"
            "  <time datetime=\"2024-01-02T03:04:05Z\">02.01.2024. 03:04:05</time>\n"
            "  <a href=\"#ZgotmplZ\" onclick=\"track( 13 , &#34;Drugi naslov&#34;)\">izvor</a>\n"
            "</article>\n"
            "\n"
            "<nav><a href=\"/dan/2024-03-08\">&larr;</a><span class=\"off\">&rarr;</span></nav>\n"
            "</main>\n"
            "</body>\n"
            "</html>\n");
}

// An empty list takes the else branch of the range, so the notice replaces the cards and no blank
// line follows it. The two addresses are swapped against the full listing, which covers the other
// half of both navigation conditions.
TEST(TmplPage, EmptyListingPage) {
  tmpl::Set set = LayoutSet();
  std::vector<Article> none;
  tmpl::Map data;
  data.Set("title", tmpl::Value::String("Prazno"));
  data.Set("articles", tmpl::Value::From(none));
  data.Set("previous", tmpl::Value::String("#"));
  data.Set("next", tmpl::Value::String("/dan/2024-03-10"));
  auto [out, err] = set.ExecuteToString("homeHTML", tmpl::Value::OfMap(data));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n"
            "<html lang=\"bs\">\n"
            "<head><meta charset=\"utf-8\"><title>Prazno · Arhivnik</title>\n"
            "<style>.src-klix { color: #036; }</style>\n"
            "</head>\n"
            "<body>\n"
            "<main>\n"
            "<h1>Prazno</h1>\n"
            "<p>Nema članaka za ovaj dan.</p>\n"
            "<nav><span class=\"off\">&larr;</span><a href=\"/dan/2024-03-10\">&rarr;</a></nav>\n"
            "</main>\n"
            "</body>\n"
            "</html>\n");
}

// Content appears with its tags intact while Title is escaped, so the two fields must not be
// treated alike. The with block narrows the dot to the article and ends before the navigation is
// called; inside it, previous and next would be looked up on the record instead of the page map.
// Month prints as a name here, not as a number.
TEST(TmplPage, ArticlePage) {
  tmpl::Set set = LayoutSet();
  std::vector<Article> articles = TwoArticles();
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(articles[0].Title));
  data.Set("article", tmpl::Value::From(articles[0]));
  data.Set("previous", tmpl::Value::String("/11/x"));
  data.Set("next", tmpl::Value::String("#"));
  auto [out, err] = set.ExecuteToString("articleHTML", tmpl::Value::OfMap(data));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n"
            "<html lang=\"bs\">\n"
            "<head><meta charset=\"utf-8\"><title>Vlada &amp; &#34;Opozicija&#34; &lt;dogovor&gt; · Arhivnik</title>\n"
            "<style>.src-klix { color: #036; }</style>\n"
            "</head>\n"
            "<body>\n"
            "<main>\n"
            "<h1>Vlada &amp; &#34;Opozicija&#34; &lt;dogovor&gt;</h1>\n"
            "<div class=\"content\"><p>Tekst <b>članka</b>.</p></div>\n"
            "<p>9. March 2024.</p>\n"
            "<nav><a href=\"/11/x\">&larr;</a><span class=\"off\">&rarr;</span></nav>\n"
            "</main>\n"
            "</body>\n"
            "</html>\n");
}

TEST(TmplPage, MissingFieldIsAnErrorNamingTheType) {
  auto [set, err] =
      tmpl::Set::Parse({{"p.html", R"({{define "homeHTML"}}{{range .articles}}{{.Autor}}{{end}}{{end}})"}});
  ASSERT_FALSE(err) << err.Text();
  std::vector<Article> articles = TwoArticles();
  tmpl::Map data;
  data.Set("articles", tmpl::Value::From(articles));
  auto [out, exec_err] = set.ExecuteToString("homeHTML", tmpl::Value::OfMap(data));
  // Column 42 is a byte offset counted from zero: 21 bytes of define, 19 of range and 2 opening
  // braces precede .Autor. The type appears under its registered name, not as the C++ name
  // Article.
  EXPECT_EQ(exec_err.Text(),
            "template: p.html:1:42: executing \"homeHTML\" at <.Autor>: can't evaluate field Autor in type "
            "model.DisplayArticle");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace tmpl_page_test
