/*
 * Order statistics and a guarded quotient, as functions without shared state; Median and
 * Percentile sort their own by-value copy, so the caller's samples keep their order.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace site_stats {

std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<double> Percentile(std::vector<double> values, double q) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const double n = static_cast<double>(values.size());
  // The rank, rounded up, with a little slack so that 0.99 * 100 stays 99.
  double rank = std::ceil(q * n - 1e-9);
  // Keeps the index valid: q = 1.5 over 2 values gives rank 3, lowered to 2.
  rank = std::clamp(rank, 1.0, n);
  return values[static_cast<std::size_t>(rank) - 1];
}

std::optional<double> Ratio(double a, double b) {
  // The negated test also turns away a NaN b.
  if (!(b > 0)) return std::nullopt;
  return a / b;
}

}  // namespace site_stats
