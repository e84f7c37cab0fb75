// Wire records of modular numbers and ring tuples.
//
// An `EncodedModularNumber` is how every number modulo one of the nine supported moduli crosses the
// network: its canonical value as little-endian bytes (8, 16 or 32 of them, leading zeros kept) and
// the tag of its modulus type. The bytes live inside the record (at most 32 of them, wiped on
// release), so a vector of numbers costs no allocation per number. The record does not check the
// byte count beyond that bound; decoding into a number does (`decode`, below). An `EncodedRingTuple` pairs such a
// number (always over a Sophie Germain prime in practice) with one byte of GF(2^8).
//
// All three are plain values: copyable, comparable, safe to read from several threads at once.
// Because these records carry shares, particles and outputs, their text forms show the modulus
// and the number of value bytes but never the bytes themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/inline_wiped_bytes.hpp"
#include "core/wiping_allocator.hpp"  // numbers are built from and decoded into wiped vectors

namespace math {

template <class M>
class ModularNumber;
class ModularDecodingError;

// The modulus type of a number. The enumerator value is the wire variant index.
enum class EncodedModulo : std::uint8_t {
  U64SafePrime = 0,
  U64SophiePrime = 1,
  U64SemiPrime = 2,
  U128SafePrime = 3,
  U128SophiePrime = 4,
  U128SemiPrime = 5,
  U256SafePrime = 6,
  U256SophiePrime = 7,
  U256SemiPrime = 8,
};
constexpr std::uint32_t serde_variant_count(EncodedModulo) { return 9; }

// The variant name, e.g. "U64SafePrime"; "EncodedModulo(<n>)" for a value outside the nine.
constexpr std::string_view variant_name(EncodedModulo m) {
  switch (m) {
    case EncodedModulo::U64SafePrime:
      return "U64SafePrime";
    case EncodedModulo::U64SophiePrime:
      return "U64SophiePrime";
    case EncodedModulo::U64SemiPrime:
      return "U64SemiPrime";
    case EncodedModulo::U128SafePrime:
      return "U128SafePrime";
    case EncodedModulo::U128SophiePrime:
      return "U128SophiePrime";
    case EncodedModulo::U128SemiPrime:
      return "U128SemiPrime";
    case EncodedModulo::U256SafePrime:
      return "U256SafePrime";
    case EncodedModulo::U256SophiePrime:
      return "U256SophiePrime";
    case EncodedModulo::U256SemiPrime:
      return "U256SemiPrime";
  }
  return "EncodedModulo(?)";
}

// Width in bytes of the canonical value of a number of this modulus type: 8, 16 or 32.
constexpr std::size_t value_width(EncodedModulo m) {
  const auto i = static_cast<unsigned>(m);
  return i < 3 ? 8 : i < 6 ? 16 : 32;
}

// Text forms of the tag: both are the variant name.
inline std::string debug(EncodedModulo m) { return std::string(variant_name(m)); }
inline std::string display(EncodedModulo m) { return std::string(variant_name(m)); }

// The most value bytes a number carries: the width of the widest modulus.
inline constexpr std::size_t max_value_width = 32;

// A number on the wire. `value` is normally exactly value_width(modulo) bytes, least significant
// first, but any length up to max_value_width is carried and serialised unchanged; a longer one is
// refused on decoding ("invalid length <n>, expected at most 32 bytes"), and constructing one from
// more bytes throws std::length_error.
struct EncodedModularNumber {
  using Bytes = core::InlineWipedBytes<max_value_width>;
  Bytes value;  // shares, particles and secrets travel here: wiped on release
  EncodedModulo modulo = EncodedModulo::U64SafePrime;

  EncodedModularNumber() = default;
  EncodedModularNumber(Bytes bytes, EncodedModulo m) : value(std::move(bytes)), modulo(m) {}
  EncodedModularNumber(std::span<const std::uint8_t> bytes, EncodedModulo m) : value(bytes), modulo(m) {}

  template <class Ar>
  void fields(Ar& ar) {
    ar(value, modulo);
  }
  // The same fields, for the codec to write and read vectors of numbers in runs.
  auto serde_bulk() { return std::tie(value, modulo); }

  friend bool operator==(const EncodedModularNumber&, const EncodedModularNumber&) = default;

  // The number over modulus type M: fails with ModuloMismatch when `modulo` is not M's tag, then
  // with ValueLength when `value` is not exactly M's width in bytes; a value at or above the
  // modulus is reduced. Defined in math/modular/modular.hpp.
  template <class M>
  std::expected<ModularNumber<M>, ModularDecodingError> decode() const;

  // "EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime }"; the bytes are withheld.
  std::string debug() const {
    return "EncodedModularNumber { value: <" + std::to_string(value.size()) +
           " bytes>, modulo: " + std::string(variant_name(modulo)) + " }";
  }
  std::string display() const { return debug(); }
};

// A ring tuple on the wire: the prime-field component and the GF(2^8) byte (every byte is valid).
struct EncodedRingTuple {
  EncodedModularNumber prime_element;
  std::uint8_t binary_ext_element = 0;

  template <class Ar>
  void fields(Ar& ar) {
    ar(prime_element, binary_ext_element);
  }
  // The same fields, for the codec to write and read vectors of tuples in runs.
  auto serde_bulk() { return std::tuple_cat(prime_element.serde_bulk(), std::tie(binary_ext_element)); }

  friend bool operator==(const EncodedRingTuple&, const EncodedRingTuple&) = default;

  // "EncodedRingTuple { prime_element: EncodedModularNumber { ... }, binary_ext_element: <1 byte> }".
  std::string debug() const {
    return "EncodedRingTuple { prime_element: " + prime_element.debug() + ", binary_ext_element: <1 byte> }";
  }
  std::string display() const { return debug(); }
};

}  // namespace math
