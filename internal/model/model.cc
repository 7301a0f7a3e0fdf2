#include "model/model.h"

#include <cmath>
#include <cstdio>

namespace model {
namespace {

constexpr std::string_view kKlixName = "klix";
constexpr std::string_view kSrpskainfoName = "srpskainfo";
constexpr std::string_view kBljesakName = "bljesak";
constexpr std::string_view kOtherSourceName = "arhivnik";
constexpr std::string_view kCreatedAtLayout = "02.01.2006. 15:04:05";
constexpr double kNanosPerHour = 3.6e12;
constexpr double kNanosPerMinute = 6e10;
constexpr double kMaxHoursAsAge = 24;

std::string formatCount(const char* format, int64_t value) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, format, static_cast<long long>(value));
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string SourceName(int64_t sourceId) {
  switch (sourceId) {
    case KlixSource: return std::string(kKlixName);
    case SrpskainfoSource: return std::string(kSrpskainfoName);
    case BljesakSource: return std::string(kBljesakName);
    default: return std::string(kOtherSourceName);
  }
}

std::string FormatCreatedAt(const date::Time& createdAt, const date::Time& now) {
  const int64_t age = date::Sub(now, createdAt);
  // Whole hours and the rest apart, so that large ages keep their precision.
  const int64_t wholeHours = age / date::kHour;
  const double hours =
      static_cast<double>(wholeHours) + static_cast<double>(age % date::kHour) / kNanosPerHour;
  if (hours < 1) {
    const int64_t wholeMinutes = age / date::kMinute;
    const double minutes = static_cast<double>(wholeMinutes) +
                           static_cast<double>(age % date::kMinute) / kNanosPerMinute;
    return formatCount("Prije %lld minuta.", static_cast<int64_t>(std::floor(minutes)));
  }
  if (hours > kMaxHoursAsAge) return date::Format(createdAt, kCreatedAtLayout);
  return formatCount("Prije %lld sati.", static_cast<int64_t>(std::floor(hours)));
}

}  // namespace model
