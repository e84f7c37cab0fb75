// `Permissions`: the Python face of a stored item's permissions record. No constructor: objects
// come from `default_for_user` and from the client's `retrieve_permissions` (`into_py`). The add
// methods change the record in place under an exclusive borrow; the queries take a shared borrow.
#pragma once

#include "cvm_runtime/permissions/permissions.hpp"
#include "permissions_record.hpp"
#include "python/error.hpp"

namespace py_corvane_client::permissions {

struct PermissionsClass {
  using Value = record::Permissions;
  static python::Result<python::Object> build_type();
};

// A new `Permissions` object owning `p`.
python::Result<python::Object> into_py(record::Permissions p);
// A copy of the record of a `Permissions` object; TypeError for another object.
python::Result<record::Permissions> permissions_of(PyObject* o);

// The runtime's record (what the client's operations send and receive) and back; field by field.
cvm_runtime::permissions::Permissions to_runtime(const record::Permissions& p);
record::Permissions from_runtime(const cvm_runtime::permissions::Permissions& p);

}  // namespace py_corvane_client::permissions
