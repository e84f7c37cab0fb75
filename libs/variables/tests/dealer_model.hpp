// An independent model of the nodes for tests and benchmarks: it draws blinding factors, shares
// them among the parties as the nodes would (its own polynomial evaluation over the Sophie Germain
// prime with big integers, its own GF(2^8) arithmetic), shares output values over the safe prime,
// and unmasks particles with its own factors. It uses none of the library's arithmetic: only
// Boost big integers and the wire records.
#pragma once

#include <algorithm>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "basic_types/party.hpp"
#include "math/modular/encoding.hpp"

namespace dealer_model {

using Int = boost::multiprecision::cpp_int;

struct Width {
  std::size_t bytes;  // 8, 16 or 32
  Int p;              // Sophie Germain prime
  Int q;              // safe prime 2p + 1
  math::EncodedModulo safe_tag;
  math::EncodedModulo sophie_tag;
  std::size_t chunk() const { return bytes - 2; }
};

inline Int from_hex(const char* hex) { return Int(std::string("0x") + hex); }

inline Width width(std::size_t bytes) {
  Width w;
  w.bytes = bytes;
  if (bytes == 8) {
    w.p = from_hex("7fffffffe0100001");
    w.safe_tag = math::EncodedModulo::U64SafePrime;
    w.sophie_tag = math::EncodedModulo::U64SophiePrime;
  } else if (bytes == 16) {
    w.p = from_hex("7fffffffffffffffffffffffb0a00001");
    w.safe_tag = math::EncodedModulo::U128SafePrime;
    w.sophie_tag = math::EncodedModulo::U128SophiePrime;
  } else {
    w.p = from_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffcc600001");
    w.safe_tag = math::EncodedModulo::U256SafePrime;
    w.sophie_tag = math::EncodedModulo::U256SophiePrime;
  }
  w.q = 2 * w.p + 1;
  return w;
}

inline std::vector<std::uint8_t> to_le(const Int& v, std::size_t bytes) {
  std::vector<std::uint8_t> out(bytes, 0);
  Int x = v;
  for (std::size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(x & 0xff));
    x >>= 8;
  }
  return out;
}

inline Int from_le(const std::vector<std::uint8_t>& bytes) {
  Int x = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) x = (x << 8) | bytes[i];
  return x;
}

// GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1, by shift and add.
inline std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  return static_cast<std::uint8_t>(r);
}

class Model {
 public:
  Model(std::size_t width_bytes, std::size_t parties, std::size_t degree, std::uint64_t seed)
      : w_(width(width_bytes)), degree_(degree), rng_(seed) {
    for (std::size_t i = 0; i < parties; ++i) {
      std::vector<std::uint8_t> id(34);
      for (auto& b : id) b = static_cast<std::uint8_t>(rng_());
      parties_.emplace_back(std::move(id));
    }
    sorted_ = parties_;
    std::sort(sorted_.begin(), sorted_.end());
  }

  const Width& width_params() const { return w_; }
  const std::vector<basic_types::PartyId>& parties() const { return parties_; }
  std::size_t degree() const { return degree_; }
  std::mt19937_64& rng() { return rng_; }

  // The abscissa of a party: its 1-based rank in identifier order.
  unsigned abscissa(const basic_types::PartyId& party) const {
    return static_cast<unsigned>(std::lower_bound(sorted_.begin(), sorted_.end(), party) - sorted_.begin()) + 1;
  }

  // Uniform in [0, bound).
  Int uniform(const Int& bound) {
    Int x = 0;
    for (std::size_t i = 0; i < w_.bytes / 8 + 1; ++i) x = (x << 64) | Int(rng_());
    return x % bound;
  }

  // A blinding factor in [0, 2p).
  Int factor() { return uniform(2 * w_.p); }

  // Each party's ring-tuple share of `r`, in the order of `parties()`.
  std::vector<math::EncodedRingTuple> share_factor(const Int& r) {
    const Int x = r % w_.p;
    std::vector<Int> prime_coefficients{x};
    for (std::size_t i = 0; i < degree_; ++i) prime_coefficients.push_back(uniform(w_.p));
    // The byte polynomial's constant term carries the factor's parity in its lowest bit.
    std::vector<std::uint8_t> byte_coefficients{
        static_cast<std::uint8_t>((rng_() & 0xfe) | static_cast<unsigned>(r & 1))};
    for (std::size_t i = 0; i < degree_; ++i) byte_coefficients.push_back(static_cast<std::uint8_t>(rng_()));
    std::vector<math::EncodedRingTuple> out;
    for (const auto& party : parties_) {
      const unsigned k = abscissa(party);
      Int y = 0;
      for (std::size_t i = prime_coefficients.size(); i-- > 0;) y = (y * k + prime_coefficients[i]) % w_.p;
      std::uint8_t b = 0;
      for (std::size_t i = byte_coefficients.size(); i-- > 0;)
        b = static_cast<std::uint8_t>(gf_mul(b, static_cast<std::uint8_t>(k)) ^ byte_coefficients[i]);
      out.push_back(math::EncodedRingTuple{math::EncodedModularNumber{to_le(y, w_.bytes), w_.sophie_tag}, b});
    }
    return out;
  }

  // Each party's share of `v` over the safe prime, in the order of `parties()`.
  std::vector<math::EncodedModularNumber> share_value(const Int& v) {
    std::vector<Int> coefficients{v % w_.q};
    for (std::size_t i = 0; i < degree_; ++i) coefficients.push_back(uniform(w_.q));
    std::vector<math::EncodedModularNumber> out;
    for (const auto& party : parties_) {
      const unsigned k = abscissa(party);
      Int y = 0;
      for (std::size_t i = coefficients.size(); i-- > 0;) y = (y * k + coefficients[i]) % w_.q;
      out.push_back(math::EncodedModularNumber{to_le(y, w_.bytes), w_.safe_tag});
    }
    return out;
  }

  // y · 20^r mod q.
  Int unmask(const Int& y, const Int& r) const {
    return (y * Int(boost::multiprecision::powm(Int(20), r, w_.q))) % w_.q;
  }
  // x · 20^(2p − r) mod q.
  Int mask(const Int& x, const Int& r) const {
    const Int e = (2 * w_.p - r) % (2 * w_.p);
    return (x * Int(boost::multiprecision::powm(Int(20), e, w_.q))) % w_.q;
  }

  // The field element of a signed secret: x, or q − |x| for a negative x.
  Int encode_signed(const Int& x) const { return x < 0 ? w_.q + x : x; }
  // The field elements of a blob: each chunk read little-endian, plus one.
  std::vector<Int> encode_blob(const std::vector<std::uint8_t>& bytes) const {
    std::vector<Int> out;
    for (std::size_t at = 0; at < bytes.size(); at += w_.chunk()) {
      const std::size_t n = std::min(w_.chunk(), bytes.size() - at);
      out.push_back(from_le(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + n)) + 1);
    }
    return out;
  }

 private:
  Width w_;
  std::size_t degree_;
  std::mt19937_64 rng_;
  std::vector<basic_types::PartyId> parties_;
  std::vector<basic_types::PartyId> sorted_;
};

}  // namespace dealer_model
