// The wire form of one particle leaf: a record holding one encoded number, written as that number
// alone. Its text forms show the modulus and byte count, never the bytes. A blob's particles are
// held flat (`PackedUnitParticles`), with the wire form of the vector of records.
#pragma once

#include <string>

#include "basic_types/homogeneous_types/blob.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/packed_encoding.hpp"

namespace basic_types {

struct EncodedUnitParticle {
  math::EncodedModularNumber number;

  std::string debug() const { return "EncodedUnitParticle(" + number.debug() + ")"; }
  friend bool operator==(const EncodedUnitParticle&, const EncodedUnitParticle&) = default;

  template <class Ar>
  void fields(Ar& ar) {
    ar(number);
  }
  // The number's fields, for the codec to write and read vectors of particles in runs.
  auto serde_bulk() { return number.serde_bulk(); }
};

}  // namespace basic_types

template <>
struct math::PackedLayout<basic_types::EncodedUnitParticle> {
  static constexpr bool has_extra = false;
  static const EncodedModularNumber& number(const basic_types::EncodedUnitParticle& r) { return r.number; }
  static std::uint8_t extra(const basic_types::EncodedUnitParticle&) { return 0; }
  static basic_types::EncodedUnitParticle make(EncodedModularNumber n, std::uint8_t) {
    return basic_types::EncodedUnitParticle{std::move(n)};
  }
};

namespace basic_types {

using PackedUnitParticles = math::PackedEncoded<EncodedUnitParticle>;

template <>
struct BlobElements<EncodedUnitParticle> {
  using type = PackedUnitParticles;
};

}  // namespace basic_types
