// Encoded secrets (the user's values as field elements of the cluster's safe prime, inside the
// dealer) and the bundles of modular numbers that output shares and recovered outputs use.
//
// An `EncodedUnitSecret` is never serialised. Its text forms show the modulus and the byte count,
// never the bytes. Encoding and decoding exist for the three safe primes only.
#pragma once

#include <expected>
#include <string>

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/quon_value.hpp"
#include "math/modular/decoding.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modular.hpp"
#include "math/modular/modulos.hpp"

namespace basic_types {

template <class M>
concept SafePrime = math::Modulus<M> && M::kind == math::ModulusKind::SafePrime;

struct EncodedUnitSecret {
  math::EncodedModularNumber number;

  // The number's canonical little-endian bytes with the tag of M; never fails.
  template <SafePrime M>
  static EncodedUnitSecret encode(const math::ModularNumber<M>& n) {
    return EncodedUnitSecret{n.encode()};
  }
  // The number modulo M: `ModuloMismatch` for another tag, `ValueLength` for another byte count;
  // a value at or above the modulus is reduced.
  template <SafePrime M>
  std::expected<math::ModularNumber<M>, math::ModularDecodingError> decode() const {
    return number.template decode<M>();
  }

  std::string debug() const { return "EncodedUnitSecret(" + number.debug() + ")"; }
  friend bool operator==(const EncodedUnitSecret&, const EncodedUnitSecret&) = default;
};

struct EncodedSecretTag {};

// Every scalar kind holds one `EncodedUnitSecret`, a blob a `BlobPrimitiveType` of them.
using EncodedSecretTypes = HomogeneousPrimitiveTypes<EncodedUnitSecret, EncodedSecretTag>;
using EncodedSecret = QuonValue<EncodedSecretTypes>;

// One party's decoded output shares, and the outputs recovered from all parties' shares.
template <SafePrime M>
using OutputShareTypes = HomogeneousPrimitiveTypes<math::ModularNumber<M>, PartyOutputTag>;
template <SafePrime M>
using RecoveredValueTypes = HomogeneousPrimitiveTypes<math::ModularNumber<M>, RecoveredOutputTag>;

}  // namespace basic_types
