// Regular expressions in RE2's syntax, matched against a whole input in time
// linear in its length (no backtracking, no recursion on the input).
//
// Syntax: literals; `.` (any character but newline); classes `[a-z]`, `[^/]`,
// `[[:alpha:]]`, `\d \s \w \D \S \W` (ASCII); escapes `\n \t \x41 \x{1F600}`
// and `\` before any punctuation; groups `(re)`, `(?P<name>re)`,
// `(?<name>re)` that capture and `(?:re)` that does not; alternation `a|b`;
// `* + ?`, counted `{m}`, `{m,}`, `{m,n}` (up to 1000), each lazy with a
// trailing `?`; assertions `^ $ \A \z \b \B` (of the whole input). A `\`
// before a non-ASCII character or before a byte that is not UTF-8 matches
// exactly that character or byte, so quoted text keeps any bytes it holds.
// Flags such as `(?i)` are refused.
//
// Input is read as UTF-8; a byte that is not part of a valid sequence counts
// as one U+FFFD. Among several ways to match, groups report the leftmost-first
// one (the one Perl and RE2 choose). Knows nothing of the application.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/errors.h"

namespace regex {

namespace detail {
class Program;
}  // namespace detail

// Where a group matched, as byte offsets [begin, end) of the input; both
// npos when the group took no part in the match.
struct Span {
  std::size_t begin;
  std::size_t end;
};

// A compiled expression; a default-constructed one matches nothing. Copies
// share the compiled form, which never changes, so one Program may be used
// by many threads at once.
class Program {
 public:
  Program();
  // The number of capturing groups.
  int Groups() const;

 private:
  friend errors::Result<Program> Compile(std::string_view pattern);
  friend bool FullMatch(const Program&, std::string_view, std::vector<Span>*);
  std::shared_ptr<const detail::Program> compiled_;
  int groups_ = 0;
};

// Compiles `pattern`. Fails on a syntax error, naming the fault and the
// pattern ("invalid regular expression `[a-`: missing closing ]"), and on
// expressions that would compile to more than 65,536 instructions
// ("regular expression too large").
errors::Result<Program> Compile(std::string_view pattern);

// Whether all of `input` matches. On a match `groups`, when given, receives
// one Span per capturing group, numbered by their opening parentheses.
bool FullMatch(const Program& program, std::string_view input,
               std::vector<Span>* groups = nullptr);

}  // namespace regex
