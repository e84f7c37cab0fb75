// Filling a module object at initialisation.
#pragma once

#include <span>

#include "python/error.hpp"

namespace python {

// Appends `name` to the module's `__all__` (created as an empty list when missing), then sets the
// module attribute `name` to `value`. So `__all__` lists every added name in the order of adding.
Result<void> add_to_module(PyObject* module, const char* name, PyObject* value);

// A module attribute and the function that gives it (a borrowed reference, or null with the
// error set), such as a class made on first use.
struct ModuleEntry {
  const char* name;
  PyObject* (*make)();
};
// Adds the entries in order, as `add_to_module` does; the first failure ends it.
Result<void> add_all_to_module(PyObject* module, std::span<const ModuleEntry> entries);

// A new exception class `qualified_name` ("package.Name") deriving from `base`, with `doc`.
Result<Object> new_exception_class(const char* qualified_name, const char* doc, PyObject* base);

// A module-level function from a method record with static storage.
Result<Object> new_function(PyMethodDef* def, PyObject* module);

}  // namespace python
