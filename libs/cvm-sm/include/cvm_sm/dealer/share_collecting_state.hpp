// The one dealer machine behind store, update and compute: collect every party's shares of the
// blinding factors, then reconstruct the factors, mask the encoded secrets and produce one set of
// particles for all compute nodes.
//
// `Kind` fixes what differs between the three operations:
//   using InputMessage; using FinalOutput;
//   static constexpr std::string_view text;              e.g. "StoreDealerState::WaitingShares"
//   static constexpr std::string_view particles_prefix;  e.g. "failed to create particles: "
//   static std::pair<PartyId, SharesBySecret> split(InputMessage);   the sender and its shares
//   static FinalOutput make_output(std::vector<PartyId> parties, variables::EncodedParticles);
//
// `handle_message`: decode the shares ("share decoding", cause the decoding error), file them
// under the sender ("adding shares", cause "party <id> already provided element"), and once the
// answer count equals the sharer's party count make the particles ("<prefix>" + the creation
// error's text; "unimplemented: " + the encoding error's text). Particle creation refuses a
// secret that got no or only some factors, and a party the sharer does not know, so a finished
// machine always carries particles for every secret. Every failure consumes the state. The
// collected shares and the secrets wipe themselves when they are released, on every path; the
// state has no printed form besides its name.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/common.hpp"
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
        secrets_(std::move(secrets)),
        sharer_(std::move(sharer)) {}

  std::string text() const { return std::string(Kind::text); }
  std::size_t answers() const { return party_shares_.size(); }
  std::size_t expected_answers() const { return party_shares_.expected(); }

  static Result handle_message(ShareCollectingState state, InputMessage message) {
    if (!state.sharer_) return std::unexpected(state_machine::StateMachineError::invalid_state());
    auto [party, encoded] = Kind::split(std::move(message));
    auto decoded = decode(std::move(encoded));
    if (!decoded) return std::unexpected(unexpected_error(with_cause("share decoding", decoded.error())));
    if (auto added = state.party_shares_.add(std::move(party), std::move(*decoded)); !added)
      return std::unexpected(unexpected_error(with_cause("adding shares", added.error())));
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
    auto particles = variables::particle::create_party_particles<M>(std::move(state.party_shares_).into_entries(),
                                                                    std::move(state.secrets_), *state.sharer_);
    if (!particles) return std::unexpected(unexpected_error(prefixed(Kind::particles_prefix, particles.error())));
    auto encoded = variables::EncodedParticles::try_from_particles<M>(*particles);
    if (!encoded) return std::unexpected(unexpected_error(prefixed("unimplemented: ", encoded.error())));
    state.sharer_.reset();
    return Kind::make_output(std::move(state.parties_), std::move(*encoded));
  }

 private:
  // Every value of the map in its order; the first that does not decode ends the call.
  static std::expected<SharesByReference, math::ModularDecodingError> decode(
      cvm_runtime::messages::SharesBySecret encoded) {
    SharesByReference out;
    out.reserve(encoded.size());
    for (auto& [reference, shares] : encoded) {
      auto d = variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(shares);
      if (!d) return std::unexpected(std::move(d.error()));
      out.emplace(reference, std::move(*d));
    }
    return out;
  }

  std::vector<basic_types::PartyId> parties_;
  PartyShares<SharesByReference> party_shares_;
  variables::particle::Secrets secrets_;
  SharerHandle<M> sharer_;
};

}  // namespace cvm_sm::dealer
