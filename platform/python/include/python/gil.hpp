// The interpreter lock from threads that are not Python's.
#pragma once

#include "python/capi.hpp"

namespace python {

// Takes the interpreter lock on any thread (re-entrant); releases it on destruction.
class GilGuard {
 public:
  GilGuard() noexcept : state_(PyGILState_Ensure()) {}
  ~GilGuard() { PyGILState_Release(state_); }
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;

 private:
  PyGILState_STATE state_;
};

// Releases the interpreter lock held by this thread for its lifetime.
class AllowThreads {
 public:
  AllowThreads() noexcept : save_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(save_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* save_;
};

}  // namespace python
