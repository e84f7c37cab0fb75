// The payload of a secret blob: its elements in order and the byte size of the blob before it was
// cut into elements.
//
// Wire form: `value` (element count, then each element), then `unencoded_size` (unsigned 64-bit).
// Reading checks nothing against anything: the count need not agree with `unencoded_size`.
//
// The elements are a `std::vector<E>` unless `BlobElements<E>` names another container with the
// same wire form (encoded particles are held flat, see encoded_unit_particle.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/types/payload_debug.hpp"

namespace basic_types {

template <class E>
struct BlobElements {
  using type = std::vector<E>;
};

template <class E>
struct BlobPrimitiveType {
  using Elements = typename BlobElements<E>::type;
  Elements value;
  std::uint64_t unencoded_size = 0;

  static BlobPrimitiveType make(Elements value, std::uint64_t unencoded_size) {
    return BlobPrimitiveType{std::move(value), unencoded_size};
  }
  static BlobPrimitiveType make(const std::vector<E>& value,
                                std::uint64_t unencoded_size) requires(!std::is_same_v<Elements, std::vector<E>>) {
    return BlobPrimitiveType{Elements(std::span<const E>(value)), unencoded_size};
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
