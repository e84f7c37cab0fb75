// `SecretBlob`: a secret byte string of any length, empty included. The object owns a copy of the
// bytes and wipes them when released; `value` reads a new `bytearray` and assigns a copy of one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/wiping_allocator.hpp"
#include "python/error.hpp"

namespace py_corvane_client::secrets {

struct SecretBlob {
  using Value = core::WipedBytes;
  static python::Result<python::Object> build_type();
};

}  // namespace py_corvane_client::secrets
