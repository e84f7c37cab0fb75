#include "cvm_runtime/handlers/transport.hpp"

#include <optional>
#include <string>
#include <string_view>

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
  static const auto& l = ::runtime::log::lasting("cvm_runtime::handlers::transport");
  return l;
}

namespace {

using services::transport::provider::ReceiveTransportMessage;
using Kind = RouterFailure::Kind;
using Routed = std::expected<void, RouterFailure>;

// The span of one handling, made only when spans at INFO are recorded.
::runtime::Span handling_span(const CVMRouter& router) {
  if (!CVMRouter::logger()->should_log(spdlog::level::info)) return ::runtime::Span();
  return ::runtime::Span::make("runtime.handle.transport_message", "cvm_runtime::handlers::transport",
                               {{"self", actask::util::fmt_task_name(router)}});
}

// The INFO line of a message's receipt: its text, made only when the line is shown.
std::optional<std::string> receipt_text(const messages::TransportMessage& decoded) {
  if (!CVMRouter::logger()->should_log(spdlog::level::info)) return std::nullopt;
  return decoded.debug();
}

void log_received(const basic_types::PartyId& sender, const std::optional<std::string>& text) {
  if (text) CVMRouter::logger()->info("Received message from {}: {}", sender, *text);
}

Routed decoding_failure(const codec::DecodeError& error, const basic_types::PartyId& sender) {
  return std::unexpected(RouterFailure{Kind::Failed, error.display() + " (message from " + sender.to_base58() + ")"});
}

// What one route's outcome makes of the message: its end (forwarded, refused, failed), or nothing
// when the route handed it back for the next one (in `routed` again).
std::optional<Routed> settle(manager::RouteOutcome& outcome, manager::PartyTransportMessage& routed,
                             std::string_view type, const basic_types::PartyId& sender) {
  if (std::holds_alternative<manager::RouteOutcome::Forwarded>(outcome.value)) return Routed{};
  if (auto* back = std::get_if<manager::RouteOutcome::Unhandled>(&outcome.value)) {
    routed = std::move(back->message);
    return std::nullopt;
  }
  if (auto* refused = std::get_if<manager::RouteOutcome::Refused>(&outcome.value))
    return std::unexpected(RouterFailure{Kind::Refused, "Refused " + std::string(type) + " message from " +
                                                            sender.to_base58() + ": " + refused->reason});
  const auto& failed = std::get<manager::RouteOutcome::Failed>(outcome.value);
  return std::unexpected(RouterFailure{Kind::Failed, "failed to process message: " + failed.display() + " (" +
                                                         std::string(type) + " message from " + sender.to_base58() +
                                                         ")"});
}

Routed unmatched(std::string_view type, const basic_types::PartyId& sender) {
  return std::unexpected(RouterFailure{
      Kind::Failed, "failed to match! (" + std::string(type) + " message from " + sender.to_base58() + ")"});
}

}  // namespace

boost::asio::awaitable<CVMRouter::Result> CVMRouter::handle(ReceiveTransportMessage message) {
  auto span = handling_span(*this);
  auto entered = span.enter();
  basic_types::PartyId sender = message.sender;
  auto r = co_await process_message(std::move(message));
  if (!r) log_failure(sender, r.error());
  co_return Result{};
}

std::optional<CVMRouter::Result> CVMRouter::try_handle_now(ReceiveTransportMessage& message) const {
  auto span = handling_span(*this);
  auto entered = span.enter();
  auto decoded = codec::decode<messages::TransportMessage>(message.payload);
  if (!decoded) {
    log_failure(message.sender, decoding_failure(decoded.error(), message.sender).error());
    return Result{};
  }
  const std::string_view type = decoded->variant_name();
  // The frame stays whole until the message is settled here: a message that has to wait is routed
  // again from it, by `handle`, which then logs its receipt.
  const auto receipt = receipt_text(*decoded);
  manager::PartyTransportMessage routed{message.sender, std::move(*decoded)};
  std::optional<Routed> settled;
  for (auto& route : routes_) {
    auto outcome = route->try_run(std::move(routed));
    if (!outcome) return std::nullopt;
    if (settled = settle(*outcome, routed, type, message.sender); settled) break;
  }
  if (!settled) settled = unmatched(type, message.sender);
  log_received(message.sender, receipt);
  if (!*settled) log_failure(message.sender, settled->error());
  return Result{};
}

boost::asio::awaitable<std::expected<void, RouterFailure>> CVMRouter::process_message(ReceiveTransportMessage message) {
  auto decoded = codec::decode<messages::TransportMessage>(message.payload);
  if (!decoded) co_return decoding_failure(decoded.error(), message.sender);
  log_received(message.sender, receipt_text(*decoded));
  const basic_types::PartyId sender = message.sender;  // its text only for a refusal or a failure
  const std::string_view type = decoded->variant_name();
  manager::PartyTransportMessage routed{std::move(message.sender), std::move(*decoded)};
  for (auto& route : routes_) {
    auto outcome = co_await route->run(std::move(routed));
    if (auto settled = settle(outcome, routed, type, sender)) co_return std::move(*settled);
  }
  co_return unmatched(type, sender);
}

void CVMRouter::log_failure(const basic_types::PartyId& sender, const RouterFailure& failure) const {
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
