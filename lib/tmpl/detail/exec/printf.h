// fmt.Sprintf, Sprint and Sprintln over Values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tmpl/tmpl.h"

namespace tmpl::detail {

// fmt.Sprintf: verbs %v %s %d %q %x %X %c %t %f %F %e %E %g %G %b %o %O %U
// %T %% with flags + - # space 0, width and precision (also *); mismatches
// print as fmt does: %!d(string=x), %!s(MISSING), %!(EXTRA int=1), %!(NOVERB).
void AppendSprintf(std::string& out, std::string_view format, const Value* args, size_t n);
// fmt.Sprintf(format, arg) where that is a prefix of a text argument, as for
// "%s" and "%.5s": the prefix itself, a view of the argument's text that
// needs no formatting. False for any other format or argument.
bool SprintfPrefix(std::string_view format, const Value& arg, std::string_view& result);
// fmt.Sprint: operands side by side, a space between two that are not text.
void AppendSprint(std::string& out, const Value* args, size_t n);
// fmt.Sprintln: operands separated by spaces, then a newline.
void AppendSprintln(std::string& out, const Value* args, size_t n);

}  // namespace tmpl::detail
