// Steps that the secret operations share: the state-machine factory of a cluster, the registry of
// an operation's actions, signing with the user's key, the schedule handler's shape and the
// local failure path of a particle dealer.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/random_generator.hpp>

#include "../schedule_texts.hpp"
#include "client/managers/dealer/api/common.hpp"
#include "client/managers/dealer/secrets.hpp"
#include "client/managers/dealer/trace.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_sm/factory/factory.hpp"
#include "payments/preprocessing.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"
#include "variables/secrets/particle.hpp"

namespace corvane_client::managers::dealer::secrets {

using cvm_runtime::authentication_message::AuthenticationError;
using cvm_runtime::authentication_message::AuthenticationMessage;
using Factory = std::shared_ptr<cvm_sm::factory::StateMachineFactory>;

// The factory of `discovery`'s prime initialised for `party` among `parties` at the cluster's
// degree, or why not ("not a safe prime", or the sharer's refusal). A factory and its sharer are
// immutable once initialised and hold nothing secret, so each such view of a cluster is built once
// and shared by every operation on it; the last few views are kept.
std::expected<Factory, std::string> initialized_factory(const api::DiscoveryResult& discovery,
                                                        const basic_types::PartyId& party,
                                                        const std::vector<basic_types::PartyId>& parties);

// The factory of the cluster's prime, initialised for `party` among `parties`. On failure: WARN
// "Failed to initialize state machine factory: " + cause, the request answered with a copy of
// `error` carrying that cause, and `error` returned.
template <class Answer, class E>
std::expected<std::pair<actask::Reply<Answer>, Factory>, E> init_state_machine_factory(
    actask::Reply<Answer> reply, E error, const api::DiscoveryResult& discovery, basic_types::PartyId party,
    std::vector<basic_types::PartyId> parties) {
  auto factory = initialized_factory(discovery, party, parties);
  if (factory) return std::pair<actask::Reply<Answer>, Factory>{std::move(reply), std::move(*factory)};
  std::string cause = std::move(factory.error());
  runtime::log::get(api::kApiTarget)->warn("Failed to initialize state machine factory: {}", cause);
  error = std::move(error).caused_by({cause});
  E copy = error;
  std::move(reply).send(Answer(std::unexpected(std::move(copy))));
  return std::unexpected(std::move(error));
}

// The secrets as the dealer machines take them: each under its name, reference 0, leaf 0.
variables::particle::Secrets machine_secrets(api::EncodedSecrets encoded);

// Whether `party` is one of the action's listed parties (the dealer and the empty party are not).
inline bool listed(const cvm_runtime::actions::action::ActionContext& context, const basic_types::PartyId& party) {
  for (const auto& p : context.parties)
    if (p == party) return true;
  return false;
}

// Takes the request's reply out of its slot, which must hold one.
template <class Answer>
actask::Reply<Answer> take(std::optional<actask::Reply<Answer>>& slot) {
  actask::Reply<Answer> reply = std::move(*slot);
  slot.reset();
  return reply;
}

// The quote's counts as the payer books them.
payments::PreprocessingElementRequirements booking_requirements(
    const cvm_runtime::messages::PreprocessingElementRequirements& quoted);

// The registry behind an operation's directory (installed by `install_secret_actions`).
template <class A, class Payload>
cvm_runtime::registry::Registry<A>* registry_of(const OperationContext<Payload>& context) {
  auto* directory = dynamic_cast<RegistryDirectory<A, Payload>*>(context.actions.get());
  return directory ? &directory->registry() : nullptr;
}

template <class T>
std::expected<AuthenticationMessage<T>, AuthenticationError> sign(const UserKey& key, const T& body) {
  if (!key) return std::unexpected(AuthenticationError(AuthenticationError::Kind::PasswordAuthenticationNotSupported));
  return AuthenticationMessage<T>::sign(*key, body);
}

// An API body's failure, and whether the operation's action was running when it happened (only
// then does the handler hand the failure to the action; before, the request is already answered).
template <class E>
struct ApiFailure {
  E error;
  bool action_running = false;
};
template <class E>
using ApiResult = std::expected<void, ApiFailure<E>>;

// Spawns `A` under `id` in `registry` with `make(sender, reply)`; a refused spawn answers the
// request with `DealerInitialization` carrying the refusal's text.
template <class A, class Answer, class Make>
std::expected<void, typename A::Failure> spawn(cvm_runtime::registry::Registry<A>* registry,
                                               const cvm_runtime::Uuid& id,
                                               const std::vector<basic_types::PartyId>& parties,
                                               actask::Reply<Answer> reply, Make make) {
  using E = typename A::Failure;
  if (!registry) {
    E error = E::template make<"DealerInitialization">(std::string("no registry of ") + std::string(A::display_prefix) +
                                                       "...>");
    std::move(reply).send(Answer(std::unexpected(error)));
    return std::unexpected(std::move(error));
  }
  cvm_runtime::registry::AdmittedParties admitted(parties.begin(), parties.end());
  auto spawned = actions::spawn_dealer_action(*registry, id, std::move(admitted), std::move(reply), std::move(make));
  if (spawned) return {};
  E error = E::template make<"DealerInitialization">(spawned.error().first.display());
  std::move(spawned.error().second).send(Answer(std::unexpected(error)));
  return std::unexpected(std::move(error));
}

// The schedule handler of every secret operation: a fresh action id, the API body inside the span
// "client.api.<operation>", and a failure after the spawn sent to the dealer manager as the
// action's result from the empty party. A `DealerScheduling` failure fails the handler with the
// scheduling text, a failed forward with the sending text (see schedule_texts.hpp).
template <class Route, class E, class Body>
boost::asio::awaitable<HandlerResult> run_schedule(DealerManager& manager, const char* span_name, const char* target,
                                                   ScheduleTexts texts, const char* api_span, Body body) {
  auto log = runtime::log::get(target);
  const bool spans = log->should_log(spdlog::level::info);
  auto outer = spans ? runtime::Span::make(span_name, target, {{"self", manager.debug()}}) : runtime::Span();
  auto entered = outer.enter();
  const cvm_runtime::Uuid id = boost::uuids::random_generator()();
  auto inner = action_span(api_span, target, id);
  auto inside = inner.enter();
  auto result_op = body(id);
  ApiResult<E> result = co_await std::move(result_op);
  if (result) co_return HandlerResult{};
  ApiFailure<E>& failure = result.error();
  if (failure.error.variant_name() == std::string_view("DealerScheduling"))
    co_return std::unexpected(actask::GeneralError(with_cause(texts.scheduling, payload_text(failure.error))));
  if (!failure.action_running) co_return HandlerResult{};
  using R = typename Route::Result;
  basic_types::PartyMessage<dm::DealerManagerMessage> forwarded{
      basic_types::PartyId(), Route::dealer(id, R::err(id, std::move(failure.error)))};
  auto sending = manager.task_sender().mailbox.send_waiting(std::move(forwarded));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(actask::GeneralError(with_cause(texts.sending, sent.error().display())));
  co_return HandlerResult{};
}

// A particle dealer's failure with its machine or its particles: WARN `what` + the error's debug
// text, then `DealerUnexpectedError` (the error's display text) answered at once, the action
// stopped and the nodes told.
template <class Route, class A>
boost::asio::awaitable<void> fail_dealer(A& action, const char* what, std::string display, std::string debug) {
  auto log = runtime::log::get(Route::target);
  log->warn("{}{}", what, debug);
  auto error = A::Failure::template make<"DealerUnexpectedError">(display);
  log->error("{}", error.debug());
  auto awaited_op = cvm_runtime::actions::fail_locally_then_tell<Route>(action, action.context(), std::move(error));
  co_await std::move(awaited_op);
}

}  // namespace corvane_client::managers::dealer::secrets
