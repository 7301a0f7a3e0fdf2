/*
 * Checks that the usable CPU count stays within the hardware's and follows the thread's affinity
 * mask.
 */
#include "cpu/cpu.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace {

TEST(Usable, FollowsTheAffinityMask) {
  EXPECT_GE(cpu::Usable(), 1u);
  EXPECT_LE(cpu::Usable(), std::max(std::thread::hardware_concurrency(), 1u));
  size_t pinned = 0;
  // A thread of its own, because the mask is set for the calling thread and would outlast the
  // test.
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    pinned = cpu::Usable();
  }).join();
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
