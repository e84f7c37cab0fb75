// The reference ids under which the parties named the secrets of a store, an update or a
// computation.
//
// A node chooses the `reference_id` of the references it sends its blinding-factor shares under;
// the dealer matches the shares of all parties by input name and offset. The particles that go
// to every node are keyed as the first party (in ascending order) named the secrets; the parties
// that named them otherwise are listed here, with their ids, and get the particles keyed with
// their own (`for_party`). When every party chose alike (the usual case) no party is listed and
// every party gets the same particles. Plain value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "variables/secrets/particle.hpp"

namespace cvm_sm::dealer {

struct PartyReferences {
  // Per listed party, its reference id of each secret it named under an id other than 0 (the
  // secrets it does not list it named under 0).
  std::vector<std::pair<basic_types::PartyId, std::map<std::string, std::uint64_t>>> ids;

  bool empty() const noexcept { return ids.empty(); }

  // The ids `party` chose, or none when it chose as the first party did.
  const std::map<std::string, std::uint64_t>* of(const basic_types::PartyId& party) const {
    for (const auto& [p, chosen] : ids)
      if (p == party) return &chosen;
    return nullptr;
  }

  // `particles` keyed as `party` named its secrets.
  variables::EncodedParticles for_party(const basic_types::PartyId& party,
                                        const variables::EncodedParticles& particles) const {
    const auto* chosen = of(party);
    if (!chosen) return particles;
    return rekeyed(particles, *chosen);
  }

  // `particles` with the reference id of each secret taken from `chosen` (0 for one not listed).
  static variables::EncodedParticles rekeyed(const variables::EncodedParticles& particles,
                                             const std::map<std::string, std::uint64_t>& chosen) {
    variables::EncodedParticles out;
    for (const auto& [reference, tree] : particles.particles) {
      auto key = reference;
      const auto found = chosen.find(reference.input_name);
      key.reference_id = found != chosen.end() ? found->second : 0;
      out.particles.emplace(std::move(key), tree);
    }
    return out;
  }
};

}  // namespace cvm_sm::dealer
