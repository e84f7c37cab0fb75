// Updating stored secrets: what the update-secret operation gives the particle operation (its
// messages, errors and texts), its schedule handler and the update-secret dealer action.
#include "particle_operation.hpp"

namespace corvane_client::managers::dealer {

namespace secrets {

namespace {

namespace cm = cvm_runtime::managers::compute::messages;
namespace msgs = cvm_runtime::messages;

// The update counterpart of a store description: static members only, read by ParticleOperation at
// compile time, so no object of it is needed. What really sets it apart is the share handling at
// its end, where the sender has to be supplied from outside the shares.
struct UpdateSecret {
  using Action = actions::UpdateSecretDealer;
  using Route = cvm_runtime::actions::routes::UpdateSecret;
  using Request = messages::ScheduleUpdateSecret;
  using Error = UpdateSecretError;
  using Context = UpdateSecretContext;
  using DealerMessage = dm::UpdateSecretDealerMessage;
  using Particles = msgs::UpdateComputeStateMachineMessage;
  using ComputeMessage = cm::UpdateSecretComputeMessage;
  using NodeRequest = cm::ScheduleUpdateSecret;
  // Changing one of these names changes which message alternative is chosen at compile time, so
  // each has to stay in step with the message types above.
  static constexpr protocols::Name scheduled = "ScheduleUpdateSecret";
  static constexpr protocols::Name compute_variant = "UpdateSecret";
  // Member pointers, to be applied to a DealerContext and to a state machine factory. They let the
  // shared code reach the update parts without naming them.
  static constexpr auto context = &DealerContext::update_secret;
  static constexpr auto build_machine = &cvm_sm::factory::StateMachineFactory::build_update_secret_dealer;

  // Log targets of the API body, the schedule handler and the action, in that order.
  static constexpr const char* api_target = "corvane_client::managers::dealer::api::update_secret";
  static constexpr const char* handler_target = "corvane_client::managers::dealer::handlers::schedule_update_secret";
  static constexpr const char* action_target = "corvane_client::managers::dealer::actions::update_secret::handlers";
  static constexpr const char* schedule_span = "runtime.handle.schedule_update_secret_dealer";
  static constexpr const char* api_span = "client.api.update_secret";
  static constexpr const char* action_span = "actions.update_secret.dealer.handlers.message";
  static constexpr ScheduleTexts texts{"failed to schedule update secret on dealer: ",
                                       "error sending update secret initialization error to dealer: "};
  static constexpr const char* booked = "compute";
  // The placeholder is filled with the sending party.
  static constexpr const char* handling = "Handling compute message from party {}";
  static constexpr const char* failure = "Failed to handle update secret state machine message: ";

  // The store whose secrets are updated.
  static const cvm_runtime::Uuid& own_field(const Request& request) { return request.store_id; }

  // Update shares carry no party name: they are the sender's.
  static std::optional<Refusal> refusal(const basic_types::PartyId&, const msgs::UpdateDealerStateMachineMessage&) {
    // No name means nothing to compare with the sender, so no update share is refused at this
    // point.
    return std::nullopt;
  }
  // Pairs the shares with their sender, since the machine could not tell from the shares alone
  // whose they are. For shares from party A the machine gets the pair of A and the shares;
  // dropping the party here would lose that link.
  static basic_types::PartyMessage<msgs::UpdateDealerStateMachineMessage> machine_input(
      const basic_types::PartyId& party, msgs::UpdateDealerStateMachineMessage shares) {
    return {party, std::move(shares)};
  }
};

}  // namespace

}  // namespace secrets

namespace messages {

// Hands the request and the reply on to the shared operation and returns its awaitable without
// awaiting it here, so the manager must stay alive until the caller has finished awaiting.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleUpdateSecret request,
                                               actask::Reply<ScheduleUpdateSecret::Response> reply) {
  return secrets::ParticleOperation<secrets::UpdateSecret>::schedule(manager, std::move(request), std::move(reply));
}

}  // namespace messages

namespace actions {

// Lends the action and its machine to the shared handler, so that shares from successive messages
// meet in the same machine. Neither may go away while the returned awaitable is still running.
boost::asio::awaitable<UpdateSecretDealer::Result> UpdateSecretDealer::handle(
    basic_types::PartyMessage<dm::UpdateSecretDealerMessage> message) {
  return secrets::ParticleOperation<secrets::UpdateSecret>::handle(*this, machine_, std::move(message));
}

// Makes the message that carries one party its own particles, using the key held by the action. It
// is const: the action is not changed, and an error is returned instead of a message when it
// cannot be made.
std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError>
UpdateSecretDealer::build_party_message(const basic_types::PartyId& party,
                                        cvm_runtime::messages::UpdateComputeStateMachineMessage payload) const {
  return secrets::ParticleOperation<secrets::UpdateSecret>::party_message(*this, user_key_, party, std::move(payload));
}

}  // namespace actions

}  // namespace corvane_client::managers::dealer
