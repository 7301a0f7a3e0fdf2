// The shipped templates print what their earlier, costlier forms printed:
// the host helper that took one call per character, the listing that kept
// its hours' anchors in a text rebuilt at every hour, and the age that took
// a variable before its length said whether it shows. The earlier lines are
// kept here as the reference and put back into the shipped files in place
// of the current ones; both sets render the helper alone, listings and
// article pages over tables of hostile addresses, of hours in any order and
// of age texts, with the same bytes and the same errors (a host too long for
// the depth limit included).
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "date/date.h"
#include "tmpl/article_record.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {
namespace {

// The earlier helper, one line as it stood in layout.html; the
// per-character template it called is still shipped as it was.
constexpr std::string_view kOldHostOrOther =
    R"({{define "hostOrOther"}}{{$rest := ""}}{{if eq (printf "%.8s" .) "https://"}}{{$rest = slice . 8}}{{else if eq (printf "%.7s" .) "http://"}}{{$rest = slice . 7}}{{end}}{{if eq (printf "%.4s" $rest) "www."}}{{$rest = slice $rest 4}}{{end}}{{if and $rest (not (eq (printf "%.1s" $rest) "/" "?" "#" ":"))}}{{template "hostChars" $rest}}{{else}}Ostali izvori{{end}}{{end}})";
constexpr std::string_view kOldHostChars =
    R"({{define "hostChars"}}{{if .}}{{$c := slice . 0 1}}{{if not (eq $c "/" "?" "#" ":")}}{{$c}}{{template "hostChars" slice . 1}}{{end}}{{end}}{{end}})";

// The earlier listing's lines that kept the hours given an anchor: the
// links to the hours (two lines), the loop's start, and the hour heading.
constexpr std::string_view kOldHourLinks =
    R"({{$seen := "000000000000000000000000"}}{{$prev := -1}}{{range .articles}}{{if ne .CreatedAt.Hour $prev}}{{$h := .CreatedAt.Hour}}{{$prev = $h}}{{if eq (printf "%.1s" (slice $seen $h)) "0"}}{{$seen = printf "%s1%s" (slice $seen 0 $h) (slice (slice $seen $h) 1)}}<a href="#sat-{{printf "%02d" $h}}">{{printf "%02d" $h}}</a>
{{end}}{{end}}{{end}}</nav>)";
constexpr std::string_view kOldHourStart = R"({{- $hour := -1}}{{$seen := "000000000000000000000000"}})";
constexpr std::string_view kOldHourHead =
    R"({{end}}<section class="hour"><h2 class="hour-head"{{if eq (printf "%.1s" (slice $seen $h)) "0"}} id="sat-{{printf "%02d" $h}}"{{$seen = printf "%s1%s" (slice $seen 0 $h) (slice (slice $seen $h) 1)}}{{end}}>{{printf "%02d" $h}}:00</h2><div class="cards">)";

// The earlier age line.
constexpr std::string_view kOldRecentAge =
    R"({{define "recentAge"}}{{$t := .FormatedCreatedAt}}{{if eq (len $t) 15 16}}{{if eq (slice $t 0 6) "Prije "}}{{if ne (slice $t 6 7) "-"}}<span class="sep"> · </span><span>{{template "minutesAgo" $t}}</span>{{end}}{{end}}{{end}}{{end}})";

std::string ReadSiteFile(const std::string& name) {
  std::ifstream in(std::string(TMPL_TEST_SITE_TEMPLATES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Puts `lines` in place of as many lines of `text`, from the one line that
// starts with `start`.
void ReplaceLines(std::string& text, std::string_view start, std::string_view lines) {
  const size_t at = text.find(std::string("\n") + std::string(start));
  ASSERT_NE(at, std::string::npos) << start;
  ASSERT_EQ(text.find(std::string("\n") + std::string(start), at + 1), std::string::npos) << start;
  size_t end = at + 1;
  for (size_t n = std::count(lines.begin(), lines.end(), '\n') + 1; n > 0; --n) end = text.find('\n', end) + 1;
  text.replace(at + 1, end - 1 - (at + 1), lines);
}

struct Sets {
  tmpl::Set current;
  tmpl::Set earlier;
};

// The shipped set, and the same files with the earlier lines in place of
// the current ones: every other line, and so every position an error
// names, stays where it is.
Sets LoadSets() {
  std::vector<std::pair<std::string, std::string>> current, earlier;
  for (const char* name : {"article.html", "card.html", "home.html", "layout.html"}) {
    std::string text = ReadSiteFile(name);
    current.emplace_back(name, text);
    if (std::string_view(name) == "layout.html") {
      EXPECT_NE(text.find(std::string("\n") + std::string(kOldHostChars) + "\n"), std::string::npos)
          << "the per-character template is the fallback for long hosts and stays as it was";
      ReplaceLines(text, "{{define \"hostOrOther\"}}", kOldHostOrOther);
    } else if (std::string_view(name) == "home.html") {
      ReplaceLines(text, "{{$seen := \"\"}}{{$min := 24}}{{$prev := -1}}{{range .articles}}", kOldHourLinks);
      ReplaceLines(text, "{{- $hour := -1}}", kOldHourStart);
      ReplaceLines(text, "{{end}}<section class=\"hour\">", kOldHourHead);
    } else if (std::string_view(name) == "card.html") {
      ReplaceLines(text, "{{define \"recentAge\"}}", kOldRecentAge);
    }
    earlier.emplace_back(name, std::move(text));
  }
  auto [cur, err1] = tmpl::Set::Parse(current);
  auto [old, err2] = tmpl::Set::Parse(earlier);
  EXPECT_FALSE(err1) << err1.Text();
  EXPECT_FALSE(err2) << err2.Text();
  return {std::move(cur), std::move(old)};
}

struct Rendered {
  std::string out;
  std::string err;
};

// Twice: the second rendering meets the caches the first one filled.
Rendered Render(const tmpl::Set& set, std::string_view name, const tmpl::Value& data) {
  auto [out, err] = set.ExecuteToString(name, data);
  auto [again, again_err] = set.ExecuteToString(name, data);
  return {out + "\n--\n" + again, err.Text() + "\n--\n" + again_err.Text()};
}

std::vector<std::string> HostileAddresses() {
  std::vector<std::string> urls = {
      "", "h", "http", "http:", "http:/", "http://", "https://", "https:/", "https//x.ba/",
      "https://www", "https://www.", "www.", "www.klix.ba/x", "wwwx.", "https://wwwx.ba/",
      "https://www.www.ba/", "https://www./#", "http://https://x.ba/", "https://www.klix.ba/vijesti/bih/a/1",
      "https://n1info.ba", "https://n1info.ba/", "https://n1info.ba?q=1", "https://n1info.ba#top",
      "https://n1info.ba:8080/x", "http://www.nezavisne.com:8080/x", "https://a@b.ba/", "https://user:pw@b.ba/",
      "https://[::1]:8080/", "https://[::1]/", "https://:80/", "https://?q", "https://#f", "https:///x",
      "https://X.BA/Y", "HTTPS://x.ba/", "Http://x.ba/", "https://WWW.x.ba/", "https://čevapi.ba/ćevap",
      "https://www.bosnaèh.ba", "https://日本.jp/", "https://\xC0\xAF/", "https://a\xC0\xAF" "b/",
      "https://\xE2\x80/", "https://a\xFF\xFE", "https://\xE2\x80\x8B.ba/", "https://a\x0B" "b.ba/",
      std::string("https://a\0b.ba/", 15), "https://a<b>&\"'`=.ba/", "https://a b.ba/", "https://a\tb\nc\r.ba/",
      "https://a%2Fb.ba/", "https://a\\b.ba/", "https://a;b,c$d!e.ba/", "https://-._~/", "https://x.ba./",
      "/relative/path", "relative", "//x.ba/y", "?q", "#f", ":", "javascript:alert(1)",
      "https://javascript:alert(1)", "data:text/html,<script>", "ftp://example.org/", "mailto:a@b.ba",
      "https://{{.}}/", "https://%s%d%v/",
  };
  // Hosts of every short length, then long ones, ending at the end or at
  // each kind of delimiter.
  for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 255, 256, 500, 998, 999,
                   1000, 1001, 1024, 4097, 20000}) {
    const std::string host(n, 'a');
    urls.push_back("https://" + host);
    urls.push_back("https://www." + host + "/x");
    urls.push_back("http://" + host + "?q");
    urls.push_back("https://" + host + "#f");
    urls.push_back("https://" + host + ":1");
    urls.push_back("https://" + std::string(n, '\xC5') + "/");
  }
  return urls;
}

TEST(SiteEarlierForms, HelperAloneRendersAsTheEarlierForm) {
  const Sets sets = LoadSets();
  for (const std::string& url : HostileAddresses()) {
    const tmpl::Value dot = tmpl::Value::String(url);
    const Rendered earlier = Render(sets.earlier, "hostOrOther", dot);
    const Rendered current = Render(sets.current, "hostOrOther", dot);
    ASSERT_EQ(current.out, earlier.out) << url;
    ASSERT_EQ(current.err, earlier.err) << url;
  }
  for (const tmpl::Value& dot : {tmpl::Value::Nil(), tmpl::Value::Missing(), tmpl::Value::Int(7),
                                 tmpl::Value::Html("https://<b>x</b>.ba/"), tmpl::Value::Bool(true)}) {
    const Rendered earlier = Render(sets.earlier, "hostOrOther", dot);
    const Rendered current = Render(sets.current, "hostOrOther", dot);
    ASSERT_EQ(current.out, earlier.out);
    ASSERT_EQ(current.err, earlier.err);
  }
}

std::vector<tmpl_fixture::Article> ArticlesWith(const std::vector<std::string>& urls) {
  std::vector<tmpl_fixture::Article> articles;
  for (size_t i = 0; i < urls.size(); ++i) {
    tmpl_fixture::Article a;
    a.ID = 812000 - static_cast<int64_t>(i);
    a.Title = "Naslov";
    a.Slug = "naslov";
    a.SourceName = i % 5 == 4 ? "klix" : "arhivnik";
    a.OriginalUrl = urls[i];
    a.CreatedAt = date::InZone(date::Add(date::UtcDate(2026, 12, 20), 23 * date::kHour), 3600, "CET");
    a.FormatedCreatedAt = "Prije 4 minuta.";
    a.Content = "<p>Tekst</p>";
    articles.push_back(std::move(a));
  }
  return articles;
}

Rendered RenderListing(const tmpl::Set& set, const std::vector<tmpl_fixture::Article>& articles) {
  tmpl::Map data;
  data.Set("title", tmpl::Value::String("Pocetna"));
  data.Set("articles", tmpl::Value::From(articles));
  data.Set("previous", tmpl::Value::String("/dan/2026-12-19"));
  data.Set("next", tmpl::Value::String("/"));
  return Render(set, "homeHTML", tmpl::Value::OfMap(data));
}

Rendered RenderArticle(const tmpl::Set& set, const tmpl_fixture::Article& article) {
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(article.Title));
  data.Set("article", tmpl::Value::From(article));
  data.Set("previous", tmpl::Value::String("/1/x"));
  data.Set("next", tmpl::Value::String("#"));
  return Render(set, "articleHTML", tmpl::Value::OfMap(data));
}

// In pages the helper prints into text and into quoted attributes.
TEST(SiteEarlierForms, PagesRenderAsWithTheEarlierForm) {
  const Sets sets = LoadSets();
  const std::vector<std::string> urls = HostileAddresses();
  const std::vector<tmpl_fixture::Article> articles = ArticlesWith(urls);
  const Rendered earlier = RenderListing(sets.earlier, articles);
  const Rendered current = RenderListing(sets.current, articles);
  ASSERT_EQ(current.err, earlier.err);
  ASSERT_EQ(current.out, earlier.out);
  EXPECT_GT(current.out.size(), 100000u);
  for (const tmpl_fixture::Article& a : articles) {
    const Rendered old_page = RenderArticle(sets.earlier, a);
    const Rendered new_page = RenderArticle(sets.current, a);
    ASSERT_EQ(new_page.err, old_page.err) << a.OriginalUrl;
    ASSERT_EQ(new_page.out, old_page.out) << a.OriginalUrl;
  }
}

// Listings long enough to be grouped, with their rows' hours in every
// order the data may bring: falling as the database lists them, repeated
// after a gap, rising, a clock change's hour twice, all one hour.
TEST(SiteEarlierForms, HourAnchorsRenderAsTheEarlierForm) {
  const Sets sets = LoadSets();
  std::vector<std::vector<int>> orders = {
      {23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
      {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
      {4, 3, 3, 2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0},
      {9, 8, 7, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 9},
      {3, 2, 2, 3, 2, 1, 2, 1, 0, 1, 0, 0, 23, 23},
      {12, 10, 11, 10, 12, 9, 8, 8, 13, 9, 7, 6, 14, 6},
      {23, 0, 23, 0, 23, 0, 23, 0, 23, 0, 23, 0, 23, 0},
      {0, 23, 0, 23, 0, 23, 0, 23, 0, 23, 0, 23, 0, 23},
      {20, 18, 16, 14, 12, 10, 19, 17, 15, 13, 11, 21, 9, 22},
  };
  std::mt19937 random(7);
  for (int n = 0; n < 300; ++n) {
    std::vector<int> hours(13 + random() % 40);
    const int spread = 1 + static_cast<int>(random() % 24);
    const int base = static_cast<int>(random() % 24);
    for (int& h : hours) h = (base + static_cast<int>(random() % spread)) % 24;
    if (n % 3 == 0) std::sort(hours.rbegin(), hours.rend());
    if (n % 3 == 1) {
      std::sort(hours.rbegin(), hours.rend());
      std::swap(hours[random() % hours.size()], hours[random() % hours.size()]);
    }
    orders.push_back(std::move(hours));
  }
  size_t rendered = 0;
  for (const std::vector<int>& hours : orders) {
    std::vector<tmpl_fixture::Article> articles = ArticlesWith(std::vector<std::string>(hours.size(), "https://x.ba/"));
    for (size_t i = 0; i < hours.size(); ++i) {
      articles[i].CreatedAt =
          date::InZone(date::FromCivil(2026, 12, 20, hours[i], static_cast<int>(59 - i), 0, 0, 3600), 3600, "CET");
    }
    for (const char* title : {"Pocetna", "Arhivnik na dan 2026-12-20"}) {
      tmpl::Map data;
      data.Set("title", tmpl::Value::String(title));
      data.Set("articles", tmpl::Value::From(articles));
      data.Set("previous", tmpl::Value::String("/dan/2026-12-19"));
      data.Set("next", tmpl::Value::String("/dan/2026-12-21"));
      const Rendered earlier = Render(sets.earlier, "homeHTML", tmpl::Value::OfMap(data));
      const Rendered current = Render(sets.current, "homeHTML", tmpl::Value::OfMap(data));
      ASSERT_EQ(current.err, "\n--\n");
      ASSERT_EQ(current.err, earlier.err);
      ASSERT_EQ(current.out, earlier.out) << testing::PrintToString(hours);
      rendered += current.out.find("id=\"sat-") != std::string::npos;
    }
  }
  EXPECT_EQ(rendered, 2 * orders.size());
}

// Age texts of every length around the ones shown, in listings and on
// article pages.
TEST(SiteEarlierForms, AgesRenderAsTheEarlierForm) {
  const Sets sets = LoadSets();
  std::vector<std::string> ages = {
      "", "Prije 0 minuta.", "Prije 1 minuta.", "Prije 4 minuta.", "Prije 5 minuta.", "Prije 9 minuta.",
      "Prije 11 minuta.", "Prije 12 minuta.", "Prije 21 minuta.", "Prije 59 minuta.", "Prije -5 minuta.",
      "Prije -59 minuta.", "Prije -0 minuta.", "Prije 3 sati.", "Prije 13 sati.", "Prije 100 minuta.",
      "20.12.2026. 23:55:00", "prije 5 minuta.", "Prije 5 minuta!", "Prije x minuta.", "Prije  minuta.",
      "Prije ž minuta.", "Prije ć minuta", "<b>Prije 5 min.", "Prije 5 <b>min.", "Prije &5 minuta.",
  };
  for (size_t n = 0; n <= 18; ++n) ages.push_back(std::string("Prije 7 minuta.xyz").substr(0, n));
  std::vector<tmpl_fixture::Article> articles = ArticlesWith(std::vector<std::string>(ages.size(), "https://x.ba/"));
  for (size_t i = 0; i < ages.size(); ++i) articles[i].FormatedCreatedAt = ages[i];
  for (size_t count : {size_t{5}, ages.size()}) {
    const std::vector<tmpl_fixture::Article> shown(articles.begin(), articles.begin() + static_cast<long>(count));
    const Rendered earlier = RenderListing(sets.earlier, shown);
    const Rendered current = RenderListing(sets.current, shown);
    ASSERT_EQ(current.err, "\n--\n");
    ASSERT_EQ(current.err, earlier.err);
    ASSERT_EQ(current.out, earlier.out);
  }
  for (const tmpl_fixture::Article& a : articles) {
    const Rendered earlier = RenderArticle(sets.earlier, a);
    const Rendered current = RenderArticle(sets.current, a);
    ASSERT_EQ(current.err, earlier.err) << a.FormatedCreatedAt;
    ASSERT_EQ(current.out, earlier.out) << a.FormatedCreatedAt;
  }
}

// Around the length at which the earlier form runs out of template depth:
// the same hosts still render, the same longer ones fail with its error.
TEST(SiteEarlierForms, HostsAtTheDepthLimitFailAsTheEarlierForm) {
  const Sets sets = LoadSets();
  size_t failed = 0, rendered = 0;
  for (size_t n = 99990; n <= 100001; ++n) {
    const std::string url = "https://" + std::string(n, 'a') + "/x";
    const tmpl::Value dot = tmpl::Value::String(url);
    const Rendered earlier = Render(sets.earlier, "hostOrOther", dot);
    const Rendered current = Render(sets.current, "hostOrOther", dot);
    ASSERT_EQ(current.err, earlier.err) << n;
    ASSERT_EQ(current.out, earlier.out) << n;
    (earlier.err == "\n--\n" ? rendered : failed) += 1;
  }
  EXPECT_GT(failed, 0u);
  EXPECT_GT(rendered, 0u);
  for (size_t n : {99990, 99994, 99995, 99996, 99997, 99998, 100000}) {
    const std::vector<tmpl_fixture::Article> articles = ArticlesWith({"https://" + std::string(n, 'b') + "/x", ""});
    const Rendered earlier_list = RenderListing(sets.earlier, {articles[1], articles[0]});
    const Rendered current_list = RenderListing(sets.current, {articles[1], articles[0]});
    ASSERT_EQ(current_list.err, earlier_list.err) << n;
    ASSERT_EQ(current_list.out, earlier_list.out) << n;
    const Rendered earlier_page = RenderArticle(sets.earlier, articles[0]);
    const Rendered current_page = RenderArticle(sets.current, articles[0]);
    ASSERT_EQ(current_page.err, earlier_page.err) << n;
    ASSERT_EQ(current_page.out, earlier_page.out) << n;
  }
}

}  // namespace
}  // namespace tmpl_test
