// The compute-result machine: the client as a result party gathers every compute node's shares of
// the program's outputs and, once all parties have answered, recovers each output by Shamir
// reconstruction across the parties' shares.
//
// Failures: "share decoding" (cause the decoding error), "adding shares" (cause "party <id>
// already provided element", when a party's second answer differs from its first; an identical
// repeat is ignored), the recovery error's own text. An output is recovered only from the
// shares of every party: an output that some party did not report is refused with "output <name>
// is missing the shares of some parties" rather than recovered from the rest. The boxed form
// converts the recovered values into output values (`into_output`, "unimplemented: " + the
// conversion error's text on failure).
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "basic_types/party.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_sm/answer_digests.hpp"
#include "cvm_sm/common.hpp"
#include "state_machine/state_machine.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/outputs/recovered_output.hpp"

namespace cvm_sm::compute::result {

// What the result side hands on: every output as an output value, by name.
using OutputValues = std::map<std::string, variables::OutputValue>;

template <math::SafePrimeModulus M>
class ComputeResultState {
 public:
  using InputMessage = basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage>;
  using OutputMessage = NoOutputMessage;
  using FinalOutput = std::map<std::string, variables::party_output::RecoveredValue<M>>;
  using Transition = state_machine::StateTransition<ComputeResultState>;
  using Result = std::expected<Transition, state_machine::StateMachineError>;
  using Outputs = variables::party_output::PartyOutputShares<M>;

  using Plan = variables::party_output::RecoveryPlan<M>;
  // `plan`: the recovery plan of the sharer's parties, made once for every machine of the cluster
  // (without one, or for other parties, recovery makes its own).
  explicit ComputeResultState(SharerHandle<M> sharer, std::shared_ptr<const Plan> plan = nullptr)
      : party_shares_(sharer ? sharer->party_count() : 0), sharer_(std::move(sharer)), plan_(std::move(plan)) {}
  ComputeResultState(ComputeResultState&&) noexcept = default;
  ComputeResultState& operator=(ComputeResultState&&) noexcept = default;
  // The shares of a machine that never recovered (it failed or was dropped) are wiped here;
  // recovery wipes those it consumes.
  ~ComputeResultState() {
    for (auto& [party, outputs] : party_shares_.entries()) {
      auto& owned = const_cast<Outputs&>(outputs);  // owned by this state, released right after
      const variables::party_output::detail::WipeGroupOnExit<variables::party_output::OutputShareTypes<M>, Outputs>
          wipe{owned};
    }
  }

  std::string text() const { return "ComputeResultState::WaitingPartialResults"; }
  std::size_t answers() const { return party_shares_.size(); }

  static Result handle_message(ComputeResultState state, InputMessage message) {
    if (!state.sharer_) return std::unexpected(state_machine::StateMachineError::invalid_state());
    if (state.answered_.note(message.party, message.message.payload()) == AnswerDigests::Seen::Repeat) {
      AnswerDigests::log_repeat("ComputeResultState", message.party);
      return Transition::continue_with(std::move(state));
    }
    auto decoded = variables::party_output::decode_party_outputs<M>(std::move(message.message.payload().outputs));
    if (!decoded) return std::unexpected(unexpected_error(with_cause("share decoding", decoded.error())));
    if (auto added = state.party_shares_.add(std::move(message.party), std::move(*decoded)); !added)
      return std::unexpected(unexpected_error(with_cause("adding shares", added.error())));
    if (!state.party_shares_.is_complete()) return Transition::continue_with(std::move(state));
    return recover(std::move(state));
  }

  static Result recover(ComputeResultState state) {
    const std::size_t parties = state.party_shares_.size();
    variables::party_output::GroupedShares<M> grouped;
    for (auto& [party, outputs] : std::move(state.party_shares_).into_entries()) {
      for (auto& [name, tree] : outputs) grouped[name].emplace(party, std::move(tree));
    }
    for (const auto& [name, group] : grouped) {
      if (group.size() != parties)
        return std::unexpected(unexpected_error({"output " + name + " is missing the shares of some parties", {}}));
    }
    auto recovered = variables::party_output::recover_outputs<M>(*state.sharer_, std::move(grouped), state.plan_.get());
    if (!recovered) {
      state_machine::GeneralError e{recovered.error().display(), {}};
      if (auto cause = recovered.error().cause(); cause && *cause != e.text) e.causes.push_back(std::move(*cause));
      return std::unexpected(unexpected_error(std::move(e)));
    }
    return Transition::finish(std::move(*recovered));
  }

  // The boxed form's conversion of the wrapper's answer: `Final` carries output values.
  template <class WrapperResult, class BoxResult>
  static BoxResult into_output(WrapperResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    using BoxOutput = typename BoxResult::value_type;
    if (auto* messages = r->messages()) return BoxOutput{typename BoxOutput::Messages{std::move(*messages)}};
    if (r->is_empty()) return BoxOutput{typename BoxOutput::Empty{}};
    auto& final_output = std::get<1>(r->value);
    auto converted = variables::recovered_output::decode_recovered_outputs<M>(std::move(final_output.output));
    if (!converted) return std::unexpected(unexpected_error(prefixed("unimplemented: ", converted.error())));
    return BoxOutput{typename BoxOutput::FinalOutput{std::move(*converted), std::move(final_output.messages_before)}};
  }

 private:
  PartyShares<Outputs> party_shares_;
  SharerHandle<M> sharer_;
  std::shared_ptr<const Plan> plan_;
  AnswerDigests answered_;
};

}  // namespace cvm_sm::compute::result
