// The parsed form of a regular expression: an RE2-style subset (literals,
// escapes, classes, `.`, groups, alternation, the usual quantifiers and a few
// zero-width assertions). Parsing happens once, at compile time; the inputs
// matched later never reach the parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace regex::detail {

// A set of code points as sorted, merged, inclusive ranges.
using RuneRanges = std::vector<std::pair<char32_t, char32_t>>;

inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr char32_t kReplacementRune = 0xFFFD;
// Repetition counts above this are refused, as RE2 does.
inline constexpr int kMaxRepeat = 1000;

enum class Assertion : uint8_t { kBeginText, kEndText, kWordBoundary, kNotWordBoundary };

struct Node {
  enum class Kind : uint8_t {
    kEmpty,      // matches the empty string
    kLiteral,    // `rune`, compared exactly (may be an invalid-byte marker)
    kClass,      // one code point from `ranges`
    kAnyNotNL,   // `.`
    kAssert,     // `assertion`
    kCapture,    // `subs[0]`, recorded in capture group `group`
    kConcat,     // `subs` in order
    kAlternate,  // `subs`, earlier alternatives preferred
    kRepeat,     // `subs[0]` from `min` to `max` times (max < 0: unbounded)
  };

  Kind kind = Kind::kEmpty;
  char32_t rune = 0;
  RuneRanges ranges;
  Assertion assertion = Assertion::kBeginText;
  int group = 0;
  int min = 0;
  int max = 0;
  bool greedy = true;
  std::vector<std::unique_ptr<Node>> subs;
};

using NodePtr = std::unique_ptr<Node>;

// A parsed pattern; its capture nodes use groups 0..groups-1, numbered in the
// order of their opening parentheses.
struct Parsed {
  NodePtr root;
  int groups = 0;
};

// Parses `pattern`; the error names the fault and the pattern.
errors::Result<Parsed> Parse(std::string_view pattern);

// One code point decoded from `input` at `pos` (< its size), with its width in
// bytes. A byte that does not start a valid UTF-8 sequence decodes, width 1,
// to a marker outside Unicode (`IsInvalidByteRune`) so literal bytes still
// compare exactly; classes see such a marker as U+FFFD.
struct Decoded {
  char32_t rune;
  uint32_t width;
};
Decoded DecodeRune(std::string_view input, std::size_t pos);

inline constexpr char32_t kInvalidByteBase = 0x110000;
constexpr bool IsInvalidByteRune(char32_t r) { return r >= kInvalidByteBase; }

}  // namespace regex::detail
