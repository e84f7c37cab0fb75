// How a party tells the others that its share of an operation ended: one `ActionResult` to the
// dealer (always first), one to every compute party in the context's order and, for computations,
// one to every result party. A party listed in several roles gets one message per role.
//
// One algorithm for every operation; what differs is the operation's `ResultRoute` (below): the
// envelope variants, the per-operation message types, the log target and whether the two
// "Sending result to ..." lines are written. `send_error` logs the error's debug form at ERROR
// and then sends it as the failed result. The steps never log a send failure; they return it,
// with the transport service error's text.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/actions/action/action.hpp"
#include "cvm_runtime/actions/action/action_context.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "runtime/log.hpp"

namespace cvm_runtime::actions {

using messages::ComputeManagerMessage;
using messages::DealerManagerMessage;
using messages::ResultManagerMessage;
using messages::TransportMessage;

// One operation's road: `Result` is its `ActionResult`; `dealer(id, r)` and `compute(id, r)` build
// its manager messages; `result(id, r)` exists for computations only.
namespace routes {

template <protocols::Name Variant, class DealerMsg, class ComputeMsg, class R, protocols::Name Target, bool Logs>
struct Simple {
  using Result = R;
  static constexpr std::string_view target = Target.view();
  static constexpr bool logs = Logs;
  static DealerManagerMessage dealer(Uuid id, R r) {
    return DealerManagerMessage::make<Variant>(id, DealerMsg::from(std::move(r)));
  }
  static ComputeManagerMessage compute(Uuid id, R r) {
    return ComputeManagerMessage::make<Variant>(id, ComputeMsg::from(std::move(r)));
  }
};

namespace dm = managers::dealer::messages;
namespace cm = managers::compute::messages;
namespace rm = managers::result::messages;

using StoreSecret =
    Simple<"StoreSecret", dm::StoreSecretDealerMessage, cm::StoreSecretComputeMessage, dm::StoreSecretActionResult,
           "cvm_runtime::actions::store_secret::store_secret_action", true>;
using UpdateSecret =
    Simple<"UpdateSecret", dm::UpdateSecretDealerMessage, cm::UpdateSecretComputeMessage, dm::UpdateSecretActionResult,
           "cvm_runtime::actions::update_secret::update_secret_action", true>;
using RetrieveSecret =
    Simple<"RetrieveSecret", dm::RetrieveSecretDealerMessage, cm::RetrieveSecretComputeMessage,
           dm::RetrieveSecretActionResult, "cvm_runtime::actions::retrieve_secret::retrieve_action", false>;
using RetrievePermissions = Simple<"RetrievePermissions", dm::RetrievePermissionsDealerMessage,
                                   cm::RetrievePermissionsComputeMessage, dm::RetrievePermissionsActionResult,
                                   "cvm_runtime::actions::retrieve_permissions::retrieve_permissions_action", false>;
using DeleteSecrets =
    Simple<"DeleteSecrets", dm::DeleteSecretsDealerMessage, cm::DeleteSecretsComputeMessage,
           dm::DeleteSecretsActionResult, "cvm_runtime::actions::delete_secrets::delete_secrets_action", true>;
using UpdatePermissions = Simple<"UpdatePermissions", dm::UpdatePermissionsDealerMessage,
                                 cm::UpdatePermissionsComputeMessage, dm::UpdatePermissionsActionResult,
                                 "cvm_runtime::actions::update_permissions::update_permissions_action", true>;
using StoreProgram =
    Simple<"StoreProgram", dm::StoreProgramDealerMessage, cm::StoreProgramComputeMessage, dm::StoreProgramActionResult,
           "cvm_runtime::actions::store_program::store_program_action", true>;

struct Compute : Simple<"Compute", dm::ComputeDealerMessage, cm::ComputeComputeMessage, dm::ComputeActionResult,
                        "cvm_runtime::actions::compute::compute_action", false> {
  static ResultManagerMessage result(Uuid id, Result r) {
    return ResultManagerMessage::make<"Compute">(id, rm::ComputeResultMessage::from(std::move(r)));
  }
};

}  // namespace routes

namespace detail {
inline std::string party_list_debug(const std::vector<basic_types::PartyId>& parties) {
  std::string out = "[";
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (i) out += ", ";
    out += parties[i].debug();
  }
  return out + "]";
}
}  // namespace detail

// The messages `send_result` hands to the transport, in order.
template <class Route>
std::vector<services::transport::PartyTransportMessage> result_messages(
    const action::ActionContext& context, Uuid action_id, const basic_types::PartyId& dealer,
    const std::vector<basic_types::PartyId>& result_parties, typename Route::Result result) {
  std::vector<services::transport::PartyTransportMessage> out;
  out.reserve(1 + context.parties.size() + result_parties.size());
  static const auto& log = ::runtime::log::lasting(Route::target);  // loggers live as long as the process
  // The parties' texts are made only for lines that are written.
  const bool logged = Route::logs && log->should_log(spdlog::level::info);
  if (logged) log->info("Sending result to dealer ({})", dealer.debug());
  out.push_back({dealer, TransportMessage::from_dealer(Route::dealer(action_id, result))});
  if (logged) log->info("Sending result to computes ({})", detail::party_list_debug(context.parties));
  auto compute = TransportMessage::from_compute(Route::compute(action_id, result));
  for (std::size_t i = 0; i < context.parties.size(); ++i)
    out.push_back({context.parties[i], i + 1 < context.parties.size() ? compute : std::move(compute)});
  if constexpr (requires { Route::result(action_id, result); }) {
    if (!result_parties.empty()) {
      auto to_result = TransportMessage::from_result(Route::result(action_id, std::move(result)));
      for (std::size_t i = 0; i < result_parties.size(); ++i)
        out.push_back({result_parties[i], i + 1 < result_parties.size() ? to_result : std::move(to_result)});
    }
  }
  return out;
}

// Sends `outcome` (the operation's success value or error) as this action's result.
template <class Route>
boost::asio::awaitable<std::expected<void, actask::GeneralError>> send_result(
    const action::ActionContext& context, Uuid action_id, basic_types::PartyId dealer,
    std::vector<basic_types::PartyId> result_parties, decltype(std::declval<typename Route::Result>().result) outcome) {
  typename Route::Result result{action_id, std::move(outcome)};
  auto messages = result_messages<Route>(context, action_id, dealer, result_parties, std::move(result));
  auto sent = co_await context.transport->send_messages(std::move(messages));
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

// Logs `error` (its debug form, at ERROR) and sends it as this action's failed result.
template <class Route>
boost::asio::awaitable<std::expected<void, actask::GeneralError>> send_error(
    const action::ActionContext& context, Uuid action_id, basic_types::PartyId dealer,
    std::vector<basic_types::PartyId> result_parties, typename Route::Result::error_type error) {
  ::runtime::log::get(Route::target)->error("{}", error.debug());
  using R = typename Route::Result;
  decltype(std::declval<R>().result) outcome = action::msg::Err<typename R::error_type>{std::move(error)};
  auto sent =
      co_await send_result<Route>(context, action_id, std::move(dealer), std::move(result_parties), std::move(outcome));
  co_return sent;
}

}  // namespace cvm_runtime::actions

namespace cvm_runtime::actions {

// Ends an action that failed or timed out locally: the waiting caller gets `error` at once and the
// task is asked to stop; only then are the nodes told, best effort. A refused or failed send
// changes nothing for the caller (the outcome is dropped, logged at DEBUG).
template <class Route, class A>
boost::asio::awaitable<void> fail_locally_then_tell(A& action, const action::ActionContext& context,
                                                    typename Route::Result::error_type error,
                                                    std::vector<basic_types::PartyId> result_parties = {}) {
  using R = typename Route::Result;
  action.complete(action::msg::Err<typename R::error_type>{error});
  action::stop(action);
  decltype(std::declval<R>().result) outcome = action::msg::Err<typename R::error_type>{std::move(error)};
  const Uuid id = action.action_id();
  basic_types::PartyId dealer = context.dealer;
  auto sent =
      co_await send_result<Route>(context, id, std::move(dealer), std::move(result_parties), std::move(outcome));
  if (!sent)
    ::runtime::log::get(Route::target)
        ->debug("Telling the nodes of a local failure failed: {}", sent.error().display());
}

}  // namespace cvm_runtime::actions
