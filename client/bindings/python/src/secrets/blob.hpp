// `SecretBlob`: a secret byte string of any length, empty included. The object owns a copy of the
// bytes and wipes them when released; `value` reads a new `bytearray` and assigns a copy of one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/secret_bytes.hpp"
#include "python/error.hpp"

namespace py_corvane_client::secrets {

// Bytes wiped when released.
struct BlobBytes {
  std::vector<std::uint8_t> bytes;
  BlobBytes() = default;
  explicit BlobBytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  BlobBytes(BlobBytes&&) noexcept = default;
  BlobBytes& operator=(BlobBytes&& o) noexcept {
    if (this != &o) {
      core::secure_wipe(bytes.data(), bytes.size());
      bytes = std::move(o.bytes);
    }
    return *this;
  }
  ~BlobBytes() { core::secure_wipe(bytes.data(), bytes.size()); }
};

struct SecretBlob {
  using Value = BlobBytes;
  static python::Result<python::Object> build_type();
};

}  // namespace py_corvane_client::secrets
