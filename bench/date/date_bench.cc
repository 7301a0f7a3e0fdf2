// Cost of writing a time with the layouts the site's templates use, one call
// per article card, into a string that keeps its capacity as a page buffer does.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "date/date.h"

namespace {

constexpr std::string_view kRfc3339 = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kCardDate = "02.01.2006. 15:04";
constexpr std::string_view kEveryElement =
    "Monday Mon January Jan 1 01 2 02 _2 __2 002 15 03 3 04 4 05 5 PM pm 06 2006 "
    "MST -0700 -07:00 Z07:00 .000 .999999999";
constexpr int kTimes = 64;

// Distinct instants minutes apart, as on a listing page, in a named zone.
std::vector<date::Time> Times() {
  std::vector<date::Time> times;
  const date::Time start = date::InZone(date::FromCivil(2024, 3, 9, 7, 5, 0, 120'000'000, 3600),
                                        3600, "CET");
  for (int i = 0; i < kTimes; ++i) times.push_back(date::Add(start, i * 7 * date::kMinute));
  return times;
}

void AppendWithLayout(benchmark::State& state, std::string_view layout) {
  const std::vector<date::Time> times = Times();
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    date::AppendFormat(out, times[i++ % kTimes], layout);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_AppendFormatRfc3339(benchmark::State& state) { AppendWithLayout(state, kRfc3339); }
BENCHMARK(BM_AppendFormatRfc3339);

void BM_AppendFormatCardDate(benchmark::State& state) { AppendWithLayout(state, kCardDate); }
BENCHMARK(BM_AppendFormatCardDate);

void BM_AppendFormatEveryElement(benchmark::State& state) { AppendWithLayout(state, kEveryElement); }
BENCHMARK(BM_AppendFormatEveryElement);

void BM_ToString(benchmark::State& state) {
  const std::vector<date::Time> times = Times();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(date::ToString(times[i++ % kTimes]));
}
BENCHMARK(BM_ToString);

// A template whose layouts change call by call: the worst case for any reuse.
void BM_AppendFormatRotatingLayouts(benchmark::State& state) {
  const std::vector<date::Time> times = Times();
  constexpr std::string_view kLayouts[] = {kRfc3339, kCardDate, "Jan _2 15:04", "2006-01-02",
                                           "Mon, 02 Jan 2006 15:04:05 MST", "3:04PM"};
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    out.clear();
    date::AppendFormat(out, times[i % kTimes], kLayouts[i % std::size(kLayouts)]);
    ++i;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AppendFormatRotatingLayouts);

// Naming a database value's offset after the session's zone, once per value:
// by name (the cache lookup included) and with the zone already in hand.
void BM_NameZoneByName(benchmark::State& state) {
  std::vector<date::Time> bare;
  for (const date::Time& t : Times()) bare.push_back(date::InZone(t, t.offset_seconds, ""));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(date::NameZone(bare[i++ % kTimes], "Europe/Sarajevo"));
  }
}
BENCHMARK(BM_NameZoneByName);

void BM_NameZoneLoaded(benchmark::State& state) {
  std::vector<date::Time> bare;
  for (const date::Time& t : Times()) bare.push_back(date::InZone(t, t.offset_seconds, ""));
  const auto [zone, err] = date::LoadZone("Europe/Sarajevo");
  if (err) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(date::NameZone(bare[i++ % kTimes], *zone));
}
BENCHMARK(BM_NameZoneLoaded);

}  // namespace
