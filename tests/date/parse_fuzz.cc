// libFuzzer target: the day-address parser never crashes, accepts exactly the
// valid dates, and gives back the text it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "date/date.h"
#include "valid_iso_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto [t, err] = date::ParseIsoDate(text);
  if (!err != date_test::IsValidIsoDate(text)) std::abort();
  if (!err && date::IsoDate(t) != text) std::abort();
  if (err && !err.Text().starts_with("parsing time \"")) std::abort();
  return 0;
}
