// The one dealer machine behind store, update and compute: collect every party's shares of the
// blinding factors, then reconstruct the factors, mask the encoded secrets and produce one set of
// particles for all compute nodes.
//
// `Kind` fixes what differs between the three operations:
//   using InputMessage; using FinalOutput;
//   static constexpr std::string_view text;              e.g. "StoreDealerState::WaitingShares"
//   static constexpr std::string_view particles_prefix;  e.g. "failed to create particles: "
//   static constexpr std::string_view operation;         e.g. "store secret", in the text of
//                                                         shares that disagree
//   static std::pair<PartyId, SharesBySecret> split(InputMessage);   the sender and its shares
//   static FinalOutput make_output(std::vector<PartyId> parties, variables::EncodedParticles);
//
// `handle_message`: decode the shares ("share decoding", cause the decoding error), file them
// under the sender ("adding shares", cause "party <id> already provided element" when the party's
// second answer differs from its first; an identical repeat, byte for byte the party's first
// answer, is ignored), and once the answer count equals the sharer's party count make the
// particles ("<prefix>" + the creation error's text; "unimplemented: " + the encoding error's
// text). A first answer whose shares are all canonical (`canonical_shares`) is held only as the
// collected shares hold it (its lists of many shares in their wire bytes, read as they are when
// the factors are recovered; the others decoded) and a repeat is told by its references and
// tuples; any other first answer is also kept as received and a repeat compared with those bytes.
// A party's shares are matched to the others' by input name and offset, whatever reference id
// the party chose (one per secret: two ids for one name are "share decoding", cause "secret
// <name> is named under more than one reference id"); the output names each party's own ids
// (`PartyReferences`). Shares beyond degree + 1 that do not lie on one polynomial with the others
// fail with `disagreeing_shares(operation)`. Particle creation refuses a secret that got no or
// only some factors, and a party the sharer does not know, so a finished machine always carries
// particles for every secret. Every failure consumes the state. The collected shares and the
// secrets wipe themselves when they are released, on every path; the state has no printed form
// besides its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/answer_digests.hpp"
#include "cvm_sm/canonical_shares.hpp"
#include "cvm_sm/common.hpp"
#include "cvm_sm/dealer/party_references.hpp"
#include "state_machine/state_machine.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/particle.hpp"

namespace cvm_sm::dealer {

template <math::SafePrimeModulus M, class Kind>
class ShareCollectingState {
 public:
  using InputMessage = typename Kind::InputMessage;
  using OutputMessage = NoOutputMessage;
  using FinalOutput = typename Kind::FinalOutput;
  using Transition = state_machine::StateTransition<ShareCollectingState>;
  using Result = std::expected<Transition, state_machine::StateMachineError>;
  using SharesByReference = variables::particle::PartySharesByReference<M>;

  // The expected answer count is the sharer's party count, not the length of `parties`.
  ShareCollectingState(variables::particle::Secrets secrets, std::vector<basic_types::PartyId> parties,
                       SharerHandle<M> sharer)
      : parties_(std::move(parties)),
        party_shares_(sharer ? sharer->party_count() : 0),
        secrets_(by_name(std::move(secrets))),
        sharer_(std::move(sharer)) {}

  std::string text() const { return std::string(Kind::text); }
  std::size_t answers() const { return party_shares_.size(); }
  std::size_t expected_answers() const { return party_shares_.expected(); }

  static Result handle_message(ShareCollectingState state, InputMessage message) {
    if (!state.sharer_) return std::unexpected(state_machine::StateMachineError::invalid_state());
    auto [party, encoded] = Kind::split(std::move(message));
    if (state.is_repeat(party, encoded)) {
      AnswerDigests::log_repeat(Kind::text, party);
      return Transition::continue_with(std::move(state));
    }
    std::map<std::string, std::uint64_t> chosen;
    // Shares in their canonical form are taken over by the decoded answer (lists of many shares
    // kept in their bytes, the others decoded) and told from a repeat by their tuples; others are
    // decoded and kept as received besides.
    const bool all_canonical = canonical(encoded);
    auto decoded = all_canonical ? decode_canonical(std::move(encoded), chosen) : decode(encoded, chosen);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (auto added = state.party_shares_.add(party, std::move(*decoded)); !added)
      return std::unexpected(unexpected_error(with_cause("adding shares", added.error())));
    if (!chosen.empty()) state.chosen_.emplace_back(party, std::move(chosen));
    if (!all_canonical) state.received_.emplace_back(std::move(party), std::move(encoded));
    if (!state.party_shares_.is_complete()) return Transition::continue_with(std::move(state));
    return try_complete(std::move(state));
  }

  static Result try_complete(ShareCollectingState state) {
    auto output = create_particles(std::move(state));
    if (!output) return std::unexpected(std::move(output.error()));
    return Transition::finish(std::move(*output));
  }

  static std::expected<FinalOutput, state_machine::StateMachineError> create_particles(ShareCollectingState state) {
    if (!state.sharer_) return std::unexpected(state_machine::StateMachineError::invalid_state());
    state.received_.clear();
    auto particles = variables::particle::create_party_particles<M>(std::move(state.party_shares_).into_entries(),
                                                                    std::move(state.secrets_), *state.sharer_);
    if (!particles) {
      if (inconsistent_shares(particles.error()))
        return std::unexpected(unexpected_error(state_machine::GeneralError{disagreeing_shares(Kind::operation), {}}));
      return std::unexpected(unexpected_error(prefixed(Kind::particles_prefix, particles.error())));
    }
    auto encoded = variables::EncodedParticles::try_from_particles<M>(*particles);
    if (!encoded) return std::unexpected(unexpected_error(prefixed("unimplemented: ", encoded.error())));
    state.sharer_.reset();
    // Keyed as the first party named the secrets; the parties that named them otherwise listed.
    const std::map<std::string, std::uint64_t> none;
    const auto chosen_by = [&](const basic_types::PartyId& party) -> const std::map<std::string, std::uint64_t>& {
      for (const auto& [p, chosen] : state.chosen_)
        if (p == party) return chosen;
      return none;
    };
    const auto& first = state.parties_.empty() ? none : chosen_by(state.parties_.front());
    PartyReferences references;
    for (auto& [party, chosen] : state.chosen_)
      if (chosen != first) references.ids.emplace_back(party, chosen);
    for (const auto& party : state.parties_)
      if (&chosen_by(party) == &none && !first.empty()) references.ids.emplace_back(party, none);
    if (!first.empty()) *encoded = PartyReferences::rekeyed(*encoded, first);
    auto output = Kind::make_output(std::move(state.parties_), std::move(*encoded));
    output.references = std::move(references);
    return output;
  }

 private:
  // The secrets under their input names alone (reference 0, offset 0): the shares name them by
  // input name, whatever reference the nodes chose.
  static variables::particle::Secrets by_name(variables::particle::Secrets secrets) {
    bool named = true;
    for (const auto& [reference, secret] : secrets)
      named = named && reference.reference_id == 0 && reference.offset == 0;
    if (named) return secrets;
    variables::particle::Secrets out;
    out.reserve(secrets.size());
    for (auto& [reference, secret] : secrets)
      out.emplace(variables::SecretReferenceIdentifier{reference.input_name, 0, 0}, std::move(secret));
    return out;
  }

  static bool inconsistent_shares(const variables::ParticleCreationError& error) {
    const auto* reconstruct = std::get_if<variables::ReconstructBlindingFactorsError>(&error.variant());
    if (!reconstruct) return false;
    const auto* sharer = std::get_if<shamir::SecretSharerError>(&reconstruct->variant());
    return sharer && sharer->kind() == shamir::SecretSharerError::Kind::InconsistentShares;
  }

  // Every value of the map in its order, filed under its input name and offset with reference id
  // 0; the ids other than 0 go to `chosen`. The first value that does not decode ends the call.
  static std::expected<SharesByReference, state_machine::StateMachineError> decode(
      const cvm_runtime::messages::SharesBySecret& encoded, std::map<std::string, std::uint64_t>& chosen) {
    return decode_with<false>(encoded, chosen);
  }
  // As `decode`, of an answer found canonical, whose lists of many shares the result takes over.
  static std::expected<SharesByReference, state_machine::StateMachineError> decode_canonical(
      cvm_runtime::messages::SharesBySecret&& encoded, std::map<std::string, std::uint64_t>& chosen) {
    return decode_with<true>(encoded, chosen);
  }
  template <bool take, class Encoded>
  static std::expected<SharesByReference, state_machine::StateMachineError> decode_with(
      Encoded& encoded, std::map<std::string, std::uint64_t>& chosen) {
    SharesByReference out;
    std::size_t tuples = 0;
    for (const auto& [reference, shares] : encoded)
      if (!take || !SharesByReference::kept_as_bytes(shares.shares)) tuples += shares.shares.size();
    out.reserve(encoded.size(), tuples);
    std::map<std::string_view, std::uint64_t> ids;
    for (auto& [reference, shares] : encoded) {
      // Decoded straight into the answer's one buffer (which is dropped on any refusal below).
      auto named = reference.reference_id == 0
                       ? reference
                       : variables::SecretReferenceIdentifier{reference.input_name, 0, reference.offset};
      std::expected<bool, math::ModularDecodingError> added;
      if constexpr (take)
        added = out.emplace_canonical(std::move(named), std::move(shares));
      else
        added = out.emplace_encoded(std::move(named), shares);
      if (!added) return std::unexpected(unexpected_error(with_cause("share decoding", added.error())));
      const auto [id, fresh] = ids.try_emplace(reference.input_name, reference.reference_id);
      if (!fresh && id->second != reference.reference_id)
        return std::unexpected(unexpected_error(state_machine::GeneralError{
            "share decoding", {"secret " + reference.input_name + " is named under more than one reference id"}}));
      if (reference.reference_id != 0) chosen.emplace(reference.input_name, reference.reference_id);
    }
    return out;
  }

  static bool canonical(const cvm_runtime::messages::SharesBySecret& encoded) {
    bool all = true;
    for (const auto& [reference, shares] : encoded) all &= canonical_shares<typename M::SophiePrime>(shares);
    return all;
  }

  // The reference ids other than 0 that `party` chose in its first answer.
  const std::map<std::string, std::uint64_t>& ids_of(const basic_types::PartyId& party) const {
    static const std::map<std::string, std::uint64_t> none;
    for (const auto& [p, chosen] : chosen_)
      if (p == party) return chosen;
    return none;
  }

  // The same shares, under the same references, as `party`'s first answer: compared with its
  // bytes when they were kept; otherwise (they were canonical) `encoded` must be canonical too,
  // name every secret under the id the first answer gave it and decode to the same tuples.
  bool is_repeat(const basic_types::PartyId& party, const cvm_runtime::messages::SharesBySecret& encoded) const {
    for (const auto& [p, first] : received_)
      if (p == party) return first == encoded;
    for (const auto& [p, first] : party_shares_.entries()) {
      if (p != party) continue;
      if (encoded.size() != first.size() || !canonical(encoded)) return false;
      std::map<std::string, std::uint64_t> chosen;
      auto decoded = decode(encoded, chosen);
      return decoded && chosen == ids_of(party) && same_tuples(first, *decoded);
    }
    return false;
  }

  // Whether both answers hold the same references with the same tuples; every tuple of a
  // reference held by both is compared, whatever the others hold.
  static bool same_tuples(const SharesByReference& a, const SharesByReference& b) {
    if (a.size() != b.size()) return false;
    bool same = true;
    for (const auto& entry : a) {
      const auto* other = b.find(entry.reference);
      if (other == nullptr || other->count != entry.count) return false;
      for (std::size_t i = 0; i < entry.count; ++i) {
        auto x = a.tuple(entry, i);
        auto y = b.tuple(*other, i);
        same &= x == y;
        variables::detail::wipe(x);
        variables::detail::wipe(y);
      }
    }
    return same;
  }

  std::vector<basic_types::PartyId> parties_;
  PartyShares<SharesByReference> party_shares_;
  variables::particle::Secrets secrets_;
  SharerHandle<M> sharer_;
  // The first answer as received (wiping itself) of each party whose shares were not all
  // canonical, to tell a repeat from another answer.
  std::vector<std::pair<basic_types::PartyId, cvm_runtime::messages::SharesBySecret>> received_;
  // The parties that chose reference ids other than 0, with their ids.
  std::vector<std::pair<basic_types::PartyId, std::map<std::string, std::uint64_t>>> chosen_;
};

}  // namespace cvm_sm::dealer
