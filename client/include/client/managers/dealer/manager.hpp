// The dealer manager: the client's long-lived actor of the dealer side.
//
// Its mailbox takes two kinds of mail: the client's scheduling requests, each with its one-shot
// reply, and the nodes' messages for running operations (`PartyMessage<DealerManagerMessage>`, from
// the router; the schedule handlers also put their forwarded failures there, from an empty party).
// It keeps no operation state: a request goes to its operation's schedule handler, which owns the
// reply from then on; a node's message goes, by its action identifier, to the running action of
// the operation its variant names (or, for a pool-status answer, to the query waiting for it).
//
// A node's message is handled on the run loop itself: its handling never waits. Every other mail
// item is handled in a task of its own on a copy of the manager (error-channel run
// loop), and a scheduling request's handler goes on in a further task of its own, outside the
// loop's bound on handlings in flight (and ended with the client, `scheduled_requests.hpp`), so a
// schedule handler that waits for its whole operation never holds up the node messages it waits
// for, however many of them wait at once. A handler's failure is logged and
// dropped by the run loop: the manager keeps serving. A message it cannot deliver is logged at ERROR with its variant
// and action identifier (never its payload) and dropped.
//
// Scheduling requests: a request type `R` with `R::Response` is served when a function
//   boost::asio::awaitable<std::expected<void, actask::GeneralError>>
//   schedule(DealerManager&, R, actask::Reply<typename R::Response>)
// is found for it by argument-dependent lookup; each operation declares its request type and its
// schedule handler beside each other.
#pragma once

#include <concepts>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_runner.hpp"
#include "actask/task_sender.hpp"
#include "actask/util.hpp"
#include "basic_types/party.hpp"
#include "client/managers/dealer/context.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"

namespace corvane_client::managers::dealer {

class DealerManager;

using HandlerResult = std::expected<void, actask::GeneralError>;

template <class R>
concept ScheduleRequest = requires(DealerManager& manager, R request, actask::Reply<typename R::Response> reply) {
  { schedule(manager, std::move(request), std::move(reply)) } -> std::same_as<boost::asio::awaitable<HandlerResult>>;
};

class DealerManager {
 public:
  using Error = actask::GeneralError;
  using runner = actask::task_runner::WithErrorChannel;
  static constexpr std::string_view full_type_name = "corvane_client::managers::dealer::manager::DealerManager";

  DealerManager(actask::TaskSender<DealerManager> task_sender, DealerContext context)
      : context_(std::move(context)), task_sender_(std::move(task_sender)) {}

  // "DealerManager<DealerManager<0x...>>", with the address of this copy.
  std::string debug() const;

  DealerContext& context() { return context_; }
  const DealerContext& context() const { return context_; }
  actask::TaskSender<DealerManager>& task_sender() { return task_sender_; }

  boost::asio::awaitable<HandlerResult> start();

  // A node's message (or a forwarded failure); always succeeds. It never waits (every route puts the
  // message into a mailbox at once or drops it), so the run loop handles it in place, in mailbox
  // order, without a task of its own.
  HandlerResult handle_now(basic_types::PartyMessage<dm::DealerManagerMessage> message) const;

  // A scheduling request runs in a task of its own, on its own copy of the manager, and this
  // handling ends at once: the request may wait for its whole operation, and what it waits for (a
  // quote, the nodes' answers) comes through this same mailbox, so requests in flight must never
  // take up the run loop's bounded handlings and keep it from reading that mailbox. The task is
  // entered in the context's `ScheduledRequests`, which ends it when the client closes. A failure
  // is logged as the run loop logs a failed handling.
  template <ScheduleRequest R>
  boost::asio::awaitable<HandlerResult> handle(R request, actask::Reply<typename R::Response> reply) {
    auto job = scheduled(DealerManager(*this), std::move(request), std::move(reply));
    if (auto* rt = runtime::Runtime::current()) {
      // Refused once the client is closing: the job goes unrun, and its reply unanswered.
      (void)context_.scheduled.spawn(*rt, std::move(job), runtime::Span::current());
    } else {
      co_await std::move(job);
    }
    co_return HandlerResult{};
  }

 private:
  template <ScheduleRequest R>
  static boost::asio::awaitable<void> scheduled(DealerManager manager, R request,
                                                actask::Reply<typename R::Response> reply) {
    auto done = co_await schedule(manager, std::move(request), std::move(reply));
    if (!done)
      runtime::log::get("actask::task_runner")
          ->warn("Error handling message {} in Task {}: {}", actask::util::full_type_name<R>(),
                 actask::util::fmt_task_name(manager), done.error().display());
  }

  DealerContext context_;
  actask::TaskSender<DealerManager> task_sender_;
};

}  // namespace corvane_client::managers::dealer
