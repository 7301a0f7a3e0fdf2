/*
 * Tells a deep recursive walk when its stack runs short and gives it a fresh thread to go on with.
 * A StackGauge holds an address on one thread's stack, so work moved by RunOnSpareStack needs a
 * new gauge from ForSpareStack.
 */
#include "tmpl/detail/stack.h"

#include <pthread.h>

#include <exception>

namespace tmpl::detail {
namespace {

// The lowest usable address of the calling thread's stack (0 if unknown),
// looked up once per thread.
uintptr_t StackEnd() {
  thread_local const uintptr_t end = [] {
    uintptr_t low = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return end;
}

struct SpareCall {
  void (*fn)(void*);
  void* arg;
  std::exception_ptr error;
};

void* SpareStackEntry(void* p) {
  auto* call = static_cast<SpareCall*>(p);
  // An exception leaving a thread's entry function would end the process, so it is carried back in
  // call.
  try {
    call->fn(call->arg);
  } catch (...) {
    call->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

StackGauge StackGauge::ForCaller() {
  const uintptr_t here = Here();
  uintptr_t limit = here > kCallerStackBudget ? here - kCallerStackBudget : 0;
  const uintptr_t end = StackEnd();
  // The stack grows down, so the higher limit wins: with 512 KiB left, a walk may use 256 KiB.
  if (end != 0 && end + kStackReserve > limit) limit = end + kStackReserve;
  return StackGauge(limit);
}

StackGauge StackGauge::ForSpareStack() {
  const uintptr_t end = StackEnd();
  if (end != 0) return StackGauge(end + kStackReserve);
  return StackGauge(Here() - kSpareStackSize / 2);
}

bool RunOnSpareStack(void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  SpareCall call{fn, arg, nullptr};
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kSpareStackSize) == 0 &&
                       pthread_create(&thread, &attr, &SpareStackEntry, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  // Wait before reading call, which lives on this stack and must outlast the thread.
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
  return true;
}

}  // namespace tmpl::detail
