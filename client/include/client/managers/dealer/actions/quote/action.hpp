// The quote action: asks a cluster's leader what an operation will consume and hands the leader's
// signed answer (or a failure text) to the one caller that waits for it.
//
// A short-lived task (plain run loop) spawned by `request_quote` in the quote registry. Its start
// hook sends `QuoteOperation` to the leader alone and then starts a watchdog with an idle limit of
// 15 s (the action reports no progress, so the limit bounds the whole wait). Only the leader's
// answer is accepted; any other party's answer is logged at WARN and dropped. The first of the
// leader's answer, a failed send or the time-out answers the caller and stops the task; a later
// reply attempt logs ERROR "Reply channel already taken" and changes nothing. The signature of the
// quote is not checked here: the nodes check the envelope they get back.
//
// Threads: hooks and handlers run one at a time on the action's own task.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "actask/watchdog.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/managers/coordination/messages.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "runtime/oneshot.hpp"

namespace corvane_client::managers::dealer::actions::quote {

using cvm_runtime::managers::coordination::messages::QuoteRequest;
using cvm_runtime::managers::dealer::messages::Quote;
using cvm_runtime::managers::dealer::messages::QuoteResponse;
using SignedQuote = cvm_runtime::signed_value::Signed<Quote>;
// The leader's signed quote, or a failure text.
using QuoteOutcome = std::expected<SignedQuote, std::string>;

inline constexpr std::chrono::seconds kQuoteIdleTimeout{15};

class QuoteAction {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  static constexpr std::string_view full_type_name = "corvane_client::managers::dealer::actions::quote::QuoteAction";

  QuoteAction(actask::TaskSender<QuoteAction> task_sender, cvm_runtime::Uuid action_id, basic_types::PartyId leader,
              std::shared_ptr<cvm_runtime::services::transport::TransportService> transport, QuoteRequest request,
              runtime::oneshot::Sender<QuoteOutcome> reply,
              std::shared_ptr<actask::Clock> clock = actask::system_clock());

  // "BlindingFactorsRequirementsAction<" + the action id + ">".
  std::string fmt() const;
  const cvm_runtime::Uuid& action_id() const { return action_id_; }

  boost::asio::awaitable<Result> start();
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<QuoteResponse> message);
  boost::asio::awaitable<Result> handle(actask::watchdog::ActorTimedOut);

  // Answers the caller once and asks the task to stop; later calls only log.
  void reply(QuoteOutcome outcome);

 private:
  actask::TaskSender<QuoteAction> task_sender_;
  cvm_runtime::Uuid action_id_;
  basic_types::PartyId leader_;
  std::shared_ptr<cvm_runtime::services::transport::TransportService> transport_;
  QuoteRequest request_;
  std::optional<runtime::oneshot::Sender<QuoteOutcome>> reply_;
  std::optional<actask::TaskSender<actask::watchdog::Watchdog<QuoteAction>>> watchdog_;
  std::shared_ptr<actask::Clock> clock_;
};

}  // namespace corvane_client::managers::dealer::actions::quote
