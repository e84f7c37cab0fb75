// The router of incoming node messages: decodes each frame into a `TransportMessage`, logs it,
// and offers it, with its sender, to the routes in registration order until one takes it.
//
// It runs on the concurrent run loop: every message is handled in a runtime task of its own on a
// copy of the router (`clone`: the copies share the log budget, each has its own route handles), so
// a route that waits for room in a full manager mailbox holds up only its own message. At most
// `max_handlings_in_flight` messages are in handling at once; past that the router stops taking
// messages from its mailbox until one ends, and the inbound queue in front of it holds them.
//
// Every failure is dropped with its message; the handling always succeeds, so a bad message never
// stops the router. Failures are logged under a budget per sender (`kFailureLinesPerWindow` lines
// per `kFailureWindow`; the next line written says how many were left out), so a peer that floods
// the client with bad messages cannot flood its log:
//   WARN  "Refused <type> message from <sender>: no action <id> is running"
//   WARN  "Refused <type> message from <sender>: sender <sender> is not a party of action <id>"
//   WARN  "Refused <type> message from <sender>: <other reason>"   (announcements)
//   ERROR "decoding: <cause> (message from <sender>)"                not a valid frame
//   ERROR "failed to process message: error forwarding message: .." the manager could not take it
//   ERROR "failed to match! (<type> message from <sender>)"          no route takes the envelope
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/rt.hpp"
#include "actask/task_runner.hpp"
#include "actask/util.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/manager/route.hpp"
#include "cvm_runtime/services/transport/provider/receive_transport_message.hpp"
#include "cvm_runtime/util/log_budget.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace cvm_runtime::handlers {

// Messages in handling at once.
inline constexpr std::size_t kRouterHandlingsInFlight = 1000;
// The log budget of one sender's failed messages.
inline constexpr std::size_t kFailureLinesPerWindow = 5;
inline constexpr std::chrono::seconds kFailureWindow{60};

// Why a message went nowhere: refused (the sender may not send it: WARN) or failed (ERROR).
struct RouterFailure {
  enum class Kind { Refused, Failed } kind = Kind::Failed;
  std::string text;
  const std::string& display() const { return text; }
};

class CVMRouter {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  using runner = actask::task_runner::WithErrorChannel;
  static constexpr std::size_t max_handlings_in_flight = kRouterHandlingsInFlight;
  using FailureBudget = util::LogBudget<basic_types::PartyId>;

  static std::shared_ptr<FailureBudget> make_budget(std::shared_ptr<actask::Clock> clock = actask::system_clock()) {
    return std::make_shared<FailureBudget>(kFailureLinesPerWindow, kFailureWindow, std::move(clock));
  }

  explicit CVMRouter(std::vector<std::shared_ptr<manager::Route>> routes,
                     std::shared_ptr<FailureBudget> budget = make_budget())
      : routes_(std::move(routes)), budget_(std::move(budget)) {}

  // A copy for a concurrent handling: the same log budget, routes with handles of their own.
  CVMRouter clone() const {
    CVMRouter copy(*this);
    for (auto& route : copy.routes_) route = route->clone();
    return copy;
  }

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
    basic_types::PartyId sender = message.sender;
    auto r = co_await process_message(std::move(message));
    if (!r) log_failure(sender, r.error());
    co_return Result{};
  }

  // Nothing on success, or what became of the message.
  boost::asio::awaitable<std::expected<void, RouterFailure>> process_message(
      services::transport::provider::ReceiveTransportMessage message) {
    using Kind = RouterFailure::Kind;
    const auto& log = logger();
    auto decoded = codec::decode<messages::TransportMessage>(message.payload);
    if (!decoded)
      co_return std::unexpected(RouterFailure{
          Kind::Failed, decoded.error().display() + " (message from " + message.sender.to_base58() + ")"});
    if (log->should_log(spdlog::level::info))
      log->info("Received message from {}: {}", message.sender, decoded->debug());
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

  std::size_t route_count() const { return routes_.size(); }

 private:
  void log_failure(const basic_types::PartyId& sender, const RouterFailure& failure) {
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

  std::vector<std::shared_ptr<manager::Route>> routes_;
  std::shared_ptr<FailureBudget> budget_;
};

// Collects the routes in the order they are tried; the router's mailbox capacity is fixed here,
// and its log budget (one on the system clock unless a test gives its own).
class RouterBuilder {
 public:
  explicit RouterBuilder(std::size_t capacity,
                         std::shared_ptr<CVMRouter::FailureBudget> budget = CVMRouter::make_budget())
      : capacity_(capacity), budget_(std::move(budget)) {}
  void add_route(std::shared_ptr<manager::Route> route) { routes_.push_back(std::move(route)); }
  std::size_t route_count() const { return routes_.size(); }

  actask::TaskSender<CVMRouter> spawn(::runtime::Runtime& rt) && {
    return actask::rt::spawn<CVMRouter>(rt, capacity_, [&](actask::TaskSender<CVMRouter>&) {
      return CVMRouter(std::move(routes_), std::move(budget_));
    });
  }

 private:
  std::size_t capacity_;
  std::shared_ptr<CVMRouter::FailureBudget> budget_;
  std::vector<std::shared_ptr<manager::Route>> routes_;
};

}  // namespace cvm_runtime::handlers
