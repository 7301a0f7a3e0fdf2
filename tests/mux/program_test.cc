// The greedy scan that serves simple templates must agree with the Pike VM.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mux/detail/program.h"
#include "mux/detail/syntax.h"

namespace {

using mux::detail::Node;
using mux::detail::NodePtr;
using mux::detail::Program;

// A template as pieces: literal text, or a regex (marked by a leading '~')
// that becomes the next capture group.
NodePtr Build(const std::vector<std::string>& pieces, int& groups) {
  auto root = std::make_unique<Node>();
  root->kind = Node::Kind::kConcat;
  groups = 0;
  for (const auto& piece : pieces) {
    if (piece.starts_with("~")) {
      auto [parsed, err] = mux::detail::Parse(piece.substr(1));
      EXPECT_FALSE(err) << err.Text();
      auto capture = std::make_unique<Node>();
      capture->kind = Node::Kind::kCapture;
      capture->group = groups++;
      capture->subs.push_back(std::move(parsed));
      root->subs.push_back(std::move(capture));
      continue;
    }
    for (std::size_t pos = 0; pos < piece.size();) {
      auto d = mux::detail::DecodeRune(piece, pos);
      auto literal = std::make_unique<Node>();
      literal->kind = Node::Kind::kLiteral;
      literal->rune = d.rune;
      root->subs.push_back(std::move(literal));
      pos += d.width;
    }
  }
  return root;
}

struct EngineCase {
  std::vector<std::string> pieces;
  bool scans;
};

TEST(ProgramTest, ScanAgreesWithPikeVM) {
  const std::vector<EngineCase> cases = {
      {{"/dan/", "~[^/]+"}, true},
      {{"/", "~[0-9]+", "/", "~[^/]+"}, true},
      {{"/x", "~[a-c]*", "y", "~[^y]{1,3}"}, true},
      {{"/", "~[a-z]+?", "-", "~\\d*"}, true},
      {{"/\xc3\xa9", "~[^\xc3\xa9]+", "\xc3\xa9"}, true},
      {{"/", "~[^/]{2}"}, true},
      {{"/", "~[^/]+", "~[^/]+"}, false},   // two variables side by side
      {{"/", "~[a-z]+", "a"}, false},       // the literal is inside the class
      {{"/", "~[^/]+", "\xff"}, false},     // an undecodable byte is U+FFFD to the class
      {{"/", "~(?:a|b)+", "/"}, false},
  };
  constexpr int kRounds = 3000;
  constexpr std::string_view kAlphabet = "//ayxc-09\xc3\xa9\xff";
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);

  for (const auto& c : cases) {
    int groups = 0;
    NodePtr root = Build(c.pieces, groups);
    auto [scan, scan_err] = Program::Compile(*root, groups);
    auto [vm, vm_err] = Program::Compile(*root, groups, Program::Engine::kPikeVM);
    ASSERT_FALSE(scan_err || vm_err);
    EXPECT_EQ(scan->Scans(), c.scans) << testing::PrintToString(c.pieces);
    EXPECT_FALSE(vm->Scans());

    int matches = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Start from the template's own first literal so that matches happen.
      std::string input = c.pieces[0];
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
    EXPECT_GT(matches, 0) << testing::PrintToString(c.pieces);
  }
}

}  // namespace
