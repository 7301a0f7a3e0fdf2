#include "http/detail/wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace {

// What the C library writes for the instant, the form HTTP's Date takes.
std::string Reference(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(out, n);
}

// Each instant right after another one (within the clock's range, 1678-2262): the text kept for the second
// before must never answer for the next.
TEST(HttpDate, AgreesWithTheCLibraryAcrossDaysMonthsAndLeapYears) {
  const int64_t instants[] = {0,          59,         86399,      86400,      951782399,  951782400,
                              951868800,  946684799,  946684800,  1709164800, 1709251199, 1735689599,
                              1735689600, 4107542400, 4107628799, 784111777};
  for (const int64_t s : instants) {
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(s));
    EXPECT_EQ(http::detail::FormatHttpDate(when), Reference(s)) << s;
    EXPECT_EQ(http::detail::FormatHttpDate(when + std::chrono::milliseconds(999)), Reference(s)) << s;
  }
  EXPECT_EQ(
      http::detail::FormatHttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(784111777))),
      "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDate, EveryDayOfFourCenturiesAgreesWithTheCLibrary) {
  for (int64_t day = -36524 * 2; day < 36524 * 2; ++day) {
    const int64_t s = day * 86400 + 12 * 3600 + 34 * 60 + 56;
    ASSERT_EQ(http::detail::FormatHttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(s))),
              Reference(s))
        << s;
  }
}

}  // namespace
