// The store-secret dealer: the nodes' shares arrive as `SetPartyShares { party_id, shares }` and
// are filed under `party_id` (the caller passes a message on only when `party_id` is the
// authenticated sender and one of the operation's parties).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/dealer/particles_output.hpp"
#include "cvm_sm/dealer/share_collecting_state.hpp"

namespace cvm_sm::store_secret::dealer {

struct StoreKind {
  using InputMessage = cvm_runtime::messages::StoreDealerStateMachineMessage;
  using FinalOutput = ParticlesOutput;
  static constexpr std::string_view text = "StoreDealerState::WaitingShares";
  static constexpr std::string_view particles_prefix = "failed to create particles: ";
  static constexpr std::string_view operation = "store secret";

  static std::pair<basic_types::PartyId, cvm_runtime::messages::SharesBySecret> split(InputMessage m) {
    auto& record = m.payload();
    return {std::move(record.party_id), std::move(record.shares)};
  }
  static FinalOutput make_output(std::vector<basic_types::PartyId> parties, variables::EncodedParticles particles) {
    return ParticlesOutput{OutputRecipients::computes(std::move(parties)), std::move(particles), {}};
  }
};

template <math::SafePrimeModulus M>
using StoreDealerState = cvm_sm::dealer::ShareCollectingState<M, StoreKind>;

}  // namespace cvm_sm::store_secret::dealer
