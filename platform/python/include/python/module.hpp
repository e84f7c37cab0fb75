// Filling a module object at initialisation.
#pragma once

#include "python/error.hpp"

namespace python {

// Appends `name` to the module's `__all__` (created as an empty list when missing), then sets the
// module attribute `name` to `value`. So `__all__` lists every added name in the order of adding.
Result<void> add_to_module(PyObject* module, const char* name, PyObject* value);

// A new exception class `qualified_name` ("package.Name") deriving from `base`, with `doc`.
Result<Object> new_exception_class(const char* qualified_name, const char* doc, PyObject* base);

// A module-level function from a method record with static storage.
Result<Object> new_function(PyMethodDef* def, PyObject* module);

}  // namespace python
