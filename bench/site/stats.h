// The site benchmark's statistics: medians, percentiles and ratios of the
// figures its harness collects, one rule each, so that every table of the
// report ranks its samples the same way.
#pragma once

#include <optional>
#include <vector>

namespace site_stats {

// The middle value; for an even count the mean of the two middle values.
// None for no values.
std::optional<double> Median(std::vector<double> values);

// The nearest-rank percentile: the value at rank ceil(q * n) of the sorted
// values, ranks counted from 1 and kept within 1..n (q = 0 gives the least,
// q = 1 the greatest). None for no values.
std::optional<double> Percentile(std::vector<double> values, double q);

// a / b; none when b is not positive (a ceiling that answered nothing).
std::optional<double> Ratio(double a, double b);

}  // namespace site_stats
