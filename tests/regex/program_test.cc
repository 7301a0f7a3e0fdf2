// The greedy scan that serves simple expressions must agree with the Pike VM.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/detail/program.h"
#include "regex/detail/syntax.h"

namespace {

using regex::detail::Program;

struct EngineCase {
  std::string pattern;
  std::string prefix;  // where random inputs start, so that matches happen
  bool scans;
};

TEST(ProgramTest, ScanAgreesWithPikeVM) {
  const std::vector<EngineCase> cases = {
      {"/dan/([^/]+)", "/dan/", true},
      {"\\/dan\\/([^/]+)", "/dan/", true},  // literals quoted as the router does
      {"/([0-9]+)/([^/]+)", "/", true},
      {"/x([a-c]*)y([^y]{1,3})", "/x", true},
      {"/([a-z]+?)-(\\d*)", "/", true},
      {"/\xc3\xa9([^\xc3\xa9]+)\xc3\xa9", "/\xc3\xa9", true},
      {"/\\\xc3\xa9([^\xc3\xa9]+)\\\xc3\xa9", "/\xc3\xa9", true},  // escaped: the same
      {"/([^/]{2})", "/", true},
      {"/([^/]+)([^/]+)", "/", false},  // two groups side by side
      {"/([a-z]+)a", "/", false},       // the literal is inside the class
      {"/([^/]+)\\\xff", "/", false},   // an undecodable byte is U+FFFD to the class
      {"/((?:a|b)+)/", "/", false},
      {"/(([0-9]+))", "/", false},      // nested groups
  };
  constexpr int kRounds = 3000;
  constexpr std::string_view kAlphabet = "//ayxc-09\xc3\xa9\xff";
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);

  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pattern));
    auto [parsed, parse_err] = regex::detail::Parse(c.pattern);
    ASSERT_FALSE(parse_err) << parse_err.Text();
    auto [scan, scan_err] = Program::Compile(*parsed.root, parsed.groups);
    auto [vm, vm_err] = Program::Compile(*parsed.root, parsed.groups, Program::Engine::kPikeVM);
    ASSERT_FALSE(scan_err || vm_err);
    EXPECT_EQ(scan->Scans(), c.scans);
    EXPECT_FALSE(vm->Scans());

    int matches = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::string input = c.prefix;
      for (std::size_t n = length(rng); n > 0; --n) input += kAlphabet[pick(rng)];
      std::vector<std::size_t> scan_slots;
      std::vector<std::size_t> vm_slots;
      const bool scan_matched = scan->FullMatch(input, scan_slots);
      ASSERT_EQ(scan_matched, vm->FullMatch(input, vm_slots)) << testing::PrintToString(input);
      if (scan_matched) {
        ++matches;
        ASSERT_EQ(scan_slots, vm_slots) << testing::PrintToString(input);
      }
    }
    EXPECT_GT(matches, 0);
  }
}

}  // namespace
