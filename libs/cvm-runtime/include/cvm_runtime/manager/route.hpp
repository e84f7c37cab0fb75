// The routes of incoming node messages: each manager route takes the envelopes of its manager's
// role, checks that the sender may send them, and puts them into the manager's mailbox.
//
// One vocabulary for every route (`RouteOutcome`):
//   Forwarded  the message is in the manager's mailbox;
//   Unhandled  not this route's role: the message comes back unchanged for the next route;
//   Refused    this route's role, but the sender may not send it (not a party of the action's
//              cluster, or an announcement from a peer other than the dealer it names);
//   Failed     this route's role, but the manager's mailbox refused it or stayed full for longer
//              than the route's limit (a route never waits forever).
// The router logs refused and failed messages with their sender and type.
//
// `try_run` is the same step without waiting, for the router's own loop: it gives no outcome (and
// drops its message, which the router still holds in its frame) when the manager's mailbox cannot
// take the message at once; the router then hands the frame to `run` in a handling of its own.
//
// A route is used by one holder at a time (its manager handle has one slot in the mailbox); the
// router's concurrent handlings each work on a copy of the router whose routes are clones, each
// with a handle of its own. Copies are recycled, so the handles, and with them the items that the
// routes may have queued beyond the mailbox's capacity, are bounded by the router's handlings in
// flight.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "cvm_runtime/util/within.hpp"

namespace cvm_runtime::manager {

using PartyTransportMessage = basic_types::PartyMessage<messages::TransportMessage>;

struct RouteOutcome {
  struct Forwarded {};
  struct Unhandled {
    PartyTransportMessage message;
  };
  struct Refused {
    std::string reason;
  };
  struct Failed {
    std::string text;
    std::string display() const { return "error forwarding message: " + text; }
  };
  std::variant<Forwarded, Unhandled, Refused, Failed> value;
};

class Route {
 public:
  virtual ~Route() = default;
  virtual boost::asio::awaitable<RouteOutcome> run(PartyTransportMessage message) = 0;
  // The outcome when it needs no wait; nothing when the message would have to wait for room.
  virtual std::optional<RouteOutcome> try_run(PartyTransportMessage message) = 0;
  // The same route with a manager handle of its own.
  virtual std::shared_ptr<Route> clone() const = 0;
};

// Which envelope variant carries a manager's messages.
template <class M>
struct RoleOf;
template <>
struct RoleOf<messages::DealerManagerMessage> {
  static constexpr protocols::Name name = "Dealer";
};
template <>
struct RoleOf<messages::ResultManagerMessage> {
  static constexpr protocols::Name name = "Result";
};

// The check of a sender before its message is handed on: nothing, or why it is refused.
template <class M>
using Admission = std::function<std::expected<void, std::string>(const basic_types::PartyMessage<M>&)>;

inline constexpr std::chrono::milliseconds kDefaultForwardLimit{std::chrono::seconds(30)};

template <class M, class Task>
class ManagerRoute final : public Route {
 public:
  ManagerRoute(actask::task_sender::MailboxSender<Task> mailbox, Admission<M> admit,
               std::chrono::milliseconds limit = kDefaultForwardLimit)
      : mailbox_(std::move(mailbox)), admit_(std::move(admit)), limit_(limit) {}

  std::shared_ptr<Route> clone() const override { return std::make_shared<ManagerRoute>(mailbox_, admit_, limit_); }

  boost::asio::awaitable<RouteOutcome> run(PartyTransportMessage message) override {
    auto offered = offer(std::move(message));
    if (auto* outcome = std::get_if<RouteOutcome>(&offered)) co_return std::move(*outcome);
    // The route's own handle had its slot taken: the send waits for room, up to the limit.
    auto sent = co_await util::within(mailbox_.send_waiting(std::move(std::get<Waiting>(offered).message)), limit_);
    if (!sent)
      co_return RouteOutcome{
          RouteOutcome::Failed{fmt::format("manager mailbox stayed full for {} ms", limit_.count())}};
    if (!*sent) co_return RouteOutcome{RouteOutcome::Failed{sent->error().display()}};
    co_return RouteOutcome{RouteOutcome::Forwarded{}};
  }

  std::optional<RouteOutcome> try_run(PartyTransportMessage message) override {
    auto offered = offer(std::move(message));
    if (auto* outcome = std::get_if<RouteOutcome>(&offered)) return std::move(*outcome);
    return std::nullopt;
  }

 private:
  // An admitted message that the mailbox did not take at once, back from the offer.
  struct Waiting {
    basic_types::PartyMessage<M> message;
  };

  // Everything up to the wait: the role, the sender's admission, one offer through the route's own
  // handle (the usual case, a free slot, takes the message at once).
  std::variant<RouteOutcome, Waiting> offer(PartyTransportMessage message) {
    auto* inner = message.message.template get_if<RoleOf<M>::name>();
    if (!inner) return RouteOutcome{RouteOutcome::Unhandled{std::move(message)}};
    basic_types::PartyMessage<M> converted{std::move(message.party), std::move(inner->message)};
    if (admit_) {
      auto admitted = admit_(converted);
      if (!admitted) return RouteOutcome{RouteOutcome::Refused{std::move(admitted.error())}};
    }
    auto offered = mailbox_.offer(std::move(converted));
    if (offered) return RouteOutcome{RouteOutcome::Forwarded{}};
    if (offered.error().kind == runtime::mpsc::SendErrorKind::Disconnected)
      return RouteOutcome{RouteOutcome::Failed{offered.error().error().display()}};
    return Waiting{std::move(offered.error().message)};
  }

  actask::task_sender::MailboxSender<Task> mailbox_;
  Admission<M> admit_;
  std::chrono::milliseconds limit_;
};

}  // namespace cvm_runtime::manager
