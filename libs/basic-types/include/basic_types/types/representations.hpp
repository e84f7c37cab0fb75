// The representations in which values cross the process boundary.
//
// - public: the public values of a compute request (written, fixed-width encoding). `Integer` and
//   `UnsignedInteger` leaves are written as their decimal text, `Boolean` as one byte; the other
//   leaf kinds cannot occur.
// - encoded-particle: particles as sent to and received from the nodes; leaves are
//   `EncodedUnitParticle`s, blobs `BlobPrimitiveType`s of them.
// - encoded-output: one party's outputs as read from the network; leaves are
//   `EncodedModularNumber`s, blobs `BlobPrimitiveType`s of them.
#pragma once

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/encoded_unit_particle.hpp"
#include "basic_types/types/integers.hpp"
#include "basic_types/types/never.hpp"
#include "basic_types/types/quon_value.hpp"
#include "math/modular/encoding.hpp"

namespace basic_types {

struct PublicPrimitiveTypes {
  using Integer = QuonInt;
  using UnsignedInteger = QuonUint;
  using Boolean = bool;
  using SecretInteger = NeverPrimitiveType;
  using SecretUnsignedInteger = NeverPrimitiveType;
  using SecretNonZeroInteger = NeverPrimitiveType;
  using SecretNonZeroUnsignedInteger = NeverPrimitiveType;
  using SecretBoolean = NeverPrimitiveType;
  using SecretBlob = NeverPrimitiveType;
  using ShamirShareInteger = NeverPrimitiveType;
  using ShamirShareUnsignedInteger = NeverPrimitiveType;
  using ShamirShareBoolean = NeverPrimitiveType;
  using ShamirParticleInteger = NeverPrimitiveType;
  using ShamirParticleUnsignedInteger = NeverPrimitiveType;
  using ShamirParticleBoolean = NeverPrimitiveType;
};

using EncodedParticleTypes = HomogeneousPrimitiveTypes<EncodedUnitParticle, EncodedParticleTag>;
using EncodedOutputTypes = HomogeneousPrimitiveTypes<math::EncodedModularNumber, EncodedOutputTag>;

using PublicValue = QuonValue<PublicPrimitiveTypes>;
using EncodedParticleValue = QuonValue<EncodedParticleTypes>;
using EncodedOutputValue = QuonValue<EncodedOutputTypes>;

}  // namespace basic_types
