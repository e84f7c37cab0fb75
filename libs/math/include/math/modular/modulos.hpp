// The nine modulus types.
//
// For each width of 64, 128 and 256 bits there is a Sophie Germain prime p, the safe prime 2p + 1
// and the semiprime 2p. A modulus type is an empty marker that fixes the modulus, its width in
// limbs, its wire tag and its representation: the six odd primes keep numbers in Montgomery form,
// the even semiprimes keep the plain value. `SafePrime`, `SophiePrime` and `SemiPrime` name the
// three modulus types of the same width. The Montgomery constants are derived from the modulus at
// compile time (see `Montgomery<M>`).
#pragma once

#include <concepts>
#include <cstdint>

#include "math/modular/encoding.hpp"
#include "math/modular/uint.hpp"

namespace math {

enum class ModulusKind : std::uint8_t { SafePrime, SophiePrime, SemiPrime };

struct U64SafePrime;
struct U64SophiePrime;
struct U64SemiPrime;
struct U128SafePrime;
struct U128SophiePrime;
struct U128SemiPrime;
struct U256SafePrime;
struct U256SophiePrime;
struct U256SemiPrime;

namespace detail {
template <class Safe, class Sophie, class Semi>
struct Width {
  using SafePrime = Safe;
  using SophiePrime = Sophie;
  using SemiPrime = Semi;
};
using Width64 = Width<U64SafePrime, U64SophiePrime, U64SemiPrime>;
using Width128 = Width<U128SafePrime, U128SophiePrime, U128SemiPrime>;
using Width256 = Width<U256SafePrime, U256SophiePrime, U256SemiPrime>;
}  // namespace detail

struct U64SafePrime : detail::Width64 {
  static constexpr std::size_t limbs = 1;
  static constexpr ModulusKind kind = ModulusKind::SafePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U64SafePrime;
  static constexpr Uint<1> modulus{std::array<std::uint64_t, 1>{0xffffffffc0200003ull}};
};
struct U64SophiePrime : detail::Width64 {
  static constexpr std::size_t limbs = 1;
  static constexpr ModulusKind kind = ModulusKind::SophiePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U64SophiePrime;
  static constexpr Uint<1> modulus{std::array<std::uint64_t, 1>{0x7fffffffe0100001ull}};
};
struct U64SemiPrime : detail::Width64 {
  static constexpr std::size_t limbs = 1;
  static constexpr ModulusKind kind = ModulusKind::SemiPrime;
  static constexpr EncodedModulo tag = EncodedModulo::U64SemiPrime;
  static constexpr Uint<1> modulus{std::array<std::uint64_t, 1>{0xffffffffc0200002ull}};
};
struct U128SafePrime : detail::Width128 {
  static constexpr std::size_t limbs = 2;
  static constexpr ModulusKind kind = ModulusKind::SafePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U128SafePrime;
  static constexpr Uint<2> modulus{std::array<std::uint64_t, 2>{0xffffffff61400003ull, 0xffffffffffffffffull}};
};
struct U128SophiePrime : detail::Width128 {
  static constexpr std::size_t limbs = 2;
  static constexpr ModulusKind kind = ModulusKind::SophiePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U128SophiePrime;
  static constexpr Uint<2> modulus{std::array<std::uint64_t, 2>{0xffffffffb0a00001ull, 0x7fffffffffffffffull}};
};
struct U128SemiPrime : detail::Width128 {
  static constexpr std::size_t limbs = 2;
  static constexpr ModulusKind kind = ModulusKind::SemiPrime;
  static constexpr EncodedModulo tag = EncodedModulo::U128SemiPrime;
  static constexpr Uint<2> modulus{std::array<std::uint64_t, 2>{0xffffffff61400002ull, 0xffffffffffffffffull}};
};
struct U256SafePrime : detail::Width256 {
  static constexpr std::size_t limbs = 4;
  static constexpr ModulusKind kind = ModulusKind::SafePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U256SafePrime;
  static constexpr Uint<4> modulus{std::array<std::uint64_t, 4>{0xffffffff98c00003ull, 0xffffffffffffffffull,
                                                                0xffffffffffffffffull, 0xffffffffffffffffull}};
};
struct U256SophiePrime : detail::Width256 {
  static constexpr std::size_t limbs = 4;
  static constexpr ModulusKind kind = ModulusKind::SophiePrime;
  static constexpr EncodedModulo tag = EncodedModulo::U256SophiePrime;
  static constexpr Uint<4> modulus{std::array<std::uint64_t, 4>{0xffffffffcc600001ull, 0xffffffffffffffffull,
                                                                0xffffffffffffffffull, 0x7fffffffffffffffull}};
};
struct U256SemiPrime : detail::Width256 {
  static constexpr std::size_t limbs = 4;
  static constexpr ModulusKind kind = ModulusKind::SemiPrime;
  static constexpr EncodedModulo tag = EncodedModulo::U256SemiPrime;
  static constexpr Uint<4> modulus{std::array<std::uint64_t, 4>{0xffffffff98c00002ull, 0xffffffffffffffffull,
                                                                0xffffffffffffffffull, 0xffffffffffffffffull}};
};

template <class M>
concept Modulus = requires {
  { M::limbs } -> std::convertible_to<std::size_t>;
  { M::kind } -> std::convertible_to<ModulusKind>;
  { M::tag } -> std::convertible_to<EncodedModulo>;
  M::modulus;
};

// The odd (prime) moduli, whose numbers are kept in Montgomery form.
template <class M>
concept PrimeModulus = Modulus<M> &&(M::kind != ModulusKind::SemiPrime);
template <class M>
concept SafePrimeModulus = Modulus<M> &&(M::kind == ModulusKind::SafePrime);
template <class M>
concept SophiePrimeModulus = Modulus<M> &&(M::kind == ModulusKind::SophiePrime);
template <class M>
concept SemiPrimeModulus = Modulus<M> &&(M::kind == ModulusKind::SemiPrime);

// ⌊m/2⌋ of a modulus type.
template <Modulus M>
inline constexpr Uint<M::limbs> half_modulus = shr1(M::modulus);

}  // namespace math
