#include "client/managers/dealer/actions/store_program/action.hpp"

#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::actions::store_program {

namespace {
constexpr const char* kHandlers = "corvane_client::managers::dealer::actions::store_program::handlers";
namespace cm = cvm_runtime::managers::compute::messages;
}  // namespace

StoreProgramDealer::StoreProgramDealer(cvm_runtime::Uuid action_id, ActionBase<StoreProgramDealer> base,
                                       compiler_backend::models::mir::ProgramMIR program,
                                       std::optional<user_keypair::UserKeypair> user_key,
                                       actask::Reply<AnswerType> reply, std::shared_ptr<actask::Clock> clock)
    : Base(action_id, std::move(base), std::move(reply), std::move(clock)),
      program_(std::move(program)),
      user_key_(std::move(user_key)) {}

boost::asio::awaitable<StoreProgramDealer::Result> StoreProgramDealer::handle(
    basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::StoreProgramDealerMessage> message) {
  auto log = runtime::log::get(kHandlers);
  auto span = log->should_log(spdlog::level::info)
                  ? runtime::Span::make("actions.store_program.handlers.message", kHandlers)
                  : runtime::Span();
  auto entered = span.enter();
  if (auto* result = message.message.get_if<"ActionResult">()) {
    accept_result({std::move(message.party), std::move(result->message)});
  } else if (uploaded_.contains(message.party)) {
    log->debug("{} announced itself again; the program has been sent to it", message.party.to_base58());
  } else {
    auto sending = send_program(message.party);
    auto sent = co_await std::move(sending);
    if (!sent) log->error("Failed to send program to {}: {}", message.party.to_base58(), sent.error().display());
  }
  notify_progress();
  co_return Result{};
}

boost::asio::awaitable<std::expected<void, StoreProgramError>> StoreProgramDealer::send_program(
    const basic_types::PartyId& party) {
  if (!upload_) {
    if (!program_)
      co_return std::unexpected(
          StoreProgramError::make<"ComputeUnexpectedError">(std::string("program already taken")));
    auto signed_program = cvm_runtime::authentication_message::AuthenticationMessage<cm::StoreProgramMessageBody>::sign(
        user_key_, cm::StoreProgramMessageBody{*program_});
    if (!signed_program)
      co_return std::unexpected(StoreProgramError::make<"DealerAuthentication">(std::move(signed_program.error())));
    upload_ = cvm_runtime::messages::TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreProgram">(
        action_id(), cm::StoreProgramComputeMessage::make<"StateMachine">(std::move(*signed_program))));
  }
  uploaded_.insert(party);
  auto sending = context().transport->send(party, *upload_);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(StoreProgramError::make<"ComputeUnexpectedError">(sent.error().display()));
  co_return std::expected<void, StoreProgramError>{};
}

}  // namespace corvane_client::managers::dealer::actions::store_program
