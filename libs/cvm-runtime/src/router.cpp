#include "cvm_runtime/handlers/transport.hpp"

#include "actask/rt.hpp"
#include "actask/util.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

// The router's framework pieces are compiled here, once: its run loop and supervision (spawned
// only by `RouterBuilder::spawn`) and the envelope of the messages the transport hands it.
template class actask::task_sender::Envelope<cvm_runtime::handlers::CVMRouter,
                                             cvm_runtime::services::transport::provider::ReceiveTransportMessage>;

namespace cvm_runtime::handlers {

std::shared_ptr<CVMRouter::FailureBudget> CVMRouter::make_budget(std::shared_ptr<actask::Clock> clock) {
  return std::make_shared<FailureBudget>(kFailureLinesPerWindow, kFailureWindow, std::move(clock));
}

const std::shared_ptr<spdlog::logger>& CVMRouter::logger() {
  static const auto l = ::runtime::log::get("cvm_runtime::handlers::transport");
  return l;
}

boost::asio::awaitable<CVMRouter::Result> CVMRouter::handle(
    services::transport::provider::ReceiveTransportMessage message) {
  const auto& log = logger();
  auto span = log->should_log(spdlog::level::info)
                  ? ::runtime::Span::make("runtime.handle.transport_message", "cvm_runtime::handlers::transport",
                                          {{"self", actask::util::fmt_task_name(*this)}})
                  : ::runtime::Span();
  auto entered = span.enter();
  basic_types::PartyId sender = message.sender;
  auto r = co_await process_message(std::move(message));
  if (!r) log_failure(sender, r.error());
  co_return Result{};
}

boost::asio::awaitable<std::expected<void, RouterFailure>> CVMRouter::process_message(
    services::transport::provider::ReceiveTransportMessage message) {
  using Kind = RouterFailure::Kind;
  const auto& log = logger();
  auto decoded = codec::decode<messages::TransportMessage>(message.payload);
  if (!decoded)
    co_return std::unexpected(
        RouterFailure{Kind::Failed, decoded.error().display() + " (message from " + message.sender.to_base58() + ")"});
  if (log->should_log(spdlog::level::info)) log->info("Received message from {}: {}", message.sender, decoded->debug());
  const basic_types::PartyId sender = message.sender;  // its text only for a refusal or a failure
  const std::string type(decoded->variant_name());
  manager::PartyTransportMessage routed{std::move(message.sender), std::move(*decoded)};
  for (auto& route : routes_) {
    auto outcome = co_await route->run(std::move(routed));
    if (std::holds_alternative<manager::RouteOutcome::Forwarded>(outcome.value))
      co_return std::expected<void, RouterFailure>{};
    if (auto* back = std::get_if<manager::RouteOutcome::Unhandled>(&outcome.value)) {
      routed = std::move(back->message);
      continue;
    }
    if (auto* refused = std::get_if<manager::RouteOutcome::Refused>(&outcome.value))
      co_return std::unexpected(RouterFailure{
          Kind::Refused, "Refused " + type + " message from " + sender.to_base58() + ": " + refused->reason});
    const auto& failed = std::get<manager::RouteOutcome::Failed>(outcome.value);
    co_return std::unexpected(RouterFailure{Kind::Failed, "failed to process message: " + failed.display() + " (" +
                                                              type + " message from " + sender.to_base58() + ")"});
  }
  co_return std::unexpected(
      RouterFailure{Kind::Failed, "failed to match! (" + type + " message from " + sender.to_base58() + ")"});
}

void CVMRouter::log_failure(const basic_types::PartyId& sender, const RouterFailure& failure) {
  auto admitted = budget_->admit(sender);
  if (!admitted.write) return;
  const auto level = failure.kind == RouterFailure::Kind::Refused ? spdlog::level::warn : spdlog::level::err;
  if (admitted.left_out == 0) {
    logger()->log(level, "{}", failure.text);
  } else {
    logger()->log(level, "{} ({} more failed messages from {} were not logged)", failure.text, admitted.left_out,
                  sender.to_base58());
  }
}

actask::TaskSender<CVMRouter> RouterBuilder::spawn(::runtime::Runtime& rt) && {
  return actask::rt::spawn<CVMRouter>(
      rt, capacity_, [&](actask::TaskSender<CVMRouter>&) { return CVMRouter(std::move(routes_), std::move(budget_)); });
}

}  // namespace cvm_runtime::handlers
