// The result manager: the client's long-lived actor of the result side of computations, spawned
// beside the dealer manager (plain run loop: one message at a time).
//
// An announcement of a computation (`ScheduleComputeResult`, signed by the computation's user) is
// accepted only when it comes from the dealer party it names, names this client among its result
// parties and verifies; when this client is itself the dealer, its signer must be this client's
// own user. Anything else is logged at WARN and dropped. The signature is checked here and only
// here (the router reads just the dealer from the signed bytes); its failures are logged under a
// budget per sender of the router's size ("Error authenticating message for compute operation:
// <error>", the next line written saying how many were left out). An accepted announcement starts one
// compute-result action under the computation's identifier, unless the announcing peer already
// runs `max_actions_per_peer` of them here or `max_actions` run in all (`ResultSettings`): such an
// announcement starts nothing and is answered with nothing, and the refusals of one peer are
// logged at WARN at most once per `refusal_log_interval`. This client's own computations (dealt by
// its own party, signed by its own user) are bounded by its own operations and pass; they count
// in the total of the others.
//
// The action's state machine is built for the announced prime and compute parties, and for the
// polynomial degree of the cluster's descriptor: the announced degree is not read (dealers send the
// constant 1). The descriptor is the discovery cache's entry of the cluster whose parties are the
// announced compute parties; without one the degree is the parties' count less one, which
// reconstructs honest shares of any degree but cannot tell a forged share (logged at WARN).
//
// The outcome of the start goes to the dealer party as the computation's result: success once the
// action runs, or the failure that kept it from starting. Only a start that succeeded pushes the
// `Scheduled` event, and never waits for room: with the channel full the event is dropped with an
// ERROR naming the computation, so a reader that lags never stops the manager. Every action holds
// a sending handle of its own, so its `Finished` event is not held up by the others'.
//
// The compute parties' output shares and the parties' results of a computation go to its running
// action. A message whose computation had no running action when it came (the router let it
// through for a placeholder of its announcement, see below) and still has none once the
// announcement has taken effect is refused as the router would have refused it: WARN "Refused
// Result message from <sender>: no action <id> is running", under a budget per sender of the
// router's size. Any other message that finds no action (it ended meanwhile) is logged at ERROR;
// each is dropped.
//
// Order and threads: the manager's own loop takes one message at a time, and every message takes
// effect in the order of arrival, as if each were handled in full before the next. The actions
// run on the other workers than the manager's (in turn, where there are others). Only the
// signature checks of announcements run ahead, on the runtime's workers, several at once; the
// announcements taken from the mailbox while more messages are ready in it are checked together
// (up to `kBatch`, handed on once the mailbox has nothing more), each with its own verdict: a
// message that arrives behind an announcement still being verified waits for it (the shares of a
// computation find the action its announcement started). At most `kMaxWaiting` messages wait so;
// beyond that the loop takes no new message until the oldest verification is in. On stop, the
// messages still waiting are dropped with a WARN that counts them.
//
// The router admits a node's message before it reaches this loop: from the moment the manager takes
// an announcement until it has taken effect, a placeholder in `AnnouncedComputations` (shared with
// the router's check, see `result_party_lookup`) admits the parties it names, so their shares are
// handed on behind the announcement rather than refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_runner.hpp"
#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "client/compute_event.hpp"
#include "client/managers/result/actions/compute.hpp"
#include "client/managers/result/announced.hpp"
#include "client/managers/result/settings.hpp"
#include "cvm_runtime/manager/admission.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "cvm_runtime/users/user_id.hpp"
#include "cvm_runtime/util/log_budget.hpp"
#include "cvm_sm/factory/factory.hpp"
#include "runtime/mpsc.hpp"

namespace corvane_client::managers::result {

using ComputeResultRegistry = cvm_runtime::registry::Registry<actions::ComputeResult>;

// The router's check of a node's result-side message: where its sender stands towards the
// computation's running action, or, while there is none, towards the placeholders of its
// announcements being verified (admitted by one of them, or else as the registry says).
cvm_runtime::manager::PartyLookup result_party_lookup(ComputeResultRegistry actions, AnnouncedComputations announced);

class ResultManager {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  using runner = actask::task_runner::Own<actask::RunnerError>;
  static constexpr std::string_view full_type_name = "corvane_client::managers::result::manager::ResultManager";
  // Messages that may wait behind announcements being verified (see above).
  static constexpr std::size_t kMaxWaiting = 256;
  // Announcements whose signatures are checked together, at most: those taken from the mailbox
  // while more messages were ready in it.
  static constexpr std::size_t kBatch = 8;

  using Announcement = cvm_runtime::authentication_message::AuthenticationMessage<
      cvm_runtime::managers::result::messages::ScheduleComputeResult>;
  using Verified = std::expected<
      std::pair<cvm_runtime::users::UserId, cvm_runtime::managers::result::messages::ScheduleComputeResult>,
      cvm_runtime::authentication_message::AuthenticationError>;
  // The signature check of an announcement; runs on any worker, several at once.
  using Verifier = std::function<Verified(Announcement)>;

  ResultManager(actask::TaskSender<ResultManager> task_sender, basic_types::PartyId party_id,
                cvm_runtime::users::UserId user_id,
                std::shared_ptr<cvm_runtime::services::transport::TransportService> transport,
                ComputeResultRegistry registry, std::shared_ptr<ResultStorage> storage,
                ComputeEventSender compute_events, ResultSettings settings = {},
                std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> discovery = nullptr,
                std::shared_ptr<actask::Clock> clock = actask::system_clock(), AnnouncedComputations announced = {})
      : task_sender_(std::move(task_sender)),
        party_id_(std::move(party_id)),
        user_id_(std::move(user_id)),
        transport_(std::move(transport)),
        registry_(std::move(registry)),
        storage_(std::move(storage)),
        compute_events_(std::move(compute_events)),
        settings_(settings),
        discovery_(std::move(discovery)),
        clock_(std::move(clock)),
        announced_(std::move(announced)),
        unannounced_refusals_(std::make_shared<cvm_runtime::util::LogBudget<basic_types::PartyId>>(
            kUnannouncedLinesPerWindow, kUnannouncedWindow, clock_)),
        unverified_refusals_(std::make_shared<cvm_runtime::util::LogBudget<basic_types::PartyId>>(
            kUnannouncedLinesPerWindow, kUnannouncedWindow, clock_)) {}

  // Checks announcements with `verify` instead of their own `verify()` (a test's hold on the check).
  void verify_with(Verifier verify) { verifier_ = std::make_shared<const Verifier>(std::move(verify)); }

  // "ResultManager<ResultManager<0x...>>".
  std::string debug() const;

  boost::asio::awaitable<Result> start();
  // The loop (see above): the stop channel first, then the verifications' outcomes, then the mailbox.
  boost::asio::awaitable<std::optional<actask::TaskRunnerError<Error, actask::RunnerError>>> run(
      actask::task_runner::Mailbox<ResultManager>& mailbox, actask::task_runner::StopChannel& stop,
      const std::string& name);
  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage> message);

 private:
  using Message = basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage>;
  // The budget of the refusals of messages let through for a placeholder (the router's size).
  static constexpr std::size_t kUnannouncedLinesPerWindow = 5;
  static constexpr std::chrono::seconds kUnannouncedWindow{60};
  // A verification's outcome, for the waiting message of that sequence number (boxed: a channel
  // item moves as one pointer).
  struct Arrival {
    std::uint64_t sequence;
    std::unique_ptr<Verified> verified;
  };
  // A message in arrival order: another message (`unannounced`: its computation had no running
  // action when it came), or an announcement (from `sender`) with, once in, its outcome and, until
  // it has taken effect, its placeholder.
  struct Waiting {
    basic_types::PartyId sender;
    std::optional<Message> message;
    std::optional<Verified> verified;
    AnnouncedComputations::Ticket placeholder{};
    bool unannounced = false;
    bool ready() const { return message.has_value() || verified.has_value(); }
  };

  // Hands the announcements taken since the last call to a worker, which checks their signatures
  // together and sends each outcome back.
  void verify_unverified();
  // Takes effect of the waiting messages, oldest first, up to the first still being verified.
  boost::asio::awaitable<void> take_ready();
  // A message other than an announcement: to its action (see above for `unannounced`); never waits.
  void deliver(Message message, bool unannounced);
  // The placeholder of an announcement not yet verified, for the parties its decoded bytes name
  // (none for bytes that do not decode: such an announcement fails its check).
  AnnouncedComputations::Ticket hold_placeholder(
      const std::optional<cvm_runtime::managers::result::messages::ScheduleComputeResult>& schedule) const;
  boost::asio::awaitable<void> schedule_compute_result(basic_types::PartyId sender, Verified verified);
  // Empty when `dealer` may start one more action; otherwise why not.
  std::string over_bound(const basic_types::PartyId& dealer);
  void log_refusal(const basic_types::PartyId& dealer, const cvm_runtime::Uuid& id, const std::string& why);
  // The cluster's degree for these compute parties and prime (see above).
  std::uint64_t degree_for(const cvm_runtime::managers::result::messages::ScheduleComputeResult& schedule) const;
  // The initialised state-machine factory of the announced cluster (its prime, degree and compute
  // parties), or why there is none; the factories of the last `kFactories` clusters are kept, so a
  // cluster's sharer is built once, not per computation.
  std::expected<const cvm_sm::factory::StateMachineFactory*, std::string> factory_for(
      const cvm_runtime::managers::result::messages::ScheduleComputeResult& schedule);

  actask::TaskSender<ResultManager> task_sender_;
  basic_types::PartyId party_id_;
  cvm_runtime::users::UserId user_id_;
  std::shared_ptr<cvm_runtime::services::transport::TransportService> transport_;
  ComputeResultRegistry registry_;
  std::shared_ptr<ResultStorage> storage_;
  ComputeEventSender compute_events_;
  ResultSettings settings_;
  std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> discovery_;
  std::shared_ptr<actask::Clock> clock_;
  AnnouncedComputations announced_;
  std::shared_ptr<cvm_runtime::util::LogBudget<basic_types::PartyId>> unannounced_refusals_;
  // The budget of the lines of announcements that fail their signature check (the same size).
  std::shared_ptr<cvm_runtime::util::LogBudget<basic_types::PartyId>> unverified_refusals_;
  std::shared_ptr<const Verifier> verifier_;  // none: the announcement's own `verify()`
  // The actions started for each announcing peer (pruned of those that ended when it reaches its
  // bound, and in a sweep of every peer once the table has doubled).
  std::map<basic_types::PartyId, std::set<cvm_runtime::Uuid>> started_by_;
  std::size_t peers_at_sweep_ = 0;
  struct Refusals {
    actask::Clock::time_point logged{};
    std::size_t unlogged = 0;
  };
  std::map<basic_types::PartyId, Refusals> refusals_;
  struct ClusterFactory {
    math::EncodedModulo prime;
    std::uint64_t degree;
    std::vector<basic_types::PartyId> parties;
    std::unique_ptr<cvm_sm::factory::StateMachineFactory> factory;
  };
  static constexpr std::size_t kFactories = 8;
  std::deque<ClusterFactory> factories_;  // oldest first
  std::deque<Waiting> waiting_;
  // Announcements waiting for the next batch of signature checks, under their sequence numbers.
  struct Unverified {
    std::uint64_t sequence;
    cvm_runtime::authentication_message::Received<cvm_runtime::managers::result::messages::ScheduleComputeResult>
        received;
  };
  std::vector<Unverified> unverified_;
  std::uint64_t first_waiting_ = 0;                         // the sequence number of waiting_.front()
  std::optional<runtime::mpsc::Sender<Arrival>> verified_;  // while the loop runs
};

}  // namespace corvane_client::managers::result
