// The compute dealer: shares filed under the sender of the enclosing party message; the particles
// leave inside the `SetParticles` form of the compute nodes' state-machine message, addressed to
// all compute nodes of the operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cvm_runtime/messages/compute_state_machine.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/dealer/share_collecting_state.hpp"
#include "cvm_sm/output_recipients.hpp"

namespace cvm_sm::compute::dealer {

namespace detail {
struct ComputeTag {
  static constexpr const char* name = "ComputeComputeStateMachineMessage";
};
}  // namespace detail

// The particles form of the compute nodes' state-machine message (its execution-machine form
// travels among the nodes and is never made by the dealer).
using ComputeComputeStateMachineMessage = cvm_runtime::messages::detail::SetParticlesMessage<detail::ComputeTag>;

struct ComputeParticlesOutput {
  OutputRecipients recipients;
  ComputeComputeStateMachineMessage message;
  // The parties that named their secrets under reference ids other than 0 (see ParticlesOutput).
  cvm_sm::dealer::PartyReferences references;

  std::string debug() const {
    const auto* c = recipients.as_computes();
    return "ComputeParticlesOutput(" + std::to_string(c ? c->parties.size() : 0) + " recipients, " + message.debug() +
           ")";
  }
};

struct ComputeKind {
  using InputMessage = basic_types::PartyMessage<cvm_runtime::messages::ComputeDealerStateMachineMessage>;
  using FinalOutput = ComputeParticlesOutput;
  static constexpr std::string_view text = "ComputeDealerState::WaitingShares";
  static constexpr std::string_view particles_prefix = "failed to recover particles: ";
  static constexpr std::string_view operation = "compute";

  static std::pair<basic_types::PartyId, cvm_runtime::messages::SharesBySecret> split(InputMessage m) {
    return {std::move(m.party), std::move(m.message.payload().shares)};
  }
  static FinalOutput make_output(std::vector<basic_types::PartyId> parties, variables::EncodedParticles particles) {
    return ComputeParticlesOutput{
        OutputRecipients::computes(std::move(parties)),
        ComputeComputeStateMachineMessage(cvm_runtime::messages::SetParticles{std::move(particles)}),
        {}};
  }
};

template <math::SafePrimeModulus M>
using ComputeDealerState = cvm_sm::dealer::ShareCollectingState<M, ComputeKind>;

}  // namespace cvm_sm::compute::dealer
