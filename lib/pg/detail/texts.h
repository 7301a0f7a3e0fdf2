// Pieces of libpq's message texts.
#pragma once

#include <string>
#include <string_view>

namespace pg::detail {

// The first line of a libpq message, without the line end and trailing
// spaces. libpq's further lines are hints and the other addresses it tried.
std::string FirstLine(std::string_view message);

// Takes the SQLSTATE out of a verbose report ("FATAL:  28P01: password ..."
// becomes "FATAL:  password ...") and returns it; empty when there is none.
std::string TakeSqlState(std::string& line);

}  // namespace pg::detail
