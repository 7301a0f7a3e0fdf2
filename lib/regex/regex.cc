/*
 * Joins the pattern parser and the compiled matcher behind a small value type. Compiling parses
 * first and stops at the first error; matching runs the shared compiled form and turns its flat
 * slot array into spans.
 */
#include "regex/regex.h"

#include <string_view>
#include <utility>
#include <vector>

#include "regex/detail/program.h"
#include "regex/detail/syntax.h"

namespace regex {

Program::Program() = default;

int Program::Groups() const { return groups_; }

errors::Result<Program> Compile(std::string_view pattern) {
  auto [parsed, parse_error] = detail::Parse(pattern);
  if (parse_error) return {{}, parse_error};
  auto [compiled, compile_error] = detail::Program::Compile(*parsed.root, parsed.groups);
  if (compile_error) return {{}, compile_error};
  Program program;
  program.compiled_ = std::move(compiled);
  program.groups_ = parsed.groups;
  return {std::move(program), {}};
}

bool FullMatch(const Program& program, std::string_view input, std::vector<Span>* groups) {
  if (!program.compiled_) return false;
  std::vector<std::size_t> slots;
  if (!program.compiled_->FullMatch(input, slots)) return false;
  if (groups) {
    groups->resize(static_cast<std::size_t>(program.groups_));
    // Group i owns slots 2i and 2i+1, so group 1 reads slots 2 and 3. A failed match returns
    // earlier and leaves the caller's vector untouched.
    for (std::size_t i = 0; i < groups->size(); ++i) {
      (*groups)[i] = {slots[2 * i], slots[2 * i + 1]};
    }
  }
  return true;
}

}  // namespace regex
