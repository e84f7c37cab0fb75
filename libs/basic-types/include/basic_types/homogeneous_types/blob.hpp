// The payload of a secret blob: its elements in order and the byte size of the blob before it was
// cut into elements.
//
// Wire form: `value` (element count, then each element), then `unencoded_size` (unsigned 64-bit).
// Reading checks nothing against anything: the count need not agree with `unencoded_size`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/types/payload_debug.hpp"

namespace basic_types {

template <class E>
struct BlobPrimitiveType {
  std::vector<E> value;
  std::uint64_t unencoded_size = 0;

  static BlobPrimitiveType make(std::vector<E> value, std::uint64_t unencoded_size) {
    return BlobPrimitiveType{std::move(value), unencoded_size};
  }

  // "BlobPrimitiveType { value: [<element debug>, ...], unencoded_size: 5 }".
  std::string debug() const {
    std::string out = "BlobPrimitiveType { value: [";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += payload_debug(value[i]);
    }
    out += "], unencoded_size: " + std::to_string(unencoded_size) + " }";
    return out;
  }

  friend bool operator==(const BlobPrimitiveType&, const BlobPrimitiveType&) = default;

  template <class Ar>
  void fields(Ar& ar) {
    ar(value, unencoded_size);
  }
};

}  // namespace basic_types
