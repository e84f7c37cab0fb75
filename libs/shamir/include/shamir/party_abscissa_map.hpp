// The two-way map between the parties of a cluster and their abscissas 1..N.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "basic_types/party.hpp"
#include "math/fields/errors.hpp"
#include "math/fields/field.hpp"

namespace shamir {

template <class F>
class PartyAbscissaMap {
 public:
  using Integer = typename math::Field<F>::Integer;

  // Parties in increasing identifier order get the abscissas 1, 2, ..., N. A party listed twice
  // keeps the higher abscissa and the lower one stays without a party. Fails with TooManyParties
  // when the field has fewer than N + 1 integers (over GF(2^8): more than 254 parties).
  static std::expected<PartyAbscissaMap, math::TooManyParties> make(std::vector<basic_types::PartyId> parties) {
    std::stable_sort(parties.begin(), parties.end());
    if (parties.size() >= std::numeric_limits<std::uint32_t>::max()) return std::unexpected(math::TooManyParties{});
    auto range = math::Field<F>::integer_range(static_cast<std::uint32_t>(parties.size() + 1));
    if (!range) return std::unexpected(math::TooManyParties{});
    PartyAbscissaMap map;
    for (std::size_t i = 0; i < parties.size(); ++i) map.insert(std::move(parties[i]), (*range)[i + 1]);
    return map;
  }

  std::optional<Integer> abscissa(const basic_types::PartyId& party) const {
    const auto it = by_party_.find(party);
    if (it == by_party_.end()) return std::nullopt;
    return it->second;
  }
  const basic_types::PartyId* party(const Integer& abscissa) const {
    const auto it = by_abscissa_.find(abscissa);
    return it == by_abscissa_.end() ? nullptr : &it->second;
  }
  // The mapped abscissas in increasing order.
  std::vector<Integer> abscissas() const {
    std::vector<Integer> out;
    out.reserve(by_abscissa_.size());
    for (const auto& [x, p] : by_abscissa_) out.push_back(x);
    return out;
  }
  std::size_t size() const { return by_party_.size(); }

 private:
  // Replaces any pair with the same party or the same abscissa.
  void insert(basic_types::PartyId party, Integer x) {
    if (auto it = by_party_.find(party); it != by_party_.end()) {
      by_abscissa_.erase(it->second);
      by_party_.erase(it);
    }
    if (auto it = by_abscissa_.find(x); it != by_abscissa_.end()) {
      by_party_.erase(it->second);
      by_abscissa_.erase(it);
    }
    by_abscissa_.emplace(x, party);
    by_party_.emplace(std::move(party), x);
  }

  std::map<basic_types::PartyId, Integer> by_party_;
  std::map<Integer, basic_types::PartyId> by_abscissa_;
};

}  // namespace shamir
