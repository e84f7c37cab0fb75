// The module runtime: one multi-threaded runtime per process, built on the first construction of a
// `CorvaneClient` and shared by every client; every actor of every client runs on it. Never shut
// down. A failed build leaves nothing behind, and the next call builds again.
#pragma once

#include "python/error.hpp"
#include "runtime/runtime.hpp"

namespace py_corvane_client::pyclient {

// The runtime, built on first use (one worker per processor core); OSError (or the subclass that
// matches the error) when its threads cannot be started. Safe from any thread; concurrent first
// callers wait for the one build.
python::Result<runtime::Runtime*> module_runtime();

}  // namespace py_corvane_client::pyclient
