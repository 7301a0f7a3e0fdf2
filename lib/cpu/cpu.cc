/*
 * Counts CPUs by affinity mask, falling back to hardware threads.
 */
#include "cpu/cpu.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace cpu {

std::size_t Usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
  // hardware_concurrency() may return 0 for unknown, hence the floor.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace cpu
