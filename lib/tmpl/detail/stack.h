// A bound on the stack a recursive walk may use, as a second guard beside
// the nesting limits: frames are far larger in unoptimised and sanitizer
// builds than in release builds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmpl::detail {

// Stack the parser or one rendering may use, of the usual 8 MiB.
inline constexpr size_t kStackBudget = 4 * 1024 * 1024;

class StackBudget final {
 public:
  StackBudget() : base_(Here()) {}
  // Whether the caller is deeper than the budget below where this was made.
  bool Exceeded() const { return base_ > Here() && base_ - Here() > kStackBudget; }

 private:
  static uintptr_t Here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
  uintptr_t base_;
};

}  // namespace tmpl::detail
