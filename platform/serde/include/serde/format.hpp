// The two integer forms of the binary encodings.
//
// Compact: the codec's body encoding. Integers of 16 bits and more, lengths and variant indexes
// are variable-length little-endian (0..250 in one byte; 0xFB + 2 bytes; 0xFC + 4; 0xFD + 8;
// 0xFE + 16 for 128-bit fields only; 0xFF reserved); signed integers are zigzag-mapped first.
// Fixed: the encoding of signed bytes and program files. Variant indexes 4 bytes, lengths 8 bytes,
// every integer at its own width, little-endian.
// Both: 8-bit integers and truth values are one byte; floats are IEEE 754 little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace serde {

using u128 = unsigned __int128;
using i128 = __int128;

struct Compact {
  static constexpr bool variable_length = true;
};
struct Fixed {
  static constexpr bool variable_length = false;
};

namespace detail {

// On a little-endian host these are plain copies (a single load or store once inlined with a
// constant width).
inline void store_le(std::uint8_t* out, u128 v, unsigned width) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &v, width);
  } else {
    for (unsigned i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

inline u128 load_le(const std::uint8_t* in, unsigned width) {
  u128 v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, in, width);
  } else {
    for (unsigned i = 0; i < width; ++i) v |= static_cast<u128>(in[i]) << (8 * i);
  }
  return v;
}

// Zeroes a scratch buffer that held secret bytes; the stores are kept although the buffer dies.
inline void secure_clear(void* p, std::size_t n) {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

// Number of bytes of the shortest variable-length form of v.
constexpr unsigned varint_size(u128 v) {
  if (v <= 250) return 1;
  if (v <= 0xFFFF) return 3;
  if (v <= 0xFFFFFFFFull) return 5;
  if (v <= ~std::uint64_t{0}) return 9;
  return 17;
}

// Writes the shortest variable-length form of v; out must have varint_size(v) bytes.
inline void write_varint(std::uint8_t* out, u128 v) {
  if (v <= 250) {
    out[0] = static_cast<std::uint8_t>(v);
  } else if (v <= 0xFFFF) {
    out[0] = 251;
    store_le(out + 1, v, 2);
  } else if (v <= 0xFFFFFFFFull) {
    out[0] = 252;
    store_le(out + 1, v, 4);
  } else if (v <= ~std::uint64_t{0}) {
    out[0] = 253;
    store_le(out + 1, v, 8);
  } else {
    out[0] = 254;
    store_le(out + 1, v, 16);
  }
}

constexpr u128 zigzag(i128 v) { return v < 0 ? (static_cast<u128>(-(v + 1)) << 1) | 1 : static_cast<u128>(v) << 1; }
constexpr i128 unzigzag(u128 v) { return (v & 1) ? -static_cast<i128>(v >> 1) - 1 : static_cast<i128>(v >> 1); }

}  // namespace detail
}  // namespace serde
