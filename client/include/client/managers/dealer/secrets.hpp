// The four secret operations on the dealer side: store, update, retrieve and delete.
//
// Each operation has a scheduling request (answered once, by the operation's API body when it
// fails before its action exists, otherwise by the action), a schedule handler that the dealer
// manager finds by argument-dependent lookup, and one action type that runs the operation with the
// nodes:
//   * `StoreSecretDealer` and `UpdateSecretDealer` collect every party's blinding-factor shares
//     through their state machine, send every party its signed particles in one batch (in party
//     order) and complete when every party has confirmed with the same store identifier;
//   * `RetrieveDealer` collects every party's shares and particle, restores the value and
//     completes at once (it tells the nodes afterwards, best effort);
//   * `DeleteSecretsDealer` completes when every party has confirmed the deletion.
// Node messages are accepted only from the action's listed parties; shares sent under another
// party's name are refused and end the operation. A local failure or a time-out answers the
// requester at once and stops the action; the nodes are told best effort.
//
// Threads: an action's hooks and handlers run one at a time on its own task.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "basic_types/bindings/program_bindings.hpp"
#include "basic_types/party.hpp"
#include "basic_types/types/user_values.hpp"
#include "client/managers/dealer/actions/dealer_action.hpp"
#include "client/managers/dealer/api/quote_input.hpp"
#include "client/managers/dealer/manager.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_secret/errors.hpp"
#include "cvm_runtime/actions/store_secret/errors.hpp"
#include "cvm_runtime/actions/update_secret/errors.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "cvm_sm/machines.hpp"
#include "user_keypair/user_keypair.hpp"

namespace corvane_client::managers::dealer {

using cvm_runtime::actions::delete_secrets::errors::DeleteSecretsError;
using cvm_runtime::actions::retrieve_secret::errors::RetrieveSecretError;
using cvm_runtime::actions::store_secret::errors::StoreSecretError;
using cvm_runtime::actions::update_secret::errors::UpdateSecretError;
// The user's signing key, shared by the operation's steps; empty (or null) when the client has none.
using UserKey = std::shared_ptr<const std::optional<user_keypair::UserKeypair>>;

// How long a secret action may go without progress (store, update, retrieve), and how long a
// deletion may take in all.
inline constexpr std::chrono::seconds kSecretActionTimeout{30};

namespace messages {

struct ScheduleStoreSecret {
  using Response = std::expected<cvm_runtime::Uuid, StoreSecretError>;
  cvm_runtime::Uuid cluster_id{};
  std::optional<basic_types::ProgramBindings> bindings;
  api::ClearSecrets secrets;
  cvm_runtime::permissions::Permissions permissions;
  basic_types::PartyId party_id;
  UserKey user_key;
};

struct ScheduleUpdateSecret {
  using Response = std::expected<cvm_runtime::Uuid, UpdateSecretError>;
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid store_id{};
  std::optional<basic_types::ProgramBindings> bindings;
  api::ClearSecrets secrets;
  basic_types::PartyId party_id;
  UserKey user_key;
};

struct ScheduleRetrieveSecret {
  using Response = std::expected<std::pair<cvm_runtime::Uuid, basic_types::UserValue>, RetrieveSecretError>;
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid store_id{};
  std::string secret_id;
  basic_types::PartyId party_id;
  UserKey user_key;
};

struct ScheduleDeleteSecrets {
  using Response = std::expected<void, DeleteSecretsError>;
  cvm_runtime::Uuid cluster_id{};
  cvm_runtime::Uuid store_id{};
  UserKey user_key;
};

// The schedule handlers: a fresh action identifier, the operation's API body, and a failure after
// the action exists handed to that action (from the empty party) so that it answers and ends.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleStoreSecret request,
                                               actask::Reply<ScheduleStoreSecret::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleUpdateSecret request,
                                               actask::Reply<ScheduleUpdateSecret::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleRetrieveSecret request,
                                               actask::Reply<ScheduleRetrieveSecret::Response> reply);
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleDeleteSecrets request,
                                               actask::Reply<ScheduleDeleteSecrets::Response> reply);

}  // namespace messages

namespace actions {

namespace routes = cvm_runtime::actions::routes;

// Store and update share one shape: shares in, particles out, every party confirms.
template <class Self, class Route, class Machine>
class ParticleDealer : public DealerAction<Self, Route> {
 public:
  using Base = DealerAction<Self, Route>;
  ParticleDealer(cvm_runtime::Uuid id, ActionBase<Self> base, actask::Reply<typename Base::AnswerType> reply,
                 Machine machine, UserKey user_key, std::shared_ptr<actask::Clock> clock)
      : Base(id, std::move(base), std::move(reply), std::move(clock)),
        machine_(std::move(machine)),
        user_key_(std::move(user_key)) {}

  static constexpr Completion completion = Completion::EveryParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_idle(kSecretActionTimeout), "Failed to spawn watchdog: "};
  }
  cvm_runtime::services::transport::TransportService& transport() const { return *this->context().transport; }

 protected:
  Machine machine_;
  UserKey user_key_;
};

class StoreSecretDealer
    : public ParticleDealer<StoreSecretDealer, routes::StoreSecret, cvm_sm::StoreSecretDealerMachine> {
 public:
  static constexpr std::string_view display_prefix = "StoreSecretDealer<";
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::store_secret::action::StoreSecretDealer";
  using Base::handle;
  using ParticleDealer::ParticleDealer;
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<dm::StoreSecretDealerMessage> message);
  std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError> build_party_message(
      const basic_types::PartyId& party, cvm_runtime::messages::StoreComputeStateMachineMessage payload) const;
};

class UpdateSecretDealer
    : public ParticleDealer<UpdateSecretDealer, routes::UpdateSecret, cvm_sm::UpdateSecretDealerMachine> {
 public:
  static constexpr std::string_view display_prefix = "UpdateSecretDealer<";
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::update_secret::action::UpdateSecretDealer";
  using Base::handle;
  using ParticleDealer::ParticleDealer;
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<dm::UpdateSecretDealerMessage> message);
  std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError> build_party_message(
      const basic_types::PartyId& party, cvm_runtime::messages::UpdateComputeStateMachineMessage payload) const;
};

using RetrieveAnswer = messages::ScheduleRetrieveSecret::Response;

class RetrieveDealer : public DealerAction<RetrieveDealer, routes::RetrieveSecret, RetrieveAnswer> {
 public:
  using Base = DealerAction<RetrieveDealer, routes::RetrieveSecret, RetrieveAnswer>;
  static constexpr std::string_view display_prefix = "RetrieveDealer<";
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::retrieve_secret::action::RetrieveDealer";
  static constexpr Completion completion = Completion::DealerParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_idle(kSecretActionTimeout), "Failed to spawn watchdog: "};
  }

  RetrieveDealer(cvm_runtime::Uuid id, ActionBase<RetrieveDealer> base, actask::Reply<RetrieveAnswer> reply,
                 cvm_sm::RetrieveSecretDealerMachine machine, std::shared_ptr<actask::Clock> clock)
      : Base(id, std::move(base), std::move(reply), std::move(clock)), machine_(std::move(machine)) {}

  using Base::handle;
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<dm::RetrieveSecretDealerMessage> message);
  // The action id with the restored value; "restored secret not found" when there is none.
  RetrieveAnswer answer(Outcome outcome);

 private:
  cvm_sm::RetrieveSecretDealerMachine machine_;
  std::optional<basic_types::UserValue> restored_;
};

using DeleteAnswer = messages::ScheduleDeleteSecrets::Response;

class DeleteSecretsDealer : public DealerAction<DeleteSecretsDealer, routes::DeleteSecrets, DeleteAnswer> {
 public:
  using Base = DealerAction<DeleteSecretsDealer, routes::DeleteSecrets, DeleteAnswer>;
  static constexpr std::string_view display_prefix = "DeleteSecretDealer<";
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::delete_secrets::action::DeleteSecretsDealer";
  static constexpr Completion completion = Completion::EveryParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_completion(kSecretActionTimeout), "Failed to spawn watchdog: "};
  }
  using Base::Base;
  using Base::handle;
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<dm::DeleteSecretsDealerMessage> message);
};

}  // namespace actions

// Replaces the empty directories of the four secret operations with their action registries
// (tasks spawned on `runtime`). Called once by `DealerContext::make`.
void install_secret_actions(DealerContext& context, runtime::Runtime& runtime);

}  // namespace corvane_client::managers::dealer
