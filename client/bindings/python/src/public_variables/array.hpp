// `PublicArray`: a non-empty list of public values, fixed at construction. Homogeneity is checked
// when the array is turned into a library value (`public_from_py`).
#pragma once

#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/representations.hpp"
#include "python/error.hpp"

namespace py_corvane_client::public_variables {

struct PublicArrayValue {
  basic_types::QuonType inner_type;
  std::vector<basic_types::PublicValue> values;
};

struct PublicArray {
  using Value = PublicArrayValue;
  static python::Result<python::Object> build_type();
};

}  // namespace py_corvane_client::public_variables
