#include "client/managers/dealer/actions/quote/action.hpp"

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer::actions::quote {

namespace {
constexpr const char* kTarget = "corvane_client::managers::dealer::actions::quote::action";
std::shared_ptr<spdlog::logger> log() { return runtime::log::get(kTarget); }
}  // namespace

QuoteAction::QuoteAction(actask::TaskSender<QuoteAction> task_sender, cvm_runtime::Uuid action_id,
                         basic_types::PartyId leader,
                         std::shared_ptr<cvm_runtime::services::transport::TransportService> transport,
                         QuoteRequest request, runtime::oneshot::Sender<QuoteOutcome> reply,
                         std::shared_ptr<actask::Clock> clock)
    : task_sender_(std::move(task_sender)),
      action_id_(action_id),
      leader_(std::move(leader)),
      transport_(std::move(transport)),
      request_(std::move(request)),
      reply_(std::move(reply)),
      clock_(std::move(clock)) {}

std::string QuoteAction::fmt() const {
  return "BlindingFactorsRequirementsAction<" + cvm_runtime::uuid_text(action_id_) + ">";
}

boost::asio::awaitable<QuoteAction::Result> QuoteAction::start() {
  using cvm_runtime::managers::coordination::messages::CoordinationManagerMessage;
  auto message = cvm_runtime::messages::TransportMessage::from_coordination(
      CoordinationManagerMessage::make<"QuoteOperation">(action_id_, request_));
  basic_types::PartyId leader = leader_;
  auto sending = transport_->send(std::move(leader), message);
  auto sent = co_await std::move(sending);
  if (!sent) {
    reply(std::unexpected(sent.error().display()));
    co_return Result{};
  }
  auto timeouts = actask::watchdog::WatchdogTimeouts{}.with_idle(kQuoteIdleTimeout);
  auto watchdog = actask::watchdog::Watchdog<QuoteAction>::from_timeouts(timeouts, task_sender_.mailbox, clock_);
  auto* rt = runtime::Runtime::current();
  if (!watchdog) {
    log()->error("Failed to start watchdog: {}", watchdog.error().display());
  } else if (!rt) {
    log()->error("Failed to start watchdog: no runtime");
  } else {
    watchdog_.emplace(actask::watchdog::Watchdog<QuoteAction>::spawn(*rt, std::move(*watchdog)));
  }
  co_return Result{};
}

boost::asio::awaitable<QuoteAction::Result> QuoteAction::handle(basic_types::PartyMessage<QuoteResponse> message) {
  auto span = log()->should_log(spdlog::level::info)
                  ? runtime::Span::make("actions.quote.dealer.response", kTarget, {{"self", fmt()}})
                  : runtime::Span();
  auto entered = span.enter();
  if (!(message.party == leader_)) {
    log()->warn("Received response from non leader party: {}", message.party);
    co_return Result{};
  }
  if (auto* quote = message.message.get_if<"Quote">()) {
    reply(std::move(quote->message));
    co_return Result{};
  }
  const auto& error = message.message.get_if<"Error">()->message;
  log()->warn("Quote failure received from {}: {}", message.party, error.display());
  reply(std::unexpected(error.display()));
  co_return Result{};
}

boost::asio::awaitable<QuoteAction::Result> QuoteAction::handle(actask::watchdog::ActorTimedOut) {
  log()->warn("Stopping {} because we timed out", fmt());
  reply(std::unexpected(std::string("timed out")));
  co_return Result{};
}

void QuoteAction::reply(QuoteOutcome outcome) {
  if (!reply_) {
    log()->error("Reply channel already taken");
    return;
  }
  auto sender = std::move(*reply_);
  reply_.reset();
  (void)sender.send(std::move(outcome));
  (void)task_sender_.stop();
}

}  // namespace corvane_client::managers::dealer::actions::quote
