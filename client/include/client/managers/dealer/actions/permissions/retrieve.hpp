// The retrieve-permissions dealer action: asks every party of the cluster for the permissions of
// a stored item and answers with them once every party has answered and all answers agree.
//
// Each party's answer is kept (a party's later answer replaces its earlier one); answers from a
// party outside the cluster are ignored. When every party has answered, equal answers complete
// the operation with the permissions at once and the parties are then told of the success, best
// effort; a disagreement completes it with `DealerUnexpectedError` ("nodes disagree on the
// permissions"). A failed result from any party ends it with that failure; after 30 s it ends with
// `TimedOut`. The end never waits for the action's own announcement to come back.
//
// Threads: hooks and handlers run one at a time on the action's own task.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/managers/dealer/actions/dealer_action.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/permissions/permissions.hpp"

namespace corvane_client::managers::dealer::actions::permissions {

inline constexpr std::chrono::seconds kRetrievePermissionsCompletionTimeout{30};

using RetrievePermissionsAnswer =
    std::expected<cvm_runtime::permissions::Permissions,
                  cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError>;

class RetrievePermissionsDealer
    : public DealerAction<RetrievePermissionsDealer, cvm_runtime::actions::routes::RetrievePermissions,
                          RetrievePermissionsAnswer> {
 public:
  using Base = DealerAction<RetrievePermissionsDealer, cvm_runtime::actions::routes::RetrievePermissions,
                            RetrievePermissionsAnswer>;
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::retrieve_permissions::action::RetrievePermissionsDealer";
  static constexpr std::string_view display_prefix = "RetrievePermissionsDealer<";
  static constexpr Completion completion = Completion::DealerParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_completion(kRetrievePermissionsCompletionTimeout),
            "Failed to spawn watchdog: "};
  }
  using Base::Base;
  using Base::handle;

  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::RetrievePermissionsDealerMessage> message);

  // The success answer is the agreed permissions; a success without them is a fault of the action.
  RetrievePermissionsAnswer answer(Outcome outcome);

 private:
  std::map<basic_types::PartyId, cvm_runtime::permissions::Permissions> answers_;
  std::optional<cvm_runtime::permissions::Permissions> agreed_;
};

}  // namespace corvane_client::managers::dealer::actions::permissions
