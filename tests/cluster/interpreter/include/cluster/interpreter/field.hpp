// The field a program is evaluated over, and the integer views of its elements.
//
// Every leaf of a value is one element of the prime field, held as its canonical residue in
// [0, p). An unsigned integer is its residue; a signed integer x in [-h, h], h = (p - 1) / 2, is x
// itself when x >= 0 and p - |x| otherwise; a boolean is 0 or 1. This is the encoding the client
// uses for secrets, so values pooled from shares can be read without conversion.
#pragma once

#include <cstdint>
#include <expected>

#include "basic_types/types/integers.hpp"
#include "basic_types/types/kind.hpp"
#include "cluster/interpreter/error.hpp"
#include "math/modular/modular.hpp"

namespace cluster::interpreter {

using basic_types::BigInt;

class Field {
 public:
  // The field of the odd modulus `p` (>= 3); `BadPrime` otherwise.
  static std::expected<Field, InterpreterError> of(BigInt p);
  // The field of one of the library's moduli.
  template <class M>
  static Field of() {
    return Field(math::ModularNumber<M>::modulus_biguint());
  }

  const BigInt& prime() const noexcept { return p_; }
  // h = (p - 1) / 2, the largest signed value.
  const BigInt& half() const noexcept { return h_; }

  // x reduced into [0, p), for any integer x.
  BigInt reduce(const BigInt& x) const;
  // The residue of a signed integer; none outside [-h, h].
  std::expected<BigInt, InterpreterError> from_signed(const BigInt& x) const;
  // The residue of an unsigned integer; none outside [0, p).
  std::expected<BigInt, InterpreterError> from_unsigned(const BigInt& x) const;
  // The signed integer in [-h, h] that a residue stands for.
  BigInt to_signed(const BigInt& residue) const;

 private:
  explicit Field(BigInt p);
  BigInt p_;
  BigInt h_;
};

// How a leaf kind reads its residue.
// Blobs, arrays and tuples are `NotScalar`.
enum class Reading : std::uint8_t { Signed, Unsigned, Boolean, NotScalar };
Reading reading_of(basic_types::QuonValueKind kind) noexcept;

}  // namespace cluster::interpreter
