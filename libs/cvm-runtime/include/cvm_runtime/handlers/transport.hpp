// The router of incoming node messages: decodes each frame into a `TransportMessage`, logs it,
// and offers it, with its sender, to the routes in registration order until one takes it.
//
// It runs on the concurrent run loop. A message whose route takes it at once (the usual case: room
// in the manager's mailbox) is routed on the loop itself, in mailbox order (`try_handle_now`). A
// message that would have to wait for room is handled, from its frame, in a runtime task of its own
// on a copy of the router (`handle` on a `clone`: the copies share the log budget, each has its own
// route handles), so a route that waits holds up only its own message. At most
// `max_handlings_in_flight` of those are in handling at once; past that the router stops taking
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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/task_runner.hpp"
#include "actask/task_sender.hpp"
#include "cvm_runtime/manager/route.hpp"
#include "cvm_runtime/services/transport/provider/receive_transport_message.hpp"
#include "cvm_runtime/util/log_budget.hpp"
#include "runtime/log.hpp"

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

  static std::shared_ptr<FailureBudget> make_budget(std::shared_ptr<actask::Clock> clock = actask::system_clock());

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
  static const std::shared_ptr<spdlog::logger>& logger();

  boost::asio::awaitable<Result> handle(services::transport::provider::ReceiveTransportMessage message);
  // The same on the router's loop, when no route has to wait: the handling's result, or nothing,
  // with `message` left whole for `handle`, when the route that takes it would have to wait for room.
  std::optional<Result> try_handle_now(services::transport::provider::ReceiveTransportMessage& message) const;

  // Nothing on success, or what became of the message.
  boost::asio::awaitable<std::expected<void, RouterFailure>> process_message(
      services::transport::provider::ReceiveTransportMessage message);

  std::size_t route_count() const { return routes_.size(); }

 private:
  void log_failure(const basic_types::PartyId& sender, const RouterFailure& failure) const;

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

  actask::TaskSender<CVMRouter> spawn(::runtime::Runtime& rt) &&;

 private:
  std::size_t capacity_;
  std::shared_ptr<CVMRouter::FailureBudget> budget_;
  std::vector<std::shared_ptr<manager::Route>> routes_;
};

}  // namespace cvm_runtime::handlers

// The envelope of the messages the transport hands the router is instantiated once, in the library.
extern template class actask::task_sender::Envelope<
    cvm_runtime::handlers::CVMRouter, cvm_runtime::services::transport::provider::ReceiveTransportMessage>;
