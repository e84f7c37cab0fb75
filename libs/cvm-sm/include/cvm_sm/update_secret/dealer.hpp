// The update-secret dealer: as the store-secret dealer, but the message names no party: the
// shares are filed under the sender of the enclosing party message.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/dealer/particles_output.hpp"
#include "cvm_sm/dealer/share_collecting_state.hpp"

namespace cvm_sm::update_secret::dealer {

struct UpdateKind {
  using InputMessage = basic_types::PartyMessage<cvm_runtime::messages::UpdateDealerStateMachineMessage>;
  using FinalOutput = ParticlesOutput;
  static constexpr std::string_view text = "UpdateDealerState::WaitingShares";
  static constexpr std::string_view particles_prefix = "failed to create particles: ";
  static constexpr std::string_view operation = "update secret";

  static std::pair<basic_types::PartyId, cvm_runtime::messages::SharesBySecret> split(InputMessage m) {
    return {std::move(m.party), std::move(m.message.payload().shares)};
  }
  static FinalOutput make_output(std::vector<basic_types::PartyId> parties, variables::EncodedParticles particles) {
    return ParticlesOutput{OutputRecipients::computes(std::move(parties)), std::move(particles), {}};
  }
};

template <math::SafePrimeModulus M>
using UpdateDealerState = cvm_sm::dealer::ShareCollectingState<M, UpdateKind>;

}  // namespace cvm_sm::update_secret::dealer
