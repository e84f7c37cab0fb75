// The module `py_corvane_client`: its definition, its one initialisation per process and the
// registration of its classes, its function `version` and its exception classes.
//
// Nothing runs at import beyond building class objects: no runtime, no thread, no file or
// environment read (the asyncio bridge starts on the first asynchronous call).
#pragma once

#include "python/error.hpp"

namespace py_corvane_client {

// The module's own version, "0.1.1".
inline constexpr const char* kModuleVersion = "0.1.1";

// Fills a fresh module object, in registration order; stops at the first failure.
python::Result<void> module_init(PyObject* module);

// What `PyInit_py_corvane_client` returns: a new reference to the module, or null with the
// exception set. A second initialisation in the same process raises ImportError. No C++ exception
// leaves it.
PyObject* create_module() noexcept;

}  // namespace py_corvane_client
