#include "client/managers/dealer/actions/permissions/retrieve.hpp"

#include <algorithm>

#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::actions::permissions {

namespace {
constexpr const char* kHandlers = "corvane_client::managers::dealer::actions::retrieve_permissions::handlers";
using cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError;
using Route = cvm_runtime::actions::routes::RetrievePermissions;
namespace amsg = cvm_runtime::actions::action::msg;
}  // namespace

boost::asio::awaitable<RetrievePermissionsDealer::Result> RetrievePermissionsDealer::handle(
    basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::RetrievePermissionsDealerMessage> message) {
  auto log = runtime::log::get(kHandlers);
  auto span =
      log->should_log(spdlog::level::info)
          ? runtime::Span::make("actions.retrieve_permissions.dealer.handlers.message", kHandlers, {{"self", fmt()}})
          : runtime::Span();
  auto entered = span.enter();
  if (auto* result = message.message.get_if<"ActionResult">()) {
    accept_result({std::move(message.party), std::move(result->message)});
    notify_progress();
    co_return Result{};
  }
  const auto& parties = context().parties;
  if (std::find(parties.begin(), parties.end(), message.party) == parties.end()) {
    log->warn("Ignoring permissions for {} from {}, which is not a party of the action", fmt(),
              message.party.to_base58());
    co_return Result{};
  }
  answers_.insert_or_assign(message.party, std::move(message.message.get_if<"StateMachine">()->message));
  notify_progress();
  if (answered() || answers_.size() < parties.size()) co_return Result{};
  const auto& first = answers_.begin()->second;
  for (const auto& [party, permissions] : answers_) {
    if (!(permissions == first)) {
      auto failing = cvm_runtime::actions::fail_locally_then_tell<Route>(
          self(), context(),
          RetrievePermissionsError::make<"DealerUnexpectedError">(std::string("nodes disagree on the permissions")));
      co_await std::move(failing);
      co_return Result{};
    }
  }
  agreed_ = first;
  complete(amsg::Ok<cvm_runtime::Uuid>{action_id()});
  cvm_runtime::actions::action::stop(*this);
  auto telling = cvm_runtime::actions::send_result<Route>(context(), action_id(), dealer(), {},
                                                          amsg::Ok<cvm_runtime::Uuid>{action_id()});
  auto told = co_await std::move(telling);
  if (!told) log->error("Failed to send action response: {}", told.error().display());
  co_return Result{};
}

RetrievePermissionsAnswer RetrievePermissionsDealer::answer(Outcome outcome) {
  auto agreed = std::move(agreed_);
  agreed_.reset();
  if (auto* failed = std::get_if<1>(&outcome)) return std::unexpected(std::move(failed->error));
  if (!agreed)
    return std::unexpected(RetrievePermissionsError::make<"DealerUnexpectedError">(
        std::string("the action ended without the parties' permissions")));
  return std::move(*agreed);
}

}  // namespace corvane_client::managers::dealer::actions::permissions
