// `SecretArray`: a non-empty list of secret values, already converted into user values. Its
// `inner_type` is the type of the first element; whether every element has it is checked only
// when the array is turned into a library value (`secret_from_py`).
#pragma once

#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/user_values.hpp"
#include "python/error.hpp"

namespace py_corvane_client::secrets {

struct SecretArrayValue {
  basic_types::QuonType inner_type;
  std::vector<basic_types::UserValue> values;
};

struct SecretArray {
  using Value = SecretArrayValue;
  static python::Result<python::Object> build_type();
};

}  // namespace py_corvane_client::secrets
