// The retrieve-secret dealer: every node that holds the secret answers with its shares of the
// blinding factors (one list entry per leaf, in the order the particle is walked) and its copy of
// the particle. Once every party has answered, the factors are reconstructed leaf by leaf, the
// particle is unmasked with them and decoded into the user's value.
//
// The nodes hold the same particles, so the machine compares the copies and refuses to restore
// when any two differ ("secret restore failed: parties returned different particles"), rather than
// trusting one node; share lists of unequal length are "failed to reconstruct blinding factors: "
// with the sharer's share-count text, never truncated. Other failures: "share decoding" (cause the
// decoding error), "adding shares" (cause "party <id> already provided element", for a second
// answer of a party that differs from its first; an identical repeat is ignored), "particles not
// found", shares beyond degree + 1 off the polynomial of the others (`disagreeing_shares("retrieve
// secret")`), "failed to reconstruct blinding factors: ...", "secret restore failed: ...", "secret
// decoding failed: ...". Every failure consumes the state. The factors are wiped when released;
// the shares wipe themselves.
//
// A repeat is told by the bytes: an answer is the same as its party's first when its shares equal
// the ones received first and its particle has the wire form of that party's first particle (the
// first answer's particle, or for a party whose particle differed from it, its own); the shares
// and those particles are kept as received while the machine collects, and compared as values
// (`same_wire_form`), never encoded.
//
// Shares held flat in their canonical form (`canonical_shares`), the usual, are not decoded: the
// factors are recovered from their bytes. Lists in any other form are decoded when they arrive
// (a list that does not decode fails the answer), and a reference whose lists are not all flat
// and canonical is recovered from decoded tuples, the canonical ones decoded then.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "basic_types/types/same_wire_form.hpp"
#include "basic_types/types/user_values.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/answer_digests.hpp"
#include "cvm_sm/canonical_shares.hpp"
#include "cvm_sm/common.hpp"
#include "serde/serde.hpp"
#include "state_machine/state_machine.hpp"
#include "variables/errors/reconstruct_blinding_factors_error.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace cvm_sm::retrieve::dealer {

template <math::SafePrimeModulus M>
class RetrieveDealerState {
 public:
  using InputMessage = basic_types::PartyMessage<cvm_runtime::messages::RetrieveDealerStateMachineMessage>;
  using OutputMessage = NoOutputMessage;
  using FinalOutput = basic_types::UserValue;
  using Transition = state_machine::StateTransition<RetrieveDealerState>;
  using Result = std::expected<Transition, state_machine::StateMachineError>;
  using Shares = variables::BlindingFactorShares<typename M::SophiePrime>;

  struct Answer {
    // The shares as received, one list per leaf.
    std::vector<variables::EncodedBlindingFactorShares> received;
    // Per list: its tuples when it is not read from its bytes (see `from_bytes`), else nothing.
    std::vector<std::optional<Shares>> decoded;
    bool same_particle = true;  // the wire form equals that of the first answer received
    // When not the same: this answer's particle as received.
    std::optional<basic_types::EncodedParticleValue> own_particle;
  };

  explicit RetrieveDealerState(SharerHandle<M> sharer)
      : party_shares_(sharer ? sharer->party_count() : 0), sharer_(std::move(sharer)) {}

  std::string text() const { return "RetrieveDealerState::WaitingBlindingFactorsAndParticle"; }
  std::size_t answers() const { return party_shares_.size(); }

  static Result handle_message(RetrieveDealerState state, InputMessage message) {
    if (!state.sharer_) return std::unexpected(state_machine::StateMachineError::invalid_state());
    auto& payload = message.message.payload();
    if (state.is_repeat(message.party, payload)) {
      AnswerDigests::log_repeat("RetrieveDealerState", message.party);
      return Transition::continue_with(std::move(state));
    }
    std::vector<std::optional<Shares>> shares(payload.shares.size());
    for (std::size_t k = 0; k < payload.shares.size(); ++k) {
      if (from_bytes(payload.shares[k])) continue;
      auto decoded = Shares::try_from_encoded(payload.shares[k]);
      if (!decoded) return std::unexpected(unexpected_error(with_cause("share decoding", decoded.error())));
      shares[k].emplace(std::move(*decoded));
    }
    // The particle that the value is restored from is the first one received; a later copy with
    // the same bytes decodes to the same tree and is not decoded again. One with other bytes is
    // decoded (a copy that does not decode is refused as such) and fails the restore.
    const bool first = !state.reference_tree_;
    const bool same = first || basic_types::same_wire_form(*state.reference_particle_, payload.particle);
    if (first || !same) {
      auto particle = variables::particle::decode_particle_tree<M>(payload.particle);
      if (!particle) return std::unexpected(unexpected_error(with_cause("share decoding", particle.error())));
      if (first) state.reference_tree_.emplace(std::move(*particle));
    }
    // Kept as received: the first particle, to compare the others with, or one that differs from
    // it, for its party's repeat.
    std::optional<basic_types::EncodedParticleValue> own_particle;
    if (first)
      state.reference_particle_.emplace(std::move(payload.particle));
    else if (!same)
      own_particle.emplace(std::move(payload.particle));
    Answer answer{std::move(payload.shares), std::move(shares), same, std::move(own_particle)};
    if (auto added = state.party_shares_.add(std::move(message.party), std::move(answer)); !added)
      return std::unexpected(unexpected_error(with_cause("adding shares", added.error())));
    if (!state.party_shares_.is_complete()) return Transition::continue_with(std::move(state));
    return reconstruct(std::move(state));
  }

  static Result reconstruct(RetrieveDealerState state) {
    using Factor = math::ModularNumber<typename M::SemiPrime>;
    using Tuple = math::RingTuple<typename M::SophiePrime>;
    using state_machine::GeneralError;
    auto entries = std::move(state.party_shares_).into_entries();
    if (entries.empty()) return std::unexpected(unexpected_error(GeneralError{"particles not found", {}}));
    for (const auto& [party, answer] : entries) {
      if (!answer.same_particle)
        return std::unexpected(
            unexpected_error(GeneralError{"secret restore failed: parties returned different particles", {}}));
    }
    const auto reconstruct_failure = [](shamir::SecretSharerError error) {
      if (error.kind() == shamir::SecretSharerError::Kind::InconsistentShares)
        return unexpected_error(GeneralError{disagreeing_shares("retrieve secret"), {}});
      return unexpected_error(prefixed("failed to reconstruct blinding factors: ",
                                       variables::ReconstructBlindingFactorsError(std::move(error))));
    };
    const std::size_t leaves = entries.front().second.received.size();
    for (const auto& [party, answer] : entries) {
      if (answer.received.size() != leaves)
        return std::unexpected(reconstruct_failure(shamir::SecretSharerError::share_count_mismatch()));
    }

    // Leaf by leaf, with the coefficients of the answering parties computed once.
    std::vector<basic_types::PartyId> parties;
    parties.reserve(entries.size());
    for (const auto& [party, answer] : entries) parties.push_back(party);
    std::optional<typename shamir::ShamirSecretSharer<M>::BlindingFactorPlan> plan;
    std::vector<variables::detail::SecretVector<Factor>> factors(leaves);
    using Sharer = shamir::ShamirSecretSharer<M>;
    std::vector<typename Sharer::ShareBytes> bytes(entries.size());
    std::vector<std::span<const Tuple>> columns(entries.size());
    std::vector<Shares> decoded_now(entries.size());  // canonical lists of a reference decoded after all
    for (std::size_t k = 0; k < leaves; ++k) {
      bool all_bytes = true;
      for (const auto& [party, answer] : entries) all_bytes &= !answer.decoded[k].has_value();
      if (entries.front().second.received[k].shares.size() != 0 && !plan) {
        auto made = state.sharer_->blinding_factor_plan(parties);
        if (!made) return std::unexpected(reconstruct_failure(std::move(made.error())));
        plan = std::move(*made);
      }
      const auto& used = plan ? *plan : typename Sharer::BlindingFactorPlan{};
      std::expected<void, shamir::SecretSharerError> recovered;
      if (all_bytes) {
        for (std::size_t j = 0; j < entries.size(); ++j) {
          const auto& list = entries[j].second.received[k].shares;
          bytes[j] = {list.values().data(), list.extras().data(), list.size()};
        }
        recovered =
            state.sharer_->recover_factors(used, std::span<const typename Sharer::ShareBytes>(bytes), factors[k]);
      } else {
        for (std::size_t j = 0; j < entries.size(); ++j) {
          const auto& answer = entries[j].second;
          if (answer.decoded[k]) {
            columns[j] = answer.decoded[k]->shares();
            continue;
          }
          auto decoded = Shares::try_from_encoded(answer.received[k]);
          if (!decoded) return std::unexpected(unexpected_error(with_cause("share decoding", decoded.error())));
          decoded_now[j] = std::move(*decoded);
          columns[j] = decoded_now[j].shares();
        }
        recovered = state.sharer_->recover_factors(used, std::span<const std::span<const Tuple>>(columns), factors[k]);
      }
      if (!recovered) return std::unexpected(reconstruct_failure(std::move(recovered.error())));
    }
    // A secret that is one blob (the large ones) is unmasked straight into its bytes.
    // Every answer's particle has the bytes of the first one received, decoded once.
    if (!state.reference_tree_) return std::unexpected(unexpected_error(GeneralError{"particles not found", {}}));
    const auto& particle = *state.reference_tree_;
    if (const auto* blob = particle.template get_if<basic_types::QuonValueKind::SecretBlob>();
        blob != nullptr && leaves >= 1) {
      auto bytes = variables::secret::encoded::unmask_blob<M>(*blob, std::span<const Factor>(factors.front()));
      if (!bytes) return std::unexpected(unexpected_error(prefixed("secret restore failed: ", bytes.error())));
      return Transition::finish(basic_types::UserValue::new_secret_blob(std::move(*bytes)));
    }
    variables::MaskSequence<M> masks;
    masks.reserve(leaves);
    for (const auto& f : factors) masks.push(std::span<const Factor>(f.data(), f.size()));

    auto restored = variables::secret::encoded::unmask_particles<M>(particle, masks);
    if (!restored) return std::unexpected(unexpected_error(prefixed("secret restore failed: ", restored.error())));
    auto decoded = variables::encoders::decode_secret<M>(*restored);
    if (!decoded) return std::unexpected(unexpected_error(prefixed("secret decoding failed: ", decoded.error())));
    return Transition::finish(std::move(*decoded));
  }

 private:
  // The same shares as `party`'s first answer, and a particle of the same bytes as its first one.
  bool is_repeat(const basic_types::PartyId& party,
                 const cvm_runtime::messages::SetBlindingFactorsAndParticle& payload) const {
    for (const auto& [p, answer] : party_shares_.entries()) {
      if (p != party) continue;
      if (answer.received != payload.shares) return false;
      const auto& particle = answer.same_particle ? reference_particle_ : answer.own_particle;
      return particle.has_value() && basic_types::same_wire_form(*particle, payload.particle);
    }
    return false;
  }

  // Whether a list's factors are recovered from its bytes: held flat, in its canonical form.
  static bool from_bytes(const variables::EncodedBlindingFactorShares& list) {
    return list.shares.packed() && canonical_shares<typename M::SophiePrime>(list);
  }

  PartyShares<Answer> party_shares_;
  SharerHandle<M> sharer_;
  // The first answer's particle, decoded and as received.
  std::optional<variables::ParticleTree<M>> reference_tree_;
  std::optional<basic_types::EncodedParticleValue> reference_particle_;
};

}  // namespace cvm_sm::retrieve::dealer
