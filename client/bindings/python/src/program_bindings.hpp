// `ProgramBindings`: the parties bound to the input and output party names of one program. The
// object has no getters; the client's operations take a copy of its record when called.
#pragma once

#include "basic_types/bindings/program_bindings.hpp"
#include "python/error.hpp"

namespace py_corvane_client {

struct ProgramBindingsClass {
  using Value = basic_types::ProgramBindings;
  static python::Result<python::Object> build_type();
};

// A copy of the record of a `ProgramBindings` object; TypeError for another object.
python::Result<basic_types::ProgramBindings> program_bindings_of(PyObject* o);

}  // namespace py_corvane_client
