// Where a sender stands towards a running action: the answer to "may this peer send to this
// action?" with the reason when it may not.
#pragma once

namespace cvm_runtime::manager {

enum class Standing {
  Party,          // a party of the action's cluster
  NotAParty,      // the action runs, the sender is not one of its parties
  UnknownAction,  // no action runs under that identifier
};

}  // namespace cvm_runtime::manager
