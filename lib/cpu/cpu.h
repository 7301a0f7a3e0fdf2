// How many CPUs this process may use: the one count that sizes the event
// loops, their worker threads and the store's connection budget alike.
#pragma once

#include <cstddef>

namespace cpu {

// The CPUs of this process's affinity mask (sched_getaffinity), at least 1;
// the machine's count when the mask cannot be read.
std::size_t Usable();

}  // namespace cpu
