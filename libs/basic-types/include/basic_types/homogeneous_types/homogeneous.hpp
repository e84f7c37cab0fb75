// The family of representation bundles in which every leaf is built on one element type V:
// the fourteen scalar kinds hold a V, `SecretBlob` holds a `BlobPrimitiveType<V>`. The tag only
// keeps bundles with the same V apart (their values cannot be mixed); it carries no data.
#pragma once

#include "basic_types/homogeneous_types/blob.hpp"

namespace basic_types {

template <class V, class Tag>
struct HomogeneousPrimitiveTypes {
  using Element = V;
  using TagType = Tag;

  using Integer = V;
  using UnsignedInteger = V;
  using Boolean = V;
  using SecretInteger = V;
  using SecretUnsignedInteger = V;
  using SecretNonZeroInteger = V;
  using SecretNonZeroUnsignedInteger = V;
  using SecretBoolean = V;
  using SecretBlob = BlobPrimitiveType<V>;
  using ShamirShareInteger = V;
  using ShamirShareUnsignedInteger = V;
  using ShamirShareBoolean = V;
  using ShamirParticleInteger = V;
  using ShamirParticleUnsignedInteger = V;
  using ShamirParticleBoolean = V;
};

// Tags of the bundles in use. No values of them are made or read.
struct PartyOutputTag {};      // one party's decoded output shares
struct RecoveredOutputTag {};  // outputs reconstructed from all parties' shares
struct ParticleTag {};         // one party's particles
struct EncodedOutputTag {};    // one party's outputs as read from the network
struct EncodedParticleTag {};  // particles in their wire form

}  // namespace basic_types
