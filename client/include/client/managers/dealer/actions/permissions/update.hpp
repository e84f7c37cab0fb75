// The update-permissions dealer action: waits for every party of the cluster to confirm the new
// permissions of a stored item. Completes with the parties' agreed value when every party has
// answered with success, at the first failure, or with `TimedOut` after 30 s.
//
// Threads: hooks and handlers run one at a time on the action's own task.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/managers/dealer/actions/dealer_action.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::actions::permissions {

inline constexpr std::chrono::seconds kUpdatePermissionsCompletionTimeout{30};

class UpdatePermissionsDealer
    : public DealerAction<UpdatePermissionsDealer, cvm_runtime::actions::routes::UpdatePermissions> {
 public:
  using Base = DealerAction<UpdatePermissionsDealer, cvm_runtime::actions::routes::UpdatePermissions>;
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::update_permissions::action::UpdatePermissionsDealer";
  static constexpr std::string_view display_prefix = "UpdatePermissionsDealer<";
  static constexpr Completion completion = Completion::EveryParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_completion(kUpdatePermissionsCompletionTimeout),
            "Failed to spawn watchdog: "};
  }
  using Base::Base;
  using Base::handle;

  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::UpdatePermissionsDealerMessage> message) {
    constexpr const char* kHandlers = "corvane_client::managers::dealer::actions::update_permissions::handlers";
    auto span =
        runtime::log::get(kHandlers)->should_log(spdlog::level::info)
            ? runtime::Span::make("actions.update_permissions.dealer.handlers.message", kHandlers, {{"self", fmt()}})
            : runtime::Span();
    auto entered = span.enter();
    if (auto* result = message.message.get_if<"ActionResult">())
      accept_result({std::move(message.party), std::move(result->message)});
    notify_progress();
    co_return Result{};
  }
};

}  // namespace corvane_client::managers::dealer::actions::permissions
