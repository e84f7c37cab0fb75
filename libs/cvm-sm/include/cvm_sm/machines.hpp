// The boxed machines that the operation actions hold, one type per operation; the prime is hidden
// inside. Each offers `handle_message` alone.
#pragma once

#include "cvm_sm/compute/dealer.hpp"
#include "cvm_sm/compute/result.hpp"
#include "cvm_sm/retrieve/dealer.hpp"
#include "cvm_sm/store_secret/dealer.hpp"
#include "cvm_sm/update_secret/dealer.hpp"
#include "state_machine/state_machine.hpp"

namespace cvm_sm {

using StoreSecretDealerMachine = state_machine::OperationStateMachine<store_secret::dealer::StoreKind::InputMessage,
                                                                      NoOutputMessage, ParticlesOutput>;
using UpdateSecretDealerMachine = state_machine::OperationStateMachine<update_secret::dealer::UpdateKind::InputMessage,
                                                                       NoOutputMessage, ParticlesOutput>;
using ComputeDealerMachine =
    state_machine::OperationStateMachine<compute::dealer::ComputeKind::InputMessage, NoOutputMessage,
                                         compute::dealer::ComputeParticlesOutput>;
using RetrieveSecretDealerMachine = state_machine::OperationStateMachine<
    basic_types::PartyMessage<cvm_runtime::messages::RetrieveDealerStateMachineMessage>, NoOutputMessage,
    basic_types::UserValue>;
using ComputeResultMachine = state_machine::OperationStateMachine<
    basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage>, NoOutputMessage,
    compute::result::OutputValues>;

// The boxed compute-result machine of a state: its `Final` carries output values.
template <math::SafePrimeModulus M>
ComputeResultMachine make_compute_result_machine(compute::result::ComputeResultState<M> state) {
  using State = compute::result::ComputeResultState<M>;
  // The other machines are boxed from their state alone; this one also needs a conversion, because
  // the state's own result type depends on `M` while `ComputeResultMachine` does not name the
  // prime. Both types are known here, so the conversion is handed over together with the state.
  // The lambda captures nothing, so it holds no reference to `state`, which has been moved from by
  // then.
  return ComputeResultMachine::make_converted(
      std::move(state), [](typename state_machine::StateMachine<State>::Result r) {
        // `template` is required because `State` depends on `M`: without it the `<` after
        // `into_output` would be read as less-than. The two arguments name the source and target
        // result types, in that order. `r` is this call's own value and is not used again, so it
        // can be given up by move.
        return State::template into_output<typename state_machine::StateMachine<State>::Result,
                                           ComputeResultMachine::Result>(std::move(r));
      });
}

}  // namespace cvm_sm
