// The server's text form of a timestamp read without building an error, for
// the rows of a result; ParseTimestamp (pg.h) words the failure.
#pragma once

#include <string_view>

#include "date/date.h"

namespace pg::detail {

// What ParseTimestamp reads, into `out`; false where it fails.
bool ReadTimestamp(std::string_view text, bool with_time, date::Time& out);

}  // namespace pg::detail
