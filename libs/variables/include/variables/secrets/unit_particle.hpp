// Unit particles: the masked form of one field element of a secret, and the trees that hold them.
//
// `UnitParticle<M>` holds one masked number over the safe prime M; it is wiped when released and
// its debug form never shows the number. A particle tree (`ParticleTree<M>`) is a value over the
// homogeneous bundle of `UnitParticle<M>` with `ParticleTag`; its wire form is the encoded particle
// tree (`EncodedParticleTree`, the same for all widths), whose leaves are `EncodedUnitParticle`s.
#pragma once

#include <expected>
#include <string>

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/encoded_unit_particle.hpp"
#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/representations.hpp"
#include "math/modular/decoding.hpp"
#include "math/modular/modular.hpp"
#include "variables/detail.hpp"

namespace variables {

template <math::SafePrimeModulus M>
struct UnitParticle {
  math::ModularNumber<M> number;

  UnitParticle() = default;
  explicit UnitParticle(const math::ModularNumber<M>& n) : number(n) {}
  UnitParticle(const UnitParticle&) = default;
  UnitParticle& operator=(const UnitParticle&) = default;
  ~UnitParticle() { detail::wipe(number); }

  // The number's canonical bytes with the tag of M; never fails.
  basic_types::EncodedUnitParticle encode() const { return basic_types::EncodedUnitParticle{number.encode()}; }
  // `ModuloMismatch` for another modulus tag, `ValueLength` for another byte count.
  static std::expected<UnitParticle, math::ModularDecodingError> try_from_encoded(
      const basic_types::EncodedUnitParticle& encoded) {
    auto n = encoded.number.template decode<M>();
    if (!n) return std::unexpected(std::move(n.error()));
    return UnitParticle(*n);
  }

  // "UnitParticle(<hidden>)": the masked number is not shown.
  std::string debug() const { return "UnitParticle(<hidden>)"; }
  friend bool operator==(const UnitParticle&, const UnitParticle&) = default;
};

template <math::SafePrimeModulus M>
using ParticleTypes = basic_types::HomogeneousPrimitiveTypes<UnitParticle<M>, basic_types::ParticleTag>;
template <math::SafePrimeModulus M>
using ParticleTree = basic_types::QuonValue<ParticleTypes<M>>;

using EncodedParticleTypes = basic_types::EncodedParticleTypes;
using EncodedParticleTree = basic_types::EncodedParticleValue;

}  // namespace variables
