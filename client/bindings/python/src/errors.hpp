// The module's exception classes and the mapping of operation errors onto them.
//
// Nine classes, each a subclass of RuntimeError with one message argument. Each lives in a
// process-wide once-cell, created on first need under the interpreter lock; eight are added to the
// module at import, `TransportError` is not (it is raised, and caught through RuntimeError).
// The accessors return a borrowed class, or null with the exception set when CPython refuses to
// create it ("Failed to initialize new exception type.").
//
// The mapping functions (one per operation error enumeration, once those exist) pick the class by
// the error's variant alone and return a lazy `python::Error` whose message is the context, ": "
// and the error's display text; they hold no Python object, so a body on a bridge thread can build
// them without the interpreter lock.
#pragma once

#include "python/error.hpp"

namespace py_corvane_client::errors {

PyObject* authentication_error();
PyObject* dealer_error();
PyObject* compute_error();
PyObject* program_error();
PyObject* timeout_error();
PyObject* permission_error();
PyObject* payment_error();
PyObject* result_error();
PyObject* transport_error();

// Adds the eight public classes to `module`, in order; stops at the first failure.
python::Result<void> register_classes(PyObject* module);

}  // namespace py_corvane_client::errors
