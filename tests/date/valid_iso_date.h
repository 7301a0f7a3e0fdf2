// An independent statement of which texts are YYYY-MM-DD dates, to judge the
// parser by.
#pragma once

#include <string_view>

namespace date_test {

inline bool IsValidIsoDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  int fields[3] = {0, 0, 0};  // year, month, day
  const int field_of[10] = {0, 0, 0, 0, -1, 1, 1, -1, 2, 2};
  for (size_t i = 0; i < s.size(); ++i) {
    if (field_of[i] < 0) continue;
    if (s[i] < '0' || s[i] > '9') return false;
    fields[field_of[i]] = fields[field_of[i]] * 10 + (s[i] - '0');
  }
  const auto [year, month, day] = fields;
  constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return false;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day >= 1 && day <= kLengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace date_test
