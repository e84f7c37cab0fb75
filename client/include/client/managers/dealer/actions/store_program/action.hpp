// The store-program dealer action: carries a validated program to every party of a cluster.
//
// Spawned by the store-program dealer step after the program passed validation. A party that has
// prepared its side of the upload announces itself (`ActionInitialized`); the action then sends
// that party the program, signed with the user's key once for all parties; a party gets it once,
// whatever number of announcements it sends (a repeat is logged at DEBUG and ignored). Every party finally answers with
// its result; the action completes when every party of the cluster has answered with success, or at the first failure.
// A watchdog with a completion limit of 30 s stands beside it. A failed upload is logged at ERROR and ends nothing by
// itself: the party's own result, another party's or the time-out ends the action.
//
// Threads: hooks and handlers run one at a time on the action's own task.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <boost/asio/awaitable.hpp>

#include "client/managers/dealer/actions/dealer_action.hpp"
#include "compiler_backend/models/mir/program.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "user_keypair/user_keypair.hpp"

namespace corvane_client::managers::dealer::actions::store_program {

using cvm_runtime::actions::store_program::errors::StoreProgramError;
using StoreProgramRoute = cvm_runtime::actions::routes::StoreProgram;

inline constexpr std::chrono::seconds kStoreProgramCompletionTimeout{30};

class StoreProgramDealer : public DealerAction<StoreProgramDealer, StoreProgramRoute> {
 public:
  using Base = DealerAction<StoreProgramDealer, StoreProgramRoute>;
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::store_program::action::StoreProgramDealer";
  static constexpr std::string_view display_prefix = "StoreProgramDealer<";
  static constexpr Completion completion = Completion::EveryParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_completion(kStoreProgramCompletionTimeout),
            "Failed to start watchdog: "};
  }

  StoreProgramDealer(cvm_runtime::Uuid action_id, ActionBase<StoreProgramDealer> base,
                     compiler_backend::models::mir::ProgramMIR program,
                     std::optional<user_keypair::UserKeypair> user_key, actask::Reply<AnswerType> reply,
                     std::shared_ptr<actask::Clock> clock = actask::system_clock());

  using Base::handle;
  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::StoreProgramDealerMessage> message);

  // Sends `party` the program, signed on the first call; the only way the program leaves the
  // client.
  boost::asio::awaitable<std::expected<void, StoreProgramError>> send_program(const basic_types::PartyId& party);

 private:
  std::optional<compiler_backend::models::mir::ProgramMIR> program_;
  std::optional<user_keypair::UserKeypair> user_key_;
  // The signed upload, built once; the parties it went to.
  std::optional<cvm_runtime::messages::TransportMessage> upload_;
  std::unordered_set<basic_types::PartyId> uploaded_;
};

}  // namespace corvane_client::managers::dealer::actions::store_program
