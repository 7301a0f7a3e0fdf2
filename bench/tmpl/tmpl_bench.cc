// Rendering speed of the two page shapes the site serves, through the full
// HTML escaping path: a listing of 150 articles and one article of 10 KB;
// of the site's own listing template (web/tpl) as the server renders the
// front page and a day page; and of templates that stress one part of the
// engine (slicing a long list, deeply nested template calls).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "date/date.h"
#include "tmpl/article_record.h"
#include "tmpl/tmpl.h"

namespace {

using tmpl_fixture::Article;

constexpr std::string_view kLayout = R"(
{{define "head"}}<!DOCTYPE html>
<html lang="bs">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{.title}} · Arhivnik</title>
<style>
body { font-family: system-ui, sans-serif; margin: 0 auto; max-width: 48rem; color: #1d1d1f; }
.card { border-bottom: 1px solid #ddd; padding: .75rem 0; }
.src { font-size: .75rem; padding: .1rem .4rem; border-radius: .3rem; }
.src-klix { background: #e8f0fe; } .src-bljesak { background: #fde8e8; }
@media (prefers-color-scheme: dark) { body { background: #111; color: #eee; } }
</style>
</head>
<body>
<header><a href="/">Arhivnik</a></header>
{{end}}
{{define "nav"}}<nav>
  {{if eq .previous "#"}}<span class="off">&larr; Prethodni</span>{{else}}<a href="{{.previous}}">&larr; Prethodni</a>{{end}}
  {{if eq .next "#"}}<span class="off">Sljedeći &rarr;</span>{{else}}<a href="{{.next}}">Sljedeći &rarr;</a>{{end}}
</nav>{{end}}
{{define "card"}}<article class="card">
  <span class="src src-{{.SourceName}}">{{.SourceName}}</span>
  <h2><a href="/{{.ID}}/{{.Slug}}" title="{{.Title}}">{{.Title}}</a></h2>
  <p class="meta"><time datetime="{{.CreatedAt.Format "2006-01-02T15:04:05Z07:00"}}">{{.FormatedCreatedAt}}</time>
  · <a href="{{.OriginalUrl}}" rel="noopener">izvor</a></p>
</article>
{{end}}
{{define "homeHTML"}}{{template "head" .}}<main>
<h1>{{.title}}</h1>
{{range .articles}}{{template "card" .}}{{else}}<p>Nema članaka za ovaj dan.</p>{{end}}
{{template "nav" .}}
</main>
</body>
</html>
{{end}}
{{define "articleHTML"}}{{template "head" .}}<main>
{{with .article}}<article>
  <span class="src src-{{.SourceName}}">{{.SourceName}}</span>
  <h1>{{.Title}}</h1>
  <p class="meta">{{.FormatedCreatedAt}} · <a href="{{.OriginalUrl}}">{{.OriginalUrl}}</a></p>
  <div class="content">{{.Content}}</div>
</article>{{end}}
{{template "nav" .}}
</main>
</body>
</html>
{{end}}
)";

constexpr const char* kSources[] = {"klix", "srpskainfo", "bljesak", "arhivnik"};
constexpr const char* kWords[] = {"Vlada", "usvojila", "novi", "zakon", "o", "cijenama", "goriva",
                                  "u", "Sarajevu", "\"Ekskluzivno\"", "& više", "Mostar", "<kraj>"};

Article MakeArticle(int64_t id, size_t content_bytes) {
  Article a;
  a.ID = id;
  for (int w = 0; w < 9; ++w) {
    if (w > 0) a.Title += ' ';
    a.Title += kWords[(id + w * 7) % std::size(kWords)];
  }
  a.Slug = "vlada-usvojila-novi-zakon-" + std::to_string(id);
  a.OriginalUrl = "https://www.klix.ba/vijesti/bih/vlada-usvojila-novi-zakon/" + std::to_string(240000 + id);
  a.SourceId = id % 5 + 1;
  a.SourceName = kSources[id % 4];
  a.CreatedAt = date::Add(date::UtcDate(2024, 3, 9), id * 7 * date::kMinute);
  a.FormatedCreatedAt = "Prije " + std::to_string(id % 60) + " minuta.";
  while (a.Content.size() < content_bytes) {
    a.Content += "<p>Vijeće ministara je na današnjoj sjednici razmatralo prijedlog koji se odnosi na "
                 "cijene goriva i mjere za ublažavanje posljedica rasta cijena.</p>\n";
  }
  return a;
}

// Counts the bytes and drops them, as a socket would take them.
class CountingWriter final : public tmpl::Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    bytes_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return {};
  }
  size_t bytes_ = 0;
};

const tmpl::Set& SharedSet() {
  static const tmpl::Set set = [] {
    auto [s, err] = tmpl::Set::Parse({{"layout.html", std::string(kLayout)}});
    if (err) std::abort();
    return std::move(s);
  }();
  return set;
}

void Render(benchmark::State& state, const char* name, const tmpl::Value& data) {
  const tmpl::Set& set = SharedSet();
  size_t total = 0;
  for (auto _ : state) {
    CountingWriter w;
    if (errors::Error err = set.Execute(w, name, data)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    total += w.bytes_;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["page_bytes"] = static_cast<double>(total) / static_cast<double>(state.iterations());
}

void BM_ListingPage150(benchmark::State& state) {
  std::vector<Article> articles;
  for (int64_t i = 0; i < 150; ++i) articles.push_back(MakeArticle(1000 + i, 0));
  tmpl::Map data;
  data.Set("title", tmpl::Value::String("Vijesti za 09.03.2024."));
  data.Set("articles", tmpl::Value::From(articles));
  data.Set("previous", tmpl::Value::String("/dan/2024-03-08"));
  data.Set("next", tmpl::Value::String("#"));
  Render(state, "homeHTML", tmpl::Value::OfMap(data));
}
BENCHMARK(BM_ListingPage150);

void BM_ArticlePage10K(benchmark::State& state) {
  Article article = MakeArticle(4242, 10 * 1024);
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(article.Title));
  data.Set("article", tmpl::Value::From(article));
  data.Set("previous", tmpl::Value::String("/4241/prethodni"));
  data.Set("next", tmpl::Value::String("/4243/sljedeci"));
  Render(state, "articleHTML", tmpl::Value::OfMap(data));
}
BENCHMARK(BM_ArticlePage10K);

// ---- the site's own templates ----

// The template files the server loads, in the server's (sorted) order.
const tmpl::Set& SiteSet() {
  static const tmpl::Set set = [] {
    std::vector<std::string> paths;
    for (const char* name : {"article.html", "card.html", "home.html", "layout.html"}) {
      paths.push_back(std::string(TMPL_BENCH_TEMPLATE_DIR) + "/" + name);
    }
    auto [s, err] = tmpl::Set::ParseFiles(paths);
    if (err) {
      std::fprintf(stderr, "%s\n", err.Text().c_str());
      std::abort();
    }
    return std::move(s);
  }();
  return set;
}

constexpr const char* kSiteTitles[] = {
    "Vlada FBiH usvojila izmjene Zakona o akcizama: gorivo jeftinije od januara",
    "Snijeg i poledica na putevima, \"BIHAMK\" upozorava vozače na oprez",
    "Mostar: Počela izgradnja novog mosta preko Neretve",
    "Dodik & Schmidt: Nova runda razgovora o budžetu <najavljena> za ponedjeljak",
    "Cijene u trgovinama rastu, građani sve teže pune potrošačku korpu",
    "Željeznički saobraćaj između Sarajeva i Čapljine ponovo uspostavljen",
    "Ekskluzivno: Kako je izgledala noć u kojoj je srušen rekord u potrošnji struje",
};
constexpr const char* kSiteSlugs[] = {
    "vlada-fbih-usvojila-izmjene-zakona-o-akcizama-gorivo-jeftinije-od-januara",
    "snijeg-i-poledica-na-putevima-bihamk-upozorava-vozace-na-oprez",
    "mostar-pocela-izgradnja-novog-mosta-preko-neretve",
    "dodik-schmidt-nova-runda-razgovora-o-budzetu-najavljena-za-ponedjeljak",
    "cijene-u-trgovinama-rastu-gradjani-sve-teze-pune-potrosacku-korpu",
    "zeljeznicki-saobracaj-izmedju-sarajeva-i-capljine-ponovo-uspostavljen",
    "ekskluzivno-kako-je-izgledala-noc-u-kojoj-je-srusen-rekord-u-potrosnji-struje",
};
// The sources and their addresses: three with badges of their own, and
// others shown by the host of the address.
struct SiteSource {
  int64_t id;
  const char* name;
  const char* url_prefix;
};
constexpr SiteSource kSiteSources[] = {
    {1, "klix", "https://www.klix.ba/vijesti/bih/"},
    {2, "srpskainfo", "https://srpskainfo.com/"},
    {3, "bljesak", "https://www.bljesak.info/vijesti/flash/"},
    {1, "klix", "https://www.klix.ba/vijesti/svijet/"},
    {4, "arhivnik", "https://www.nezavisne.com/novosti/bih/"},
    {2, "srpskainfo", "https://srpskainfo.com/"},
    {3, "bljesak", "https://www.bljesak.info/sport/"},
    {5, "arhivnik", "https://n1info.ba/vijesti/"},
};

// The age text the server gives an article created `age_minutes` before
// the rendering: minutes, then hours, past a day the time itself.
std::string AgeText(int64_t age_minutes, const date::Time& created) {
  if (age_minutes < 60) return "Prije " + std::to_string(age_minutes) + " minuta.";
  if (age_minutes < 24 * 60) return "Prije " + std::to_string(age_minutes / 60) + " sati.";
  return date::Format(created, "02.01.2006. 15:04:05");
}

// The articles of one day, newest first as the database lists them, one
// every ten minutes back from 23:55 local time (CET) of `day`, seen
// `now_minutes` after that day's midnight, with no content (the listing
// template cannot show it).
std::vector<Article> DayArticles(const date::Time& day_midnight_utc, int64_t now_minutes, size_t count) {
  std::vector<Article> articles;
  for (size_t i = 0; i < count; ++i) {
    const auto k = static_cast<int64_t>(i);
    const int64_t minute_of_day = 23 * 60 + 55 - k * 10;  // local time
    Article a;
    a.ID = 812000 - k;
    a.Title = kSiteTitles[i % std::size(kSiteTitles)];
    a.Slug = kSiteSlugs[i % std::size(kSiteSlugs)];
    const SiteSource& src = kSiteSources[i % std::size(kSiteSources)];
    a.OriginalUrl = std::string(src.url_prefix) + a.Slug + "/" + std::to_string(900000 - k);
    a.SourceId = src.id;
    a.SourceName = src.name;
    a.CreatedAt = date::InZone(date::Add(day_midnight_utc, (minute_of_day - 60) * date::kMinute), 3600, "CET");
    a.FormatedCreatedAt = AgeText(now_minutes - minute_of_day, a.CreatedAt);
    articles.push_back(std::move(a));
  }
  return articles;
}

// The data renderListing hands the listing template.
void RenderListing(benchmark::State& state, std::string_view title, const std::vector<Article>& articles,
                   std::string_view previous, std::string_view next) {
  const tmpl::Set& set = SiteSet();
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(title));
  data.Set("articles", tmpl::Value::List(articles));
  data.Set("previous", tmpl::Value::String(previous));
  data.Set("next", tmpl::Value::String(next));
  size_t total = 0;
  for (auto _ : state) {
    CountingWriter w;
    if (errors::Error err = set.Execute(w, "homeHTML", tmpl::Value::OfMap(data))) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    total += w.bytes_;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["page_bytes"] = static_cast<double>(total) / static_cast<double>(state.iterations());
}

constexpr size_t kSiteListingSize = 136;

// Today's front page late in the evening: the newest articles counted in
// minutes, the rest in hours.
void BM_SiteFrontPage(benchmark::State& state) {
  const std::vector<Article> articles =
      DayArticles(date::UtcDate(2026, 12, 21), 23 * 60 + 58, kSiteListingSize);
  RenderListing(state, "Pocetna", articles, "/dan/2026-12-20", "/");
}
BENCHMARK(BM_SiteFrontPage);

// Yesterday's page, seen the next evening: every article past a day old.
void BM_SiteDayPage(benchmark::State& state) {
  const std::vector<Article> articles =
      DayArticles(date::UtcDate(2026, 12, 20), 24 * 60 + 23 * 60 + 58, kSiteListingSize);
  RenderListing(state, "Arhivnik na dan 2026-12-20", articles, "/dan/2026-12-19", "/");
}
BENCHMARK(BM_SiteDayPage);

// One article page: a story of about 13 KB of text (escaped as it is
// written out), its date and weekday, its source's badge.
void BM_SiteArticlePage(benchmark::State& state) {
  Article a = DayArticles(date::UtcDate(2026, 12, 20), 24 * 60, 1)[0];
  const std::string paragraph =
      "Vlada Federacije BiH je na današnjoj sjednici usvojila izmjene zakona, a ministar je "
      "rekao da će \"cijene goriva\" pasti već od januara, što će građani osjetiti na pumpama. "
      "Opozicija tvrdi da je riječ o predizbornom potezu & da budžet <nije> spreman.\n";
  while (a.Content.size() < 13000) a.Content += paragraph;
  const tmpl::Set& set = SiteSet();
  tmpl::Map data;
  data.Set("title", tmpl::Value::String(a.Title));
  data.Set("article", tmpl::Value::From(a));
  data.Set("previous", tmpl::Value::String("/812001/prethodni"));
  data.Set("next", tmpl::Value::String("#"));
  size_t total = 0;
  for (auto _ : state) {
    CountingWriter w;
    if (errors::Error err = set.Execute(w, "articleHTML", tmpl::Value::OfMap(data))) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    total += w.bytes_;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["page_bytes"] = static_cast<double>(total) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SiteArticlePage);

tmpl::Set ParseOrDie(std::string_view text) {
  auto [set, err] = tmpl::Set::Parse({{"x", std::string(text)}});
  if (err) std::abort();
  return std::move(set);
}

// 2,000 slice calls on a 100,000-element list: each slice is a view, so a
// call costs the same whatever the list's length.
void BM_SliceLargeList(benchmark::State& state) {
  const tmpl::Set set = ParseOrDie("{{range .starts}}{{len (slice $.items .)}} {{end}}");
  std::vector<int64_t> items(100000);
  for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int64_t>(i);
  std::vector<int64_t> starts(2000);
  for (size_t i = 0; i < starts.size(); ++i) starts[i] = static_cast<int64_t>(i * 50);
  tmpl::Map data;
  data.Set("items", tmpl::Value::From(items));
  data.Set("starts", tmpl::Value::From(starts));
  for (auto _ : state) {
    CountingWriter w;
    if (errors::Error err = set.Execute(w, "x", tmpl::Value::OfMap(data))) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(starts.size()));
}
BENCHMARK(BM_SliceLargeList)->Unit(benchmark::kMillisecond);

// A template that calls itself once per list element: n + 1 nested calls,
// which run on a chain of spare stacks beyond the first megabyte of stack.
void BM_NestedTemplateCalls(benchmark::State& state) {
  const tmpl::Set set =
      ParseOrDie(R"({{define "r"}}{{if .}}{{template "r" slice . 1}}{{end}}{{end}}{{template "r" .}})");
  const std::vector<int> items(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CountingWriter w;
    if (errors::Error err = set.Execute(w, "x", tmpl::Value::From(items))) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NestedTemplateCalls)->Arg(100)->Arg(10'000)->Arg(99'999)->Unit(benchmark::kMillisecond);

}  // namespace
