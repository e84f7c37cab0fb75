// The `Secrets` container and the conversions between Python secret objects and user values.
//
// `secret_from_py` accepts `SecretUnsignedInteger`, `SecretInteger`, `SecretBlob` and
// (homogeneous) `SecretArray`, in that order of trial; anything else is ValueError
// "invalid secret type <str(object)>". `secret_to_py` makes a new object of the matching class
// (the non-zero classes included, without their constructor's checks); a kind without a Python
// class is ValueError "type <Kind> is not implemented". Both copy. Interpreter lock held.
#pragma once

#include <string>
#include <unordered_map>

#include "basic_types/types/user_values.hpp"
#include "python/error.hpp"

namespace py_corvane_client::secrets {

using SecretMap = std::unordered_map<std::string, basic_types::UserValue>;

python::Result<basic_types::UserValue> secret_from_py(PyObject* o);
python::Result<python::Object> secret_to_py(const basic_types::UserValue& v);

struct Secrets {
  using Value = SecretMap;
  static python::Result<python::Object> build_type();
};

// A copy of the map of a `Secrets` object; TypeError for any other object. For the client's
// operations, which take the copy when they are called.
python::Result<SecretMap> secrets_map(PyObject* o);

// Adds `Secrets`, `SecretUnsignedInteger`, `SecretInteger`, `SecretArray`, `SecretBlob`.
python::Result<void> register_classes(PyObject* module);

}  // namespace py_corvane_client::secrets
