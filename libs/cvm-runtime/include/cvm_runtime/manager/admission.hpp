// Who may send what: a node's message reaches an action only when its sender is a party of that
// action's cluster (the registries know the parties of each running action), and a result
// announcement only when its sender is the dealer it names (read from the signed bytes; their
// signature is checked once, by the result manager, which refuses the announcement if it fails).
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "basic_types/party.hpp"
#include "cvm_runtime/manager/route.hpp"
#include "cvm_runtime/manager/standing.hpp"
#include "cvm_runtime/messages/transport_message.hpp"

namespace cvm_runtime::manager {

// Where `party` stands towards the action `id` (any registry that runs it).
using PartyLookup = std::function<Standing(const Uuid& id, const basic_types::PartyId& party)>;

// The standing from the two questions a registry answers: may the party address the action, and
// does the action run at all.
inline Standing standing_of(bool admitted, bool running) {
  if (admitted) return Standing::Party;
  return running ? Standing::NotAParty : Standing::UnknownAction;
}

// Nothing, or why the message is refused: the action is not running here (a late message, or one
// that was never asked for), or it runs but the sender is not one of its parties.
std::expected<void, std::string> check_party(const PartyLookup& lookup, const Uuid& id,
                                             const basic_types::PartyId& sender);

Admission<messages::DealerManagerMessage> dealer_admission(PartyLookup lookup);

Admission<messages::ResultManagerMessage> result_admission(PartyLookup lookup);

}  // namespace cvm_runtime::manager
