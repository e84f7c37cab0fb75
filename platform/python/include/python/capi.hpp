// The one place that includes CPython's header. Everything built on this layer sees only the
// limited API (stable ABI for CPython 3.11 and later): `Py_LIMITED_API` is set by the CMake target.
#pragma once

#ifndef Py_LIMITED_API
#error "platform/python targets CPython's limited API: build through the corvane::python target"
#endif
#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>
