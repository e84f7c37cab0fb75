#include "client/managers/dealer/actions/compute/action.hpp"

#include <algorithm>

#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::actions::compute {

namespace {
constexpr const char* kHandlers = "corvane_client::managers::dealer::actions::compute::handlers";
namespace cm = cvm_runtime::managers::compute::messages;
namespace msgs = cvm_runtime::messages;
using cvm_runtime::actions::compute::errors::ComputeError;
std::shared_ptr<spdlog::logger> handlers_log() { return runtime::log::get(kHandlers); }
}  // namespace

ComputeDealer::ComputeDealer(cvm_runtime::Uuid compute_id, std::vector<basic_types::PartyId> result_parties,
                             ActionBase<ComputeDealer> base, actask::Reply<AnswerType> reply,
                             cvm_sm::ComputeDealerMachine machine, std::optional<user_keypair::UserKeypair> user_key,
                             std::shared_ptr<actask::Clock> clock)
    : Base(compute_id, std::move(base), std::move(reply), std::move(clock)),
      result_parties_(std::move(result_parties)),
      machine_(std::move(machine)),
      user_key_(std::move(user_key)) {}

bool ComputeDealer::may_answer(const basic_types::PartyId& party) const {
  return may_report(party) || std::find(result_parties_.begin(), result_parties_.end(), party) != result_parties_.end();
}

boost::asio::awaitable<ComputeDealer::Result> ComputeDealer::handle(
    basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::ComputeDealerMessage> message) {
  auto span = handlers_log()->should_log(spdlog::level::info)
                  ? runtime::Span::make("actions.compute.dealer.handlers.message", kHandlers, {{"self", fmt()}})
                  : runtime::Span();
  auto entered = span.enter();
  if (auto* result = message.message.get_if<"ActionResult">()) {
    if (!may_answer(message.party)) {
      handlers_log()->warn("Ignoring a result for {} from {}, which is not a party of the action", fmt(),
                           message.party.to_base58());
      co_return Result{};
    }
    cvm_runtime::actions::action::process_action_result(
        *this, basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::ComputeActionResult>{
                   std::move(message.party), std::move(result->message)});
    notify_progress();
    co_return Result{};
  }
  const auto& parties = context().parties;
  if (std::find(parties.begin(), parties.end(), message.party) == parties.end()) {
    handlers_log()->warn("Ignoring shares for {} from {}, which is not a party of the action", fmt(),
                         message.party.to_base58());
    co_return Result{};
  }
  auto handling =
      handle_state_machine({std::move(message.party), std::move(message.message.get_if<"StateMachine">()->message)});
  co_await std::move(handling);
  co_return Result{};
}

boost::asio::awaitable<void> ComputeDealer::handle_state_machine(
    basic_types::PartyMessage<msgs::ComputeDealerStateMachineMessage> message) {
  handlers_log()->info("Handling state machine message from {}", message.party);
  notify_progress();
  auto outcome = machine_.handle_message(std::move(message));
  if (!outcome) {
    auto failing = fail(outcome.error().display());
    co_await std::move(failing);
    co_return;
  }
  if (outcome->is_empty()) {
    handlers_log()->info("The node is still waiting more blinding factors shares");
    co_return;
  }
  if (outcome->is_messages()) {
    auto failing = fail("invalid state");
    co_await std::move(failing);
    co_return;
  }
  auto sending = send_particles(std::move(*outcome->final_output()));
  auto sent = co_await std::move(sending);
  if (!sent) {
    auto failing = fail(sent.error().display());
    co_await std::move(failing);
    co_return;
  }
  handlers_log()->info("Particles request message has been handled successfully");
}

boost::asio::awaitable<std::expected<void, actask::GeneralError>> ComputeDealer::send_particles(
    cvm_sm::compute::dealer::ComputeParticlesOutput output) {
  const auto* recipients = output.recipients.as_computes();
  if (!recipients) co_return std::unexpected(actask::GeneralError("invalid state"));
  const msgs::SetParticles& particles = output.message.set_particles();
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> out;
  for (const auto& party : recipients->parties) {
    // Every recipient gets its own signature, over the particles keyed as it named the secrets.
    const msgs::SetParticles* own = &particles;
    std::optional<msgs::SetParticles> rekeyed;
    if (output.references.of(party)) own = &rekeyed.emplace(output.references.for_party(party, particles.particles));
    auto signed_particles =
        cvm_runtime::authentication_message::AuthenticationMessage<msgs::SetParticles>::sign(user_key_, *own);
    if (!signed_particles) co_return std::unexpected(actask::GeneralError(signed_particles.error().display()));
    auto inner = cm::ComputeComputeStateMachineAuthenticatedMessage::make<"SetParticles">(std::move(*signed_particles));
    out.push_back({party, msgs::TransportMessage::from_compute(cm::ComputeManagerMessage::make<"Compute">(
                              action_id(), cm::ComputeComputeMessage::make<"StateMachine">(std::move(inner))))});
  }
  auto sending = context().transport->send_messages(std::move(out));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

boost::asio::awaitable<void> ComputeDealer::fail(std::string text) {
  handlers_log()->warn("Failed to handle compute state machine message: {}", text);
  auto error = ComputeError::make<"DealerUnexpectedError">(std::move(text));
  runtime::log::get(ComputeRoute::target)->error("{}", error.debug());
  auto failing =
      cvm_runtime::actions::fail_locally_then_tell<ComputeRoute>(*this, context(), std::move(error), result_parties_);
  co_await std::move(failing);
}

boost::asio::awaitable<ComputeDealer::Result> ComputeDealer::handle(actask::watchdog::ActorTimedOut) {
  handlers_log()->warn("Stopping {} because we timed out", fmt());
  auto failing = cvm_runtime::actions::fail_locally_then_tell<ComputeRoute>(
      *this, context(), ComputeError::make<"TimedOut">(), result_parties_);
  co_await std::move(failing);
  co_return Result{};
}

}  // namespace corvane_client::managers::dealer::actions::compute
