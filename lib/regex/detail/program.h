// A compiled regular expression run as a Pike VM (a Thompson NFA that carries
// capture slots per thread). Matching takes time linear in the input's length
// times the program's size, uses no recursion, and keeps the leftmost-first
// (Perl, RE2) preference among alternatives when it reports captures.
//
// Many expressions, route patterns above all, are literals and capture groups
// of one repeated class, each group followed by the end or by a literal
// outside its class (`/([0-9]+)/([^/]+)`). Such an expression has only one
// way to match, so it is matched by a single greedy scan instead, with the
// same result.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "regex/detail/syntax.h"

namespace regex::detail {

// Programs larger than this are refused at compile time (a guard against
// huge counted repetitions such as (a{1000}){1000}).
inline constexpr std::size_t kMaxInstructions = 1 << 16;

class Program final {
 public:
  // Compiles `root`, whose capture nodes use groups 0..groups-1, into a
  // program that must match a whole input. Fails when it grows too large.
  // `engine` kPikeVM turns the greedy scan off (to compare the two).
  enum class Engine : uint8_t { kAuto, kPikeVM };
  static errors::Result<std::unique_ptr<Program>> Compile(const Node& root, int groups,
                                                          Engine engine = Engine::kAuto);

  // Whether `input` matches as a whole. On success `slots` holds, for group
  // i, the byte offsets of its start and end at 2i and 2i+1 (npos if unset).
  bool FullMatch(std::string_view input, std::vector<std::size_t>& slots) const;

  std::size_t Size() const { return insts_.size(); }
  // Whether FullMatch uses the greedy scan.
  bool Scans() const { return scan_; }

 private:
  enum class Op : uint8_t { kRune, kClass, kAnyNotNL, kSplit, kJmp, kSave, kAssert, kMatch };
  struct Inst {
    Op op;
    uint32_t a = 0;  // rune, class index, preferred target, jump target, slot or assertion
    uint32_t b = 0;  // the other split target
  };
  struct CharClass {
    std::bitset<128> ascii;
    RuneRanges wide;  // the ranges above ASCII
    static CharClass From(const RuneRanges& canonical);
    bool Contains(char32_t rune) const;
  };
  // One step of the greedy scan: a literal rune, or a capture group of
  // `min`..`max` (max < 0: unbounded) code points from class `cls`.
  struct ScanStep {
    char32_t rune = 0;
    int cls = -1;  // < 0 for a literal
    int min = 1;
    int max = 1;
    uint32_t group = 0;
  };
  class Compiler;
  class Matcher;

  Program() = default;
  bool PlanScan(const Node& root);
  bool Scan(std::string_view input, std::vector<std::size_t>& slots) const;

  std::vector<Inst> insts_;
  std::vector<CharClass> classes_;
  std::size_t slots_ = 0;
  std::vector<ScanStep> scan_steps_;
  bool scan_ = false;
};

}  // namespace regex::detail
