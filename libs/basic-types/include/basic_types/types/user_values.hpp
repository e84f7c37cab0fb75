// The user's own plain values: what the Python layer hands in to be stored and gets back.
//
// Integers are arbitrary-precision, booleans plain, blobs byte vectors. The secret integers and
// the secret blob are held in storage that is wiped when released (`SecretInt`, `SecretUint`,
// `core::WipedBytes`) and have no text form that shows them. The Shamir-share and
// Shamir-particle kinds carry `NeverPrimitiveType`, so a user value can never hold them: their
// constructors do not exist for this bundle.
#pragma once

#include <cstdint>
#include <vector>

#include "basic_types/types/integers.hpp"
#include "basic_types/types/never.hpp"
#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/secret_integers.hpp"
#include "core/wiping_allocator.hpp"

namespace basic_types {

struct UserPrimitiveTypes {
  using Integer = QuonInt;
  using UnsignedInteger = QuonUint;
  using Boolean = bool;
  using SecretInteger = SecretInt;
  using SecretUnsignedInteger = SecretUint;
  using SecretNonZeroInteger = SecretInt;
  using SecretNonZeroUnsignedInteger = SecretUint;
  using SecretBoolean = bool;
  using SecretBlob = core::WipedBytes;
  using ShamirShareInteger = NeverPrimitiveType;
  using ShamirShareUnsignedInteger = NeverPrimitiveType;
  using ShamirShareBoolean = NeverPrimitiveType;
  using ShamirParticleInteger = NeverPrimitiveType;
  using ShamirParticleUnsignedInteger = NeverPrimitiveType;
  using ShamirParticleBoolean = NeverPrimitiveType;
};

using UserValue = QuonValue<UserPrimitiveTypes>;

}  // namespace basic_types
