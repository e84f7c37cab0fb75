// What every action of an operation is built with: the dealer (the client's own party), the
// operation's compute parties in ascending order, and the shared transport service.
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"

namespace cvm_runtime::actions::action {

struct ActionContext {
  basic_types::PartyId dealer;
  std::vector<basic_types::PartyId> parties;  // ascending
  std::shared_ptr<services::transport::TransportService> transport;

  static ActionContext make(basic_types::PartyId dealer, std::vector<basic_types::PartyId> parties,
                            std::shared_ptr<services::transport::TransportService> transport) {
    std::sort(parties.begin(), parties.end());
    return {std::move(dealer), std::move(parties), std::move(transport)};
  }
};

}  // namespace cvm_runtime::actions::action
