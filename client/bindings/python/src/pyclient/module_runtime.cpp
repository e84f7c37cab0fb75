#include "pyclient/module_runtime.hpp"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "runtime/cores.hpp"

namespace py_corvane_client::pyclient {

namespace {
std::mutex g_mutex;
runtime::Runtime* g_runtime = nullptr;  // kept until the process ends
int g_process = 0;                      // the process whose threads run it
}  // namespace

int module_runtime_process() {
  std::lock_guard lock(g_mutex);
  return g_process;
}

python::Result<runtime::Runtime*> module_runtime() {
  std::lock_guard lock(g_mutex);
  if (g_runtime != nullptr) {
    if (g_process != ::getpid()) return std::unexpected(python::Error::runtime_error(kForkedText));
    return g_runtime;
  }
  try {
    g_runtime = new runtime::Runtime(runtime::usable_cores());
    g_process = ::getpid();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    PyErr_SetFromErrno(PyExc_OSError);
    return python::fetch_error();
  } catch (const std::exception& e) {
    return std::unexpected(python::Error::lazy([] { return PyExc_OSError; }, e.what()));
  }
  return g_runtime;
}

}  // namespace py_corvane_client::pyclient
