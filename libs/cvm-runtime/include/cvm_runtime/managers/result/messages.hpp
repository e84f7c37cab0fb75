// The messages addressed to a result party of a computation: the dealer's signed announcement of
// the computation, and per computation the compute parties' output shares and every party's
// outcome. They travel in the `Result` variant of the envelope.
//
// ResultManagerMessage: 0 Compute { action_id, message }, 1 ScheduleComputeResult (signed).
// ComputeResultMessage: 0 StateMachine (unsigned output shares), 1 ActionResult.
// ScheduleComputeResult (fixed-width, signed only): compute_id, dealer_party, compute_parties,
// result_parties, polynomial_degree, prime (index as four bytes, 0 to 8).
// Texts: "Compute(<id>)" and "ScheduleComputeResult(...)"; no content is shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_runtime/messages/enumeration.hpp"
#include "math/modular/modulos.hpp"

namespace cvm_runtime::managers::result::messages {

using namespace cvm_runtime::messages;
using authentication_message::AuthenticationMessage;
using basic_types::PartyId;
using dealer::messages::ComputeActionResult;

struct ScheduleComputeResult {
  Uuid compute_id{};
  PartyId dealer_party;
  std::vector<PartyId> compute_parties;
  std::vector<PartyId> result_parties;
  std::uint64_t polynomial_degree = 0;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;

  static ScheduleComputeResult new_(Uuid compute_id, PartyId dealer_party, std::vector<PartyId> compute_parties,
                                    std::vector<PartyId> result_parties, std::uint64_t polynomial_degree,
                                    math::EncodedModulo prime) {
    return {
        compute_id, std::move(dealer_party), std::move(compute_parties), std::move(result_parties), polynomial_degree,
        prime};
  }

  template <class Ar>
  void fields(Ar& ar) {
    ar(compute_id, dealer_party, compute_parties, result_parties, polynomial_degree, prime);
  }
  friend bool operator==(const ScheduleComputeResult&, const ScheduleComputeResult&) = default;
};

struct ComputeResultMessage : StateMessage<ComputeResultMessage, "ComputeResultMessage",
                                           Variant<"StateMachine", ComputeResultStateMachineMessage>,
                                           Variant<"ActionResult", ComputeActionResult>> {
  static ComputeResultMessage from(ComputeActionResult r) { return make<"ActionResult">(std::move(r)); }
  std::string debug() const { return dealer::messages::detail::state_or_result_debug(*this); }
};

struct ResultManagerMessage
    : StateMessage<ResultManagerMessage, "ResultManagerMessage", Op<"Compute", ComputeResultMessage>,
                   Variant<"ScheduleComputeResult", AuthenticationMessage<ScheduleComputeResult>>> {
  std::string debug() const {
    if (const auto* c = get_if<"Compute">()) return "Compute(" + uuid_text(c->action_id) + ")";
    return "ScheduleComputeResult(...)";
  }
};

}  // namespace cvm_runtime::managers::result::messages
