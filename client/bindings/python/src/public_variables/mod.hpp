// The `PublicVariables` container and the conversions between Python public objects and public
// values. `public_from_py` accepts exactly `PublicVariableUnsignedInteger`,
// `PublicVariableInteger` and (homogeneous) `PublicArray`, else ValueError
// "invalid public variable type"; `public_to_py` makes a new object, or ValueError
// "type <Kind> is not implemented" for Boolean and Tuple. Both copy. Interpreter lock held.
#pragma once

#include <string>
#include <unordered_map>

#include "basic_types/types/representations.hpp"
#include "python/error.hpp"

namespace py_corvane_client::public_variables {

using PublicMap = std::unordered_map<std::string, basic_types::PublicValue>;

python::Result<basic_types::PublicValue> public_from_py(PyObject* o);
python::Result<python::Object> public_to_py(const basic_types::PublicValue& v);

struct PublicVariables {
  using Value = PublicMap;
  static python::Result<python::Object> build_type();
};

// A copy of the map of a `PublicVariables` object; TypeError for any other object.
python::Result<PublicMap> public_variables_map(PyObject* o);

// Adds `PublicVariables`, `PublicVariableUnsignedInteger`, `PublicVariableInteger`, `PublicArray`.
python::Result<void> register_classes(PyObject* module);

}  // namespace py_corvane_client::public_variables
