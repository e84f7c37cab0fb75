// The router of incoming node messages: decodes each frame into a `TransportMessage`, logs it,
// and offers it, with its sender, to the routes in registration order until one takes it.
//
// Every failure is logged (with the sender and the message type where known) and the message is
// dropped; the handling always succeeds, so a bad message never stops the router:
//   ERROR "decoding: <cause>"                                       not a valid frame
//   WARN  "Refused <type> message from <sender>: <reason>"          the sender may not send it
//   ERROR "failed to process message: error forwarding message: .." the manager could not take it
//   ERROR "failed to match!"                                         no route takes the envelope
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/rt.hpp"
#include "actask/util.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/manager/route.hpp"
#include "cvm_runtime/services/transport/provider/receive_transport_message.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace cvm_runtime::handlers {

class CVMRouter {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;

  explicit CVMRouter(std::vector<std::shared_ptr<manager::Route>> routes) : routes_(std::move(routes)) {}

  // Looked up once: loggers live as long as the process.
  static const std::shared_ptr<spdlog::logger>& logger() {
    static const auto l = ::runtime::log::get("cvm_runtime::handlers::transport");
    return l;
  }

  boost::asio::awaitable<Result> handle(services::transport::provider::ReceiveTransportMessage message) {
    const auto& log = logger();
    auto span = log->should_log(spdlog::level::info)
                    ? ::runtime::Span::make("runtime.handle.transport_message", "cvm_runtime::handlers::transport",
                                            {{"self", actask::util::fmt_task_name(*this)}})
                    : ::runtime::Span();
    auto entered = span.enter();
    auto r = co_await process_message(std::move(message));
    if (!r) log->error("{}", r.error());
    co_return Result{};
  }

  // Nothing on success, or the text of the failure (already logged when it is a refusal).
  boost::asio::awaitable<std::expected<void, std::string>> process_message(
      services::transport::provider::ReceiveTransportMessage message) {
    const auto& log = logger();
    auto decoded = codec::decode<messages::TransportMessage>(message.payload);
    if (!decoded) co_return std::unexpected(decoded.error().display());
    if (log->should_log(spdlog::level::info))
      log->info("Received message from {}: {}", message.sender, decoded->debug());
    const basic_types::PartyId sender = message.sender;  // its text only for a refusal or a failure
    const std::string type(decoded->variant_name());
    manager::PartyTransportMessage routed{std::move(message.sender), std::move(*decoded)};
    for (auto& route : routes_) {
      auto outcome = co_await route->run(std::move(routed));
      if (std::holds_alternative<manager::RouteOutcome::Forwarded>(outcome.value))
        co_return std::expected<void, std::string>{};
      if (auto* back = std::get_if<manager::RouteOutcome::Unhandled>(&outcome.value)) {
        routed = std::move(back->message);
        continue;
      }
      if (auto* refused = std::get_if<manager::RouteOutcome::Refused>(&outcome.value)) {
        log->warn("Refused {} message from {}: {}", type, sender, refused->reason);
        co_return std::unexpected("refused " + type + " message from " + sender.to_base58() + ": " + refused->reason);
      }
      const auto& failed = std::get<manager::RouteOutcome::Failed>(outcome.value);
      co_return std::unexpected("failed to process message: " + failed.display() + " (" + type + " message from " +
                                sender.to_base58() + ")");
    }
    co_return std::unexpected(std::string("failed to match!"));
  }

  std::size_t route_count() const { return routes_.size(); }

 private:
  std::vector<std::shared_ptr<manager::Route>> routes_;
};

// Collects the routes in the order they are tried; the router's mailbox capacity is fixed here.
class RouterBuilder {
 public:
  explicit RouterBuilder(std::size_t capacity) : capacity_(capacity) {}
  void add_route(std::shared_ptr<manager::Route> route) { routes_.push_back(std::move(route)); }
  std::size_t route_count() const { return routes_.size(); }

  actask::TaskSender<CVMRouter> spawn(::runtime::Runtime& rt) && {
    return actask::rt::spawn<CVMRouter>(rt, capacity_,
                                        [&](actask::TaskSender<CVMRouter>&) { return CVMRouter(std::move(routes_)); });
  }

 private:
  std::size_t capacity_;
  std::vector<std::shared_ptr<manager::Route>> routes_;
};

}  // namespace cvm_runtime::handlers
