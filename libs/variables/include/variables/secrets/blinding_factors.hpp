// One party's shares of the blinding factors of one secret reference, their wire form, and the
// blinding-factor requirement of one secret that the client puts into a quote request.
//
// `BlindingFactorShares<S>` (S a Sophie Germain prime type) owns its ring tuples and wipes them
// when it is released. `EncodedBlindingFactorShares` is width-independent: its wire form is the
// element count followed by each `EncodedRingTuple` (held flat, math/modular/packed_encoding.hpp);
// the receiver picks the width when decoding.
// Texts of these types never show a share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "math/modular/decoding.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/packed_encoding.hpp"
#include "math/ring/ring_tuple.hpp"
#include "variables/detail.hpp"

namespace variables {

struct EncodedBlindingFactorShares {
  math::PackedRingTuples shares;

  friend bool operator==(const EncodedBlindingFactorShares&, const EncodedBlindingFactorShares&) = default;
  // "EncodedBlindingFactorShares(<n> shares)".
  std::string debug() const { return "EncodedBlindingFactorShares(" + std::to_string(shares.size()) + " shares)"; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(shares);
  }
};

namespace detail {

// Decodes every tuple of `encoded` into `out` (as many tuples, written in place, never moved):
// tuples held flat with S's width and tag, the usual, straight from their bytes with no
// intermediate to wipe; otherwise tuple by tuple, the first one that does not decode ending the
// call with the error `RingTuple::try_from_encoded` gives for it, `out` holding what was decoded
// before it.
template <math::SophiePrimeModulus S>
std::expected<void, math::ModularDecodingError> decode_tuples(const math::PackedRingTuples& encoded,
                                                              math::RingTuple<S>* out) {
  using Number = math::ModularNumber<S>;
  constexpr std::size_t width = 8 * S::limbs;
  if (encoded.packed() && encoded.modulo() == S::tag && encoded.width() == width) [[likely]] {
    const std::uint8_t* value = encoded.values().data();
    const std::uint8_t* extra = encoded.extras().data();
    for (std::size_t i = 0; i < encoded.size(); ++i, value += width) {
      out[i].prime_element =
          Number(math::Uint<S::limbs>::from_le_bytes(std::span<const std::uint8_t, width>(value, width)));
      out[i].binary_ext_element = math::GF256(extra[i]);
    }
    return {};
  }
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    auto decoded = math::RingTuple<S>::try_from_encoded(encoded[i]);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out[i] = *decoded;
    detail::wipe(*decoded);
  }
  return {};
}

}  // namespace detail

template <math::SophiePrimeModulus S>
class BlindingFactorShares {
 public:
  using Tuple = math::RingTuple<S>;
  static_assert(std::is_trivially_copyable_v<Tuple>);

  BlindingFactorShares() = default;
  explicit BlindingFactorShares(std::vector<Tuple> shares) { adopt(std::move(shares)); }
  BlindingFactorShares(const BlindingFactorShares&) = default;
  BlindingFactorShares(BlindingFactorShares&& o) noexcept
      : single_(o.single_), has_single_(o.has_single_), many_(std::move(o.many_)) {
    o.wipe();
  }
  BlindingFactorShares& operator=(const BlindingFactorShares& o) {
    if (this != &o) {
      wipe();
      single_ = o.single_;
      has_single_ = o.has_single_;
      many_ = o.many_;
    }
    return *this;
  }
  BlindingFactorShares& operator=(BlindingFactorShares&& o) noexcept {
    if (this != &o) {
      wipe();
      single_ = o.single_;
      has_single_ = o.has_single_;
      many_ = std::move(o.many_);
      o.wipe();
    }
    return *this;
  }
  ~BlindingFactorShares() { wipe(); }

  // Decodes every element in order; the first element that does not decode (a prime element
  // whose tag is not S's, or whose value is not 8, 16 or 32 bytes) ends the call with its error.
  static std::expected<BlindingFactorShares, math::ModularDecodingError> try_from_encoded(
      const EncodedBlindingFactorShares& encoded) {
    BlindingFactorShares out;
    if (encoded.shares.size() == 1) {
      auto tuple = Tuple::try_from_encoded(encoded.shares.front());
      if (!tuple) return std::unexpected(std::move(tuple.error()));
      out.single_ = *tuple;
      out.has_single_ = true;
      detail::wipe(*tuple);
      return out;
    }
    out.many_.resize(encoded.shares.size());
    // On a refusal `out` wipes what it holds.
    if (auto decoded = detail::decode_tuples<S>(encoded.shares, out.many_.data()); !decoded)
      return std::unexpected(std::move(decoded.error()));
    return out;
  }

  // The tuples in order; valid while this object lives and is not assigned to.
  std::span<const Tuple> shares() const noexcept {
    return has_single_ ? std::span<const Tuple>(&single_, 1) : std::span<const Tuple>(many_.data(), many_.size());
  }
  // Copies the tuples out and wipes them here; the caller takes over wiping the copy.
  std::vector<Tuple> into_shares() && {
    const auto held = shares();
    std::vector<Tuple> out(held.begin(), held.end());
    wipe();
    return out;
  }

  std::string debug() const { return "BlindingFactorShares(" + std::to_string(shares().size()) + " shares)"; }
  friend bool operator==(const BlindingFactorShares& a, const BlindingFactorShares& b) {
    return std::ranges::equal(a.shares(), b.shares());
  }

 private:
  // One tuple (a scalar leaf: the usual case for arrays of numbers) is held in place; any other
  // count in a buffer that is wiped when it is let go.
  void adopt(std::vector<Tuple> shares) {
    if (shares.size() == 1) {
      single_ = shares.front();
      has_single_ = true;
    } else {
      many_.assign(shares.begin(), shares.end());
    }
    detail::wipe(shares);
  }
  void wipe() noexcept {
    detail::wipe(single_);
    has_single_ = false;
    detail::SecretVector<Tuple>().swap(many_);  // the allocator wipes the buffer it lets go
  }

  Tuple single_{};
  bool has_single_ = false;
  detail::SecretVector<Tuple> many_;
};

namespace blinding_factors {

// The blinding-factor requirement of one secret: how many leaf elements it has (none for a single
// leaf) and how many field elements one leaf needs. Wire form: `name`, `inner_elements_count` (an
// optional), `underlying_type_size`, in this order.
struct Input {
  std::string name;
  std::optional<std::uint64_t> inner_elements_count;
  std::uint64_t underlying_type_size = 1;

  Input() = default;
  // No inner elements, one element per leaf.
  explicit Input(std::string name) : name(std::move(name)) {}

  Input with_inner_elements_count(std::optional<std::uint64_t> count) && {
    inner_elements_count = count;
    return std::move(*this);
  }
  Input with_underlying_type_size(std::uint64_t size) && {
    underlying_type_size = size;
    return std::move(*this);
  }

  friend bool operator==(const Input&, const Input&) = default;

  template <class Ar>
  void fields(Ar& ar) {
    ar(name, inner_elements_count, underlying_type_size);
  }
};

}  // namespace blinding_factors
}  // namespace variables
