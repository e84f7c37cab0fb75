// The nodes of a cluster as the machines' tests see them, on the independent model of
// libs/variables' tests: it draws the blinding factors, Shamir-shares them among the parties with
// its own big-integer and GF(2^8) arithmetic, shares output values over the safe prime, and
// unmasks particles with its own factors. Nothing here calls the library's arithmetic; the user
// values are encoded by the library only to hand the dealer its input.
#pragma once

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/types/user_values.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "dealer_model.hpp"
#include "model_values.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace node_model {

using basic_types::PartyId;
using basic_types::QuonValueKind;
using basic_types::UserValue;
using dealer_model::Int;
using execution_engine::jit_compiler::SecretReferenceIdentifier;

using model_values::expected_leaves;

inline SecretReferenceIdentifier reference(const std::string& name, std::uint64_t id, std::uint64_t offset) {
  return SecretReferenceIdentifier{name, id, offset};
}

// A dealer operation as the nodes run it: the model's factors per secret and leaf, and each
// party's shares of them, keyed by reference (name, id, leaf offset).
struct DealerRound {
  std::map<std::string, std::uint64_t> ids;                      // secret name -> reference id
  std::map<std::string, std::vector<std::vector<Int>>> factors;  // per secret, per leaf, per element
  std::vector<cvm_runtime::messages::SharesBySecret> shares;     // per party, in model().parties() order
};

inline DealerRound deal(dealer_model::Model& model, const std::map<std::string, UserValue>& secrets) {
  DealerRound round;
  const std::size_t parties = model.parties().size();
  round.shares.resize(parties);
  std::uint64_t id = 1;
  for (const auto& [name, value] : secrets) {
    round.ids[name] = id;
    std::vector<std::vector<Int>> leaves;
    expected_leaves(model, value, leaves);
    for (std::uint64_t offset = 0; offset < leaves.size(); ++offset) {
      std::vector<Int> leaf_factors;
      std::vector<variables::EncodedBlindingFactorShares> per_party(parties);
      for (std::size_t e = 0; e < leaves[offset].size(); ++e) {
        const Int r = model.factor();
        leaf_factors.push_back(r);
        const auto s = model.share_factor(r);
        for (std::size_t j = 0; j < parties; ++j) per_party[j].shares.push_back(s[j]);
      }
      round.factors[name].push_back(std::move(leaf_factors));
      for (std::size_t j = 0; j < parties; ++j)
        round.shares[j].emplace(reference(name, id, offset), std::move(per_party[j]));
    }
    ++id;
  }
  return round;
}

// The dealer's input: the encoded secrets keyed by their reference with offset 0.
template <class M>
variables::particle::Secrets encoded_secrets(const std::map<std::string, UserValue>& secrets,
                                             const DealerRound& round) {
  variables::particle::Secrets out;
  for (const auto& [name, value] : secrets) {
    auto encoded = variables::encoders::encode_secret<M>(value);
    out.emplace(reference(name, round.ids.at(name), 0), std::move(*encoded));
  }
  return out;
}

// The particle leaves of a wire particle tree, read as integers.
inline std::vector<Int> particle_numbers(const basic_types::EncodedParticleValue& tree) {
  std::vector<Int> out;
  for (const auto& leaf : basic_types::EncodedParticleValue(tree).into_underlying_values()) {
    const auto& le = leaf.number.value;
    out.push_back(dealer_model::from_le(std::vector<std::uint8_t>(le.begin(), le.end())));
  }
  return out;
}

// Unmasked by the model, the particle of `name` must give its encoded elements.
inline std::string check_particle(const dealer_model::Model& model, const std::string& name, const UserValue& value,
                                  const DealerRound& round, const basic_types::EncodedParticleValue& tree) {
  std::vector<std::vector<Int>> leaves;
  expected_leaves(model, value, leaves);
  std::vector<Int> expected, factors;
  for (const auto& l : leaves) expected.insert(expected.end(), l.begin(), l.end());
  for (const auto& l : round.factors.at(name)) factors.insert(factors.end(), l.begin(), l.end());
  const auto numbers = particle_numbers(tree);
  if (numbers.size() != expected.size())
    return name + ": " + std::to_string(numbers.size()) + " particles, expected " + std::to_string(expected.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (model.unmask(numbers[i], factors[i]) != expected[i]) return name + ": element " + std::to_string(i);
  }
  return {};
}

// What a node answers a retrieval with: fresh shares of the secret's factors, leaf by leaf, and
// its copy of the particle.
inline std::vector<cvm_runtime::messages::SetBlindingFactorsAndParticle> retrieve_answers(
    dealer_model::Model& model, const std::vector<std::vector<Int>>& factors,
    const basic_types::EncodedParticleValue& particle) {
  const std::size_t parties = model.parties().size();
  std::vector<cvm_runtime::messages::SetBlindingFactorsAndParticle> out(parties);
  for (const auto& leaf : factors) {
    std::vector<variables::EncodedBlindingFactorShares> per_party(parties);
    for (const Int& r : leaf) {
      const auto s = model.share_factor(r);
      for (std::size_t j = 0; j < parties; ++j) per_party[j].shares.push_back(s[j]);
    }
    for (std::size_t j = 0; j < parties; ++j) out[j].shares.push_back(std::move(per_party[j]));
  }
  for (auto& answer : out) answer.particle = particle;
  return out;
}

// A random delivery order of n answers.
inline std::vector<std::size_t> delivery_order(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

}  // namespace node_model
