// Timestamp parsing, and pooled round trips against a running server: start
// one with scripts/pg-cluster.sh and set TEST_PG_PORT and
// TABLOTEKA_DB_PASSWORD; without them the server benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pg/pg.h"

namespace {

void BM_ParseTimestamp(benchmark::State& state) {
  constexpr std::string_view kTexts[] = {"2024-03-09 07:05:00", "2024-03-09 07:05:00.123456+05:30"};
  const std::string_view text = kTexts[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(pg::ParseTimestamp(text));
}
BENCHMARK(BM_ParseTimestamp)->Arg(0)->Arg(1);

// Null when no server was named.
const pg::Pool* ServerPool() {
  static const std::optional<pg::Pool> pool = []() -> std::optional<pg::Pool> {
    const char* port = std::getenv("TEST_PG_PORT");
    const char* password = std::getenv("TABLOTEKA_DB_PASSWORD");
    if (port == nullptr || password == nullptr) return std::nullopt;
    return pg::Pool({{"host", "localhost"}, {"port", port}, {"user", "tabloteka"},
                     {"dbname", "tablotekaweb"}, {"sslmode", "disable"}, {"password", password}});
  }();
  return pool ? &*pool : nullptr;
}

// One request's worth: a handle, one statement of 50 rows, read, released.
void BM_PooledQuery(benchmark::State& state) {
  const pg::Pool* pool = ServerPool();
  if (pool == nullptr) {
    state.SkipWithError("TEST_PG_PORT and TABLOTEKA_DB_PASSWORD not set");
    return;
  }
  const std::vector<std::string> params = {"50"};
  for (auto _ : state) {
    pg::Handle handle = pool->Get();
    auto [rows, err] = handle.Execute(
        "select g, 'title ' || g, now()::timestamp from generate_series(1, $1::int) g", params);
    if (err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
    int64_t id = 0;
    date::Time created;
    for (int row = 0; row < rows.Count(); ++row) {
      benchmark::DoNotOptimize(rows.ReadInt(row, 0, id));
      benchmark::DoNotOptimize(rows.ReadTime(row, 2, created));
    }
  }
}
BENCHMARK(BM_PooledQuery)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
