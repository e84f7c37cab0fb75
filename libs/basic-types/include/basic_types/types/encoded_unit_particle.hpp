// The wire form of one particle leaf: a record holding one encoded number, written as that number
// alone. Its text forms show the modulus and byte count, never the bytes.
#pragma once

#include <string>

#include "math/modular/encoding.hpp"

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
