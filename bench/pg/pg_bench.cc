// Timestamp parsing, and round trips against a running server on one event
// loop: start one with scripts/pg-cluster.sh and set TEST_PG_PORT and
// TABLOTEKA_DB_PASSWORD; without them the server benchmarks are skipped. The
// server benchmarks fill a table of their own, pg_bench_articles.
//
//   ArticleStatements/pipelined:1/clients:N  the article page's three
//     statements in one pipeline, N pages at a time on the loop
//   ArticleStatements/pipelined:0/clients:N  the same three, one round trip each
//   ListingStatement/equivalent:0|1          a day's listing with the content
//     rule as LENGTH(content) > 10, or as its exact equivalent
#include <benchmark/benchmark.h>

#include "date/date.h"
#include "pg/pg.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The argument picks the text: 0 has whole seconds and no offset, 1 has six fraction digits and an
// offset of five and a half hours, so the two runs time a short and a long form.
void BM_ParseTimestamp(benchmark::State& state) {
  constexpr std::string_view kTexts[] = {"2024-03-09 07:05:00", "2024-03-09 07:05:00.123456+05:30"};
  const std::string_view text = kTexts[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(pg::ParseTimestamp(text));
}
BENCHMARK(BM_ParseTimestamp)->Arg(0)->Arg(1);

// Ids run from 1 to kArticles without gaps, and RunPages draws from the same range, so the row
// asked for by id exists once the table is filled.
constexpr int kArticles = 20000;
constexpr int kArticlesPerDay = 140;

constexpr std::string_view kById =
    "select id,title, content, slug, original_url, source_id, created_at from pg_bench_articles "
    "where id = $1 and slug = $2";
// Bound to the article's id and 0, this walks down from the article: id 500 finds 499. Id 1 finds
// no row, which does not count as a failure.
constexpr std::string_view kPrevious =
    "select id,title, content, slug, original_url, source_id, created_at from pg_bench_articles "
    "where id < $1 and id > $2 order by id desc limit 1";
// Here the article's id is $2, the lower bound, and $1 is an upper bound 1000 ids further on: id
// 500 binds 1500 and 500 and finds 501.
constexpr std::string_view kNext =
    "select id,title, content, slug, original_url, source_id, created_at from pg_bench_articles "
    "where id < $1 and id > $2 order by id asc limit 1";
// The two rules agree because a UTF-8 character takes at most 4 bytes: more than 40 bytes means
// more than 10 characters. Shorter texts fall to the second arm, so 11 one-byte letters still
// pass. The byte length comes from the value's header, while LENGTH has to unpack and scan the
// text.
constexpr std::string_view kListing[] = {
    "select id,title, content, slug, original_url, source_id, created_at from pg_bench_articles "
    "where created_at > $1 and created_at < $2 and LENGTH(content) > 10 order by id desc",
    "select id,title, content, slug, original_url, source_id, created_at from pg_bench_articles "
    "where created_at > $1 and created_at < $2 and (octet_length(content) > 40 OR LENGTH(content) > 10) "
    "order by id desc",
};

std::optional<pg::Params> ServerParams() {
  const char* port = std::getenv("TEST_PG_PORT");
  const char* password = std::getenv("TABLOTEKA_DB_PASSWORD");
  if (port == nullptr || password == nullptr) return std::nullopt;
  return pg::Params{{"host", "localhost"},      {"port", port},         {"user", "tabloteka"},
                    {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", password}};
}

// Fills pg_bench_articles once per process: kArticles rows, 2-12 KB of text
// each, kArticlesPerDay a day from 2024-01-01.
bool FillTable(const pg::Params& params) {
  // The static holds a failure as well as a success: later benchmarks in the process neither
  // refill the table nor try again, and the params of the first call are the ones that count.
  static const bool filled = [&] {
    auto [conn, err] = pg::Conn::Open(params);
    if (err) {
      std::fprintf(stderr, "pg_bench: %s\n", err.Text().c_str());
      return false;
    }
    const std::vector<std::string> none;
    // Order matters: the drop lets a rerun start afresh, the index is built after the rows are in,
    // and analyze gives the planner statistics on the final data. Row g = 140 gets 140 / 140 = 1
    // day and 140 seconds, so 2024-01-02 00:02:20; integer division puts ids 140 to 279 on that
    // day.
    const std::string statements[] = {
        std::string("drop table if exists pg_bench_articles"),
        std::string("create table pg_bench_articles (id integer primary key, title text, content text,"
                    " slug text, original_url text, source_id integer, created_at timestamp)"),
        std::string("insert into pg_bench_articles select g, 'Naslov ' || g,"
                    " repeat(md5(g::text) || ' rijec ', 60 + (g * 7919) % 300), 'clanak-' || g,"
                    " 'https://example.com/' || g, g % 5,"
                    " timestamp '2024-01-01' + (g / " +
                    std::to_string(kArticlesPerDay) +
                    ") * interval '1 day' + (g % 86400) * interval '1 second'"
                    " from generate_series(1, " +
                    std::to_string(kArticles) + ") g"),
        std::string("create index on pg_bench_articles (created_at)"),
        std::string("analyze pg_bench_articles"),
    };
    for (const std::string& sql : statements) {
      // The first failure ends the fill, since each later statement needs the table that the
      // earlier ones make.
      if (const pg::Error failed = conn->Execute(sql, none).error) {
        std::fprintf(stderr, "pg_bench: %s: %s\n", sql.c_str(), failed.Text().c_str());
        return false;
      }
    }
    return true;
  }();
  return filled;
}

// Runs `clients` coroutines of `page` per iteration on one loop and counts
// pages per second.
template <class Page>
void RunPages(benchmark::State& state, int clients, Page page) {
  const std::optional<pg::Params> params = ServerParams();
  if (!params || !FillTable(*params)) {
    // A failed fill ends here with this same text; FillTable has by then printed the actual cause
    // to stderr.
    state.SkipWithError("no server: set TEST_PG_PORT and TABLOTEKA_DB_PASSWORD");
    return;
  }
  boost::asio::io_context loop{1};
  pg::Pools pools(*params, {}, static_cast<size_t>(clients));
  // The fixed seed gives each run the same sequence of ids, so variants with equal client counts
  // ask for the same articles.
  std::mt19937 random(42);
  int failures = 0;
  for (auto _ : state) {
    int done = 0;
    for (int c = 0; c < clients; ++c) {
      const int64_t id = 1 + static_cast<int64_t>(random() % kArticles);
      // The id is captured by value because it ends with this pass of the for loop, before the
      // coroutine runs. The rest is captured by reference and outlives the coroutines' use of it,
      // as the iteration waits until done reaches clients. One thread runs the loop, so the plain
      // int counters need no lock.
      boost::asio::co_spawn(
          loop,
          [&, id]() -> boost::asio::awaitable<void> {
            pg::Handle handle = pools.Get(loop.get_executor());
            failures += co_await page(handle, id);
            ++done;
          },
          boost::asio::detached);
    }
    // An io_context that ran out of work stays stopped, and run_one would then return at once
    // without running the new coroutines. Counting pages, instead of calling run(), ends the
    // iteration at the last page even if other work is pending on the loop.
    loop.restart();
    while (done < clients) loop.run_one();
  }
  if (failures > 0) state.SkipWithError("statements failed");
  // An item is a page, not a statement: 10 iterations with 8 clients count as 80.
  state.SetItemsProcessed(state.iterations() * clients);
}

void BM_ArticleStatements(benchmark::State& state) {
  const bool pipelined = state.range(0) != 0;
  RunPages(state, static_cast<int>(state.range(1)),
           [pipelined](pg::Handle& handle, int64_t id) -> boost::asio::awaitable<int> {
             std::vector<pg::Statement> statements;
             statements.push_back({std::string(kById), {std::to_string(id), "clanak-" + std::to_string(id)}});
             statements.push_back({std::string(kPrevious), {std::to_string(id), "0"}});
             statements.push_back({std::string(kNext), {std::to_string(id + 1000), std::to_string(id)}});
             std::vector<pg::Outcome> outcomes;
             // Both branches leave one outcome per statement in the same order, so the counting
             // below is shared and only the number of round trips differs.
             if (pipelined) {
               outcomes = co_await handle.Run(std::move(statements));
             } else {
               for (pg::Statement& statement : statements) {
                 std::vector<pg::Statement> one;
                 one.push_back(std::move(statement));
                 std::vector<pg::Outcome> got = co_await handle.Run(std::move(one));
                 outcomes.push_back(std::move(got[0]));
               }
             }
             int failures = 0;
             for (const pg::Outcome& outcome : outcomes) failures += outcome.error ? 1 : 0;
             co_return failures;
           });
}
// Wall time is the measure because the loop thread spends much of a page waiting for the server,
// which CPU time would leave out.
BENCHMARK(BM_ArticleStatements)
    ->ArgNames({"pipelined", "clients"})
    ->ArgsProduct({{0, 1}, {1, 8, 32}})
    ->UseRealTime();

void BM_ListingStatement(benchmark::State& state) {
  const std::string_view sql = kListing[state.range(0)];
  RunPages(state, 4, [sql](pg::Handle& handle, int64_t id) -> boost::asio::awaitable<int> {
    // The same division as in the fill, so the day listed is the one holding article id: 141 / 140
    // = 1 gives 2024-01-02 to 2024-01-03. The query's bounds are strict, yet no row is lost, as
    // ids start at 1 and none falls on midnight.
    const date::Time day = date::AddDays(date::UtcDate(2024, 1, 1), static_cast<int>(id / kArticlesPerDay));
    std::vector<std::string> params = {date::IsoDate(day), date::IsoDate(date::AddDays(day, 1))};
    auto [rows, err] = co_await handle.Query(std::string(sql), std::move(params));
    benchmark::DoNotOptimize(rows.Count());
    co_return err ? 1 : 0;
  });
}
BENCHMARK(BM_ListingStatement)->ArgName("equivalent")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
