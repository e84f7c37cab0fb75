// The parties that may address one action: a handful (its cluster and its dealer), kept sorted
// and without repeats in one vector, so that making the set costs one allocation per party id and
// one for the vector, and asking it is a search in place.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"

namespace cvm_runtime::registry {

class AdmittedParties {
 public:
  AdmittedParties() = default;
  AdmittedParties(std::initializer_list<basic_types::PartyId> parties) : parties_(parties) { settle(); }
  explicit AdmittedParties(std::vector<basic_types::PartyId> parties) : parties_(std::move(parties)) { settle(); }
  template <std::input_iterator It>
  AdmittedParties(It first, It last) : parties_(first, last) {
    settle();
  }

  // Adds the parties of [first, last) (repeats and parties already here are kept once).
  template <std::input_iterator It>
  void insert(It first, It last) {
    parties_.insert(parties_.end(), first, last);
    settle();
  }
  void insert(basic_types::PartyId party) {
    const auto at = std::lower_bound(parties_.begin(), parties_.end(), party);
    if (at == parties_.end() || !(*at == party)) parties_.insert(at, std::move(party));
  }
  // Room for `n` parties in all, so that inserting them makes no further allocation of the vector.
  void reserve(std::size_t n) { parties_.reserve(n); }

  bool contains(const basic_types::PartyId& party) const {
    return std::binary_search(parties_.begin(), parties_.end(), party);
  }
  std::size_t size() const { return parties_.size(); }
  bool empty() const { return parties_.empty(); }
  auto begin() const { return parties_.begin(); }
  auto end() const { return parties_.end(); }

 private:
  void settle() {
    std::sort(parties_.begin(), parties_.end());
    parties_.erase(std::unique(parties_.begin(), parties_.end()), parties_.end());
  }
  std::vector<basic_types::PartyId> parties_;
};

}  // namespace cvm_runtime::registry
