/*
 * Counts the CPUs the calling thread's affinity mask allows, at least one.
 */
#include "runtime/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace runtime {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  // hardware_concurrency() may return 0 when unknown, hence the floor.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace runtime
