// Storing secrets: what the store-secret operation gives the particle operation (its messages,
// errors and texts), its schedule handler and the store-secret dealer action.
#include "particle_operation.hpp"

namespace corvane_client::managers::dealer {

namespace secrets {

namespace {

namespace cm = cvm_runtime::managers::compute::messages;
namespace msgs = cvm_runtime::messages;

// A compile-time description with no state: the types, names, texts and small functions in which
// storing differs from the other particle operation. ParticleOperation takes it as its template
// argument, and the functions at the end of the file reach the shared code through it.
struct StoreSecret {
  using Action = actions::StoreSecretDealer;
  using Route = cvm_runtime::actions::routes::StoreSecret;
  using Request = messages::ScheduleStoreSecret;
  using Error = StoreSecretError;
  using Context = StoreSecretContext;
  using DealerMessage = dm::StoreSecretDealerMessage;
  using Particles = msgs::StoreComputeStateMachineMessage;
  using ComputeMessage = cm::StoreSecretComputeMessage;
  using NodeRequest = cm::ScheduleStoreSecret;
  // These names are compile-time constants because message alternatives are picked by name in
  // template arguments.
  static constexpr protocols::Name scheduled = "ScheduleStoreSecret";
  static constexpr protocols::Name compute_variant = "StoreSecret";
  // Pointers to members, not values: the first selects this operation's part of a DealerContext,
  // the second the factory method that makes its state machine. Both need an object before they
  // can be used.
  static constexpr auto context = &DealerContext::store_secret;
  static constexpr auto build_machine = &cvm_sm::factory::StateMachineFactory::build_store_secret_dealer;

  // The three targets keep the log lines of the API body, the schedule handler and the action
  // apart; the three span names below follow the same split.
  static constexpr const char* api_target = "corvane_client::managers::dealer::api::store_secret";
  static constexpr const char* handler_target = "corvane_client::managers::dealer::handlers::schedule_store_secret";
  static constexpr const char* action_target = "corvane_client::managers::dealer::actions::store_secret::handlers";
  static constexpr const char* schedule_span = "runtime.handle.schedule_store_secret_dealer";
  static constexpr const char* api_span = "client.api.store_secret";
  static constexpr const char* action_span = "actions.store_secret.dealer.handlers.message";
  static constexpr ScheduleTexts texts{"failed to schedule store secret on dealer: ",
                                       "error sending store secret initialization error to dealer: "};
  static constexpr const char* booked = "store secret";
  // A format string with one place, for the party. The failure text has no such place and ends
  // ready for the error to follow.
  static constexpr const char* handling = "Handling message from party {}";
  static constexpr const char* failure = "Failed to handle store secret state machine message: ";

  // The new secrets' permissions.
  static const cvm_runtime::permissions::Permissions& own_field(const Request& request) { return request.permissions; }

  // Store shares name their party, which must be the sender.
  static std::optional<Refusal> refusal(const basic_types::PartyId& party,
                                        const msgs::StoreDealerStateMachineMessage& shares) {
    // An empty result means the shares are accepted. If party A sends shares that name party B,
    // the names differ and a Refusal comes back, with two wordings that both give sender and name
    // in base58.
    const basic_types::PartyId& named = shares.payload().party_id;
    if (named == party) return std::nullopt;
    return Refusal{"party " + party.to_base58() + " sent shares under the name of " + named.to_base58(),
                   "shares of party " + party.to_base58() + " carry the name " + named.to_base58()};
  }
  // The sender is left unused because the shares already carry their party. This relies on refusal
  // having been asked first: only then is the name inside known to be the sender's.
  static msgs::StoreDealerStateMachineMessage machine_input(const basic_types::PartyId&,
                                                            msgs::StoreDealerStateMachineMessage shares) {
    return shares;
  }
};

}  // namespace

}  // namespace secrets

namespace messages {

// Not a coroutine itself: it returns the shared operation's awaitable for the caller to await. The
// manager goes in by reference and has to outlive that work.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleStoreSecret request,
                                               actask::Reply<ScheduleStoreSecret::Response> reply) {
  return secrets::ParticleOperation<secrets::StoreSecret>::schedule(manager, std::move(request), std::move(reply));
}

}  // namespace messages

namespace actions {

// The machine is passed by reference because it belongs to the action and keeps what earlier
// messages brought. The action must therefore stay alive until the returned awaitable has
// finished.
boost::asio::awaitable<StoreSecretDealer::Result> StoreSecretDealer::handle(
    basic_types::PartyMessage<dm::StoreSecretDealerMessage> message) {
  return secrets::ParticleOperation<secrets::StoreSecret>::handle(*this, machine_, std::move(message));
}

// Wraps one party's particles, under the action's user key, as a transport message for that party
// alone. The payload is used up; a failure comes back as an error value for the caller to handle.
std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError>
StoreSecretDealer::build_party_message(const basic_types::PartyId& party,
                                       cvm_runtime::messages::StoreComputeStateMachineMessage payload) const {
  return secrets::ParticleOperation<secrets::StoreSecret>::party_message(*this, user_key_, party, std::move(payload));
}

}  // namespace actions

}  // namespace corvane_client::managers::dealer
