// libFuzzer target: the timestamp parser never crashes, and what it accepts
// has the server's shape and a calendar-valid reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "date/date.h"
#include "pg/pg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool with_time : {true, false}) {
    const auto [t, err] = pg::ParseTimestamp(text, with_time);
    if (err) {
      if (!err.Text().starts_with("cannot parse time \"")) std::abort();
      continue;
    }
    if (text.size() < 10 || text.find('-') < 4) std::abort();
    const date::Civil civil = date::ToCivil(t);
    if (civil.month < 1 || civil.month > 12 || civil.day < 1 ||
        civil.day > date::DaysInMonth(civil.year, civil.month)) {
      std::abort();
    }
  }
  return 0;
}
