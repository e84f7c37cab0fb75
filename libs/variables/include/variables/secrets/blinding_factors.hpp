// One party's shares of the blinding factors of one secret reference, their wire form, and the
// blinding-factor requirement of one secret that the client puts into a quote request.
//
// `BlindingFactorShares<S>` (S a Sophie Germain prime type) owns its ring tuples and wipes them
// when it is released. `EncodedBlindingFactorShares` is width-independent: its wire form is the
// element count followed by each `EncodedRingTuple`; the receiver picks the width when decoding.
// Texts of these types never show a share.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "math/modular/decoding.hpp"
#include "math/modular/encoding.hpp"
#include "math/ring/ring_tuple.hpp"
#include "variables/detail.hpp"

namespace variables {

struct EncodedBlindingFactorShares {
  std::vector<math::EncodedRingTuple> shares;

  friend bool operator==(const EncodedBlindingFactorShares&, const EncodedBlindingFactorShares&) = default;
  // "EncodedBlindingFactorShares(<n> shares)".
  std::string debug() const { return "EncodedBlindingFactorShares(" + std::to_string(shares.size()) + " shares)"; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(shares);
  }
};

template <math::SophiePrimeModulus S>
class BlindingFactorShares {
 public:
  using Tuple = math::RingTuple<S>;

  BlindingFactorShares() = default;
  explicit BlindingFactorShares(std::vector<Tuple> shares) : shares_(std::move(shares)) {}
  BlindingFactorShares(const BlindingFactorShares&) = default;
  BlindingFactorShares(BlindingFactorShares&&) noexcept = default;
  BlindingFactorShares& operator=(const BlindingFactorShares& o) {
    if (this != &o) {
      detail::wipe(shares_);
      shares_ = o.shares_;
    }
    return *this;
  }
  BlindingFactorShares& operator=(BlindingFactorShares&& o) noexcept {
    if (this != &o) {
      detail::wipe(shares_);
      shares_ = std::move(o.shares_);
    }
    return *this;
  }
  ~BlindingFactorShares() { detail::wipe(shares_); }

  // Decodes every element in order; the first element that does not decode (a prime element
  // whose tag is not S's, or whose value is not 8, 16 or 32 bytes) ends the call with its error.
  static std::expected<BlindingFactorShares, math::ModularDecodingError> try_from_encoded(
      const EncodedBlindingFactorShares& encoded) {
    std::vector<Tuple> shares;
    shares.reserve(encoded.shares.size());
    for (const math::EncodedRingTuple& e : encoded.shares) {
      auto tuple = Tuple::try_from_encoded(e);
      if (!tuple) {
        detail::wipe(shares);
        return std::unexpected(std::move(tuple.error()));
      }
      shares.push_back(*tuple);
    }
    return BlindingFactorShares(std::move(shares));
  }

  const std::vector<Tuple>& shares() const noexcept { return shares_; }
  // Moves the tuples out; the caller takes over wiping them.
  std::vector<Tuple> into_shares() && { return std::move(shares_); }

  std::string debug() const { return "BlindingFactorShares(" + std::to_string(shares_.size()) + " shares)"; }
  friend bool operator==(const BlindingFactorShares&, const BlindingFactorShares&) = default;

 private:
  std::vector<Tuple> shares_;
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
