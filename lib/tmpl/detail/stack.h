// Stack for the recursive walks (the parser, a rendering). Their depth is
// bounded by nesting limits, but the bytes a level takes vary tenfold
// between release, unoptimised and sanitizer builds, so no fixed budget of
// the caller's stack fits every build. A walk watches the stack it runs on
// and, when that runs short, continues on a fresh thread with a stack of its
// own while the calling thread waits (the deepest walks make a chain of
// them): the nesting limits are then what stops a walk, in every build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tmpl::detail {

// The stack of each thread a walk continues on: the usual size of a thread
// stack, so that sanitizers (ThreadSanitizer keeps a history of each
// thread's calls) meet no deeper call chains than in other programs. Only
// the pages a walk touches are ever backed by memory.
inline constexpr size_t kSpareStackSize = size_t{8} << 20;
// What a walk may use of the stack of the thread that called it.
inline constexpr size_t kCallerStackBudget = size_t{1} << 20;
// Room left unused at the end of any stack, for the work between two checks.
inline constexpr size_t kStackReserve = size_t{256} << 10;

// Where a walk must stop using the current thread's stack.
class StackGauge final {
 public:
  // For a walk starting here on the calling thread: kCallerStackBudget
  // below this point, or kStackReserve short of the stack's end if nearer.
  static StackGauge ForCaller();
  // For a walk continuing on a spare stack (the calling thread's own).
  static StackGauge ForSpareStack();

  // Whether the caller has passed the limit.
  bool Low() const { return Here() < limit_; }

 private:
  explicit StackGauge(uintptr_t limit) : limit_(limit) {}
  static uintptr_t Here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }
  uintptr_t limit_;
};

// Calls fn(arg) on a new thread with a stack of kSpareStackSize bytes and
// waits for it; an exception fn throws is thrown again here. Returns false,
// without calling fn, when no thread can be started.
bool RunOnSpareStack(void (*fn)(void*), void* arg);

template <class F>
bool RunOnSpareStack(F& f) {
  return RunOnSpareStack([](void* p) { (*static_cast<F*>(p))(); }, &f);
}

}  // namespace tmpl::detail
