// How many cores the process may run on, to size runtimes by.
#pragma once

#include <cstddef>

namespace runtime {

// The cores of the calling thread's CPU affinity (a container's cpuset or `taskset` narrows it),
// else the machine's, and at least 1. A runtime sized to the machine would start more workers than
// can run at once where the process is held to a few cores.
std::size_t usable_cores();

}  // namespace runtime
