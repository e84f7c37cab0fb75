#include "client/managers/result/manager.hpp"

#include "runtime/log.hpp"

namespace corvane_client::managers::result {

boost::asio::awaitable<ResultManager::Result> ResultManager::handle(
    basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage> message) {
  runtime::log::get("corvane_client::managers::result::manager")
      ->warn("Dropped {} from {}: this client runs no compute-result actions", message.message.debug(),
             message.party.to_base58());
  co_return Result{};
}

}  // namespace corvane_client::managers::result
