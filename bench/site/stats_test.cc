/*
 * Checks Median, Percentile and Ratio against tables of small inputs whose answers can be worked
 * out by hand. The comparisons are exact and made on optionals, so "no value" and 0 are different
 * results.
 */
#include "stats.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using site_stats::Median;
using site_stats::Percentile;
using site_stats::Ratio;

struct MedianCase {
  const char* name;
  std::vector<double> values;
  std::optional<double> median;
};

TEST(SiteStats, Median) {
  const MedianCase cases[] = {
      {"empty", {}, std::nullopt},
      {"one", {7}, 7},
      {"odd, unsorted", {9, 1, 5}, 5},
      {"even: the mean of the middles", {4, 1, 3, 2}, 2.5},
      {"two", {10, 20}, 15},
      {"ties in the middle", {3, 3, 3, 1, 9}, 3},
      {"ties across the middles", {1, 2, 2, 8}, 2},
      {"all equal, even", {6, 6, 6, 6}, 6},
  };
  // The case name is printed on a failure, which otherwise would not tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(Median(c.values), c.median) << c.name;
}

struct PercentileCase {
  const char* name;
  std::vector<double> values;
  double q;
  std::optional<double> value;
};

TEST(SiteStats, Percentile) {
  // Filled from 100 down to 1, so a rank read without sorting would give a wrong value: the 99th
  // entry as stored is 2.
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);
  const PercentileCase cases[] = {
      {"empty", {}, 0.5, std::nullopt},
      {"one value, any q", {4}, 0.99, 4},
      {"q 0 is the least", {5, 2, 8}, 0, 2},
      {"q 1 is the greatest", {5, 2, 8}, 1, 8},
      {"p50 of an odd count is the middle", {5, 2, 8}, 0.5, 5},
      {"p50 of an even count is the lower middle", {4, 1, 3, 2}, 0.5, 2},
      {"p99 of 100 is the 99th", hundred, 0.99, 99},
      {"p99 of 10 is the greatest", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.99, 10},
      {"p50 of 100 is the 50th", hundred, 0.5, 50},
      {"ties", {2, 2, 2, 9}, 0.75, 2},
      {"above 1 stays the greatest", {1, 3}, 1.5, 3},
      {"below 0 stays the least", {1, 3}, -1, 1},
  };
  // The list {4, 1, 3, 2} gives 2 here but 2.5 in the Median table: a percentile is never an
  // average.
  for (const auto& c : cases) EXPECT_EQ(Percentile(c.values, c.q), c.value) << c.name;
}

TEST(SiteStats, Ratio) {
  EXPECT_EQ(Ratio(50, 200), 0.25);
  EXPECT_EQ(Ratio(3, 0), std::nullopt);
  EXPECT_EQ(Ratio(3, -1), std::nullopt);
  // A zero numerator is a real ratio; only the divisor can make it none.
  EXPECT_EQ(Ratio(0, 4), 0.0);
}

}  // namespace
