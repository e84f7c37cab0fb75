// The module runtime: one multi-threaded runtime per process, built on the first construction of a
// `CorvaneClient` and shared by every client; every actor of every client runs on it. Never shut
// down. A failed build leaves nothing behind, and the next call builds again. In a process forked
// after the build the runtime's threads are missing: there it is refused with RuntimeError
// (`kForkedText`) instead of leaving the caller waiting on tasks that never run.
#pragma once

#include "python/error.hpp"
#include "runtime/runtime.hpp"

namespace py_corvane_client::pyclient {

// The text of every call that a process makes on a client or runtime of the process it was
// forked from (their threads did not come along): such calls fail at once.
inline constexpr const char* kForkedText =
    "the Corvane client cannot be used across fork(): create clients in the process that uses them";

// The process that built the module runtime (0 while there is none).
int module_runtime_process();

// The runtime, built on first use (one worker per processor core); OSError (or the subclass that
// matches the error) when its threads cannot be started. Safe from any thread; concurrent first
// callers wait for the one build.
python::Result<runtime::Runtime*> module_runtime();

}  // namespace py_corvane_client::pyclient
