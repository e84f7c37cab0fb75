#include "client/managers/result/manager.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "actask/util.hpp"
#include "client/managers/dealer/directory.hpp"
#include "client/managers/dealer/trace.hpp"
#include "cvm_runtime/errors/send_error_to_dealer.hpp"
#include "cvm_sm/factory/factory.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::result {

namespace {
constexpr const char* kManager = "corvane_client::managers::result::manager";
constexpr const char* kResult = "corvane_client::managers::result::handlers::result";
constexpr const char* kSchedule = "corvane_client::managers::result::handlers::schedule_compute_result";
namespace rm = cvm_runtime::managers::result::messages;
using cvm_runtime::actions::compute::errors::ComputeError;

// Looked up once: loggers live as long as the process.
const std::shared_ptr<spdlog::logger>& result_log() {
  static const auto& logger = runtime::log::lasting(kResult);
  return logger;
}
const std::shared_ptr<spdlog::logger>& schedule_log() {
  static const auto& logger = runtime::log::lasting(kSchedule);
  return logger;
}

}  // namespace

cvm_runtime::manager::PartyLookup result_party_lookup(ComputeResultRegistry actions, AnnouncedComputations announced) {
  return [actions = std::move(actions), announced = std::move(announced)](const cvm_runtime::Uuid& id,
                                                                          const basic_types::PartyId& party) {
    const auto standing = actions.standing(id, party);
    if (standing == cvm_runtime::manager::Standing::Party || !announced.admits(id, party)) return standing;
    return cvm_runtime::manager::Standing::Party;
  };
}

std::string ResultManager::debug() const { return "ResultManager<" + actask::util::fmt_task_name(*this) + ">"; }

boost::asio::awaitable<ResultManager::Result> ResultManager::start() {
  runtime::log::get(kManager)->info("Starting result manager");
  co_return Result{};
}

boost::asio::awaitable<std::optional<actask::TaskRunnerError<ResultManager::Error, actask::RunnerError>>>
ResultManager::run(actask::task_runner::Mailbox<ResultManager>& mailbox, actask::task_runner::StopChannel& stop,
                   const std::string& name) {
  using RunError = actask::TaskRunnerError<Error, actask::RunnerError>;
  mailbox.wake_senders_late_on(co_await boost::asio::this_coro::executor);
  // Every verification in flight has a waiting message, so the outcomes always find room.
  auto [verified_tx, verified_rx] = runtime::mpsc::channel<Arrival>(kMaxWaiting);
  verified_.emplace(std::move(verified_tx));
  const auto log = runtime::log::get(kManager);
  std::optional<RunError> failed;
  for (;;) {
    std::optional<Arrival> arrival;
    std::optional<actask::task_sender::MailboxBox<ResultManager>> item;
    // Ready items first, without waiting: the stop channel, the outcomes, then the mailbox.
    if (stop.poll()) break;
    if (auto in = verified_rx.try_receive()) {
      arrival.emplace(std::move(*in));
    } else if (auto ready = waiting_.size() < kMaxWaiting ? mailbox.poll() : std::nullopt) {
      if (!*ready) break;  // the mailbox ended
      item.emplace(std::move(**ready));
    } else if (waiting_.size() < kMaxWaiting) {
      verify_unverified();  // nothing more has come: the announcements taken so far are checked
      auto next = co_await runtime::select(stop, verified_rx, mailbox);
      if (next.index() == 0) break;
      if (next.index() == 1) {
        if (!std::get<1>(next)) break;
        arrival.emplace(std::move(*std::get<1>(next)));
      } else {
        if (!std::get<2>(next)) break;
        item.emplace(std::move(*std::get<2>(next)));
      }
    } else {
      verify_unverified();
      auto next = co_await runtime::select(stop, verified_rx);
      if (next.index() == 0 || !std::get<1>(next)) break;
      arrival.emplace(std::move(*std::get<1>(next)));
    }
    if (arrival) {
      const std::uint64_t at = arrival->sequence - first_waiting_;
      if (at < waiting_.size() && arrival->verified) waiting_[at].verified.emplace(std::move(*arrival->verified));
      auto taking = take_ready();
      co_await std::move(taking);
      continue;
    }
    if (log->should_log(spdlog::level::debug)) log->debug("Received message in Task {}", name);
    const std::string_view message = (*item)->message_type_name();
    auto result = co_await (*item)->deliver_in_place(*this);
    item.reset();
    if (!result) {
      failed.emplace(typename RunError::HandlingMessage{std::move(result.error()), message});
      break;
    }
  }
  verified_.reset();
  unverified_.clear();
  if (!waiting_.empty())
    log->warn("Stopped with {} messages waiting for the verification of an announcement before them; dropped",
              waiting_.size());
  waiting_.clear();
  co_return failed;
}

boost::asio::awaitable<ResultManager::Result> ResultManager::handle(Message message) {
  auto* announcement = message.message.get_if<"ScheduleComputeResult">();
  auto* rt = runtime::Runtime::current();
  if (!announcement) {
    // Let through by the router for a placeholder alone, or for an action that has ended since.
    const bool unannounced = !registry_.contains(message.message.get_if<"Compute">()->action_id);
    if (!waiting_.empty()) {
      // Its party travels with it.
      waiting_.push_back(Waiting{{}, std::move(message), std::nullopt, {}, unannounced});
      co_return Result{};
    }
    deliver(std::move(message), unannounced);
    co_return Result{};
  }
  // Decoded once: the placeholder reads it, and the signature check over the same bytes hands it on.
  std::optional<rm::ScheduleComputeResult> decoded;
  if (auto schedule = serde::fixed::decode<rm::ScheduleComputeResult>(announcement->message.message))
    decoded.emplace(std::move(*schedule));
  // Held before the check is handed on: from here the router lets the named parties' shares through.
  auto placeholder = hold_placeholder(decoded);
  if (!verified_ || !rt) {
    // Outside the loop (no outcome channel) or the runtime: verified here.
    Verified verified = verifier_ ? (*verifier_)(std::move(announcement->message))
                                  : std::move(announcement->message).verify_decoded(std::move(decoded));
    waiting_.push_back(Waiting{std::move(message.party), std::nullopt, std::move(verified), std::move(placeholder)});
  } else {
    const std::uint64_t sequence = first_waiting_ + waiting_.size();
    waiting_.push_back(Waiting{std::move(message.party), std::nullopt, std::nullopt, std::move(placeholder)});
    unverified_.push_back(Unverified{sequence, {std::move(announcement->message), std::move(decoded)}});
    if (unverified_.size() >= kBatch) verify_unverified();
  }
  auto taking = take_ready();
  co_await std::move(taking);
  co_return Result{};
}

void ResultManager::verify_unverified() {
  if (unverified_.empty()) return;
  auto* rt = runtime::Runtime::current();
  const auto on_worker = [&](auto job) {
    // On the next worker in turn, another than this one where there is another: this one runs the
    // actions. The outcomes come back through the loop's channel; a refused outcome means the loop
    // has ended, and with it the message that waited for it.
    auto* worker = &rt->next_context();
    if (worker == &rt->context_for_task() && rt->threads() > 1) worker = &rt->next_context();
    boost::asio::post(*worker, std::move(job));
  };
  if (verifier_) {
    // A test's hold on the check: one job per announcement, as each may wait on its own.
    for (auto& one : unverified_) {
      on_worker([sequence = one.sequence, signed_announcement = std::move(one.received.record), done = *verified_,
                 verifier = verifier_]() mutable {
        (void)done.try_send(Arrival{sequence, std::make_unique<Verified>((*verifier)(std::move(signed_announcement)))});
      });
    }
  } else {
    on_worker([batch = std::move(unverified_), done = *verified_]() mutable {
      std::vector<cvm_runtime::authentication_message::Received<rm::ScheduleComputeResult>> received;
      received.reserve(batch.size());
      for (auto& one : batch) received.push_back(std::move(one.received));
      auto outcomes = cvm_runtime::authentication_message::verify_all(std::move(received));
      for (std::size_t i = 0; i < batch.size(); ++i)
        (void)done.try_send(Arrival{batch[i].sequence, std::make_unique<Verified>(std::move(outcomes[i]))});
    });
  }
  unverified_.clear();
}

boost::asio::awaitable<void> ResultManager::take_ready() {
  while (!waiting_.empty() && waiting_.front().ready()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    ++first_waiting_;
    if (next.message) {
      deliver(std::move(*next.message), next.unannounced);
    } else {
      auto scheduling = schedule_compute_result(std::move(next.sender), std::move(*next.verified));
      co_await std::move(scheduling);
    }
    // The announcement's placeholder goes here, once its action runs (or it was refused).
  }
}

AnnouncedComputations::Ticket ResultManager::hold_placeholder(
    const std::optional<rm::ScheduleComputeResult>& schedule) const {
  if (!schedule) return {};
  AnnouncedComputations::Parties parties;
  parties.reserve(schedule->compute_parties.size() + schedule->result_parties.size() + 1);
  parties.insert(parties.end(), schedule->compute_parties.begin(), schedule->compute_parties.end());
  parties.insert(parties.end(), schedule->result_parties.begin(), schedule->result_parties.end());
  parties.push_back(schedule->dealer_party);
  return announced_.hold(schedule->compute_id, std::move(parties));
}

void ResultManager::deliver(Message message, bool unannounced) {
  const auto& log = result_log();
  auto span = log->should_log(spdlog::level::info) ? runtime::Span::make("handle_result", kResult, {{"self", debug()}})
                                                   : runtime::Span();
  auto entered = span.enter();
  auto& op = *message.message.get_if<"Compute">();
  const cvm_runtime::Uuid id = op.action_id;
  // Kept for a refusal: only while no action runs under the identifier (the shares that came ahead
  // of their announcement find it running by now, and are not copied).
  std::optional<basic_types::PartyId> sender;
  if (unannounced && !registry_.contains(id)) sender = message.party;
  auto inner = log->should_log(spdlog::level::info)
                   ? dealer::action_span("result.action.compute", kResult, id, "store_id")
                   : runtime::Span();
  auto inner_entered = inner.enter();
  dealer::DeliveryResult delivered;
  if (auto* shares = op.message.get_if<"StateMachine">()) {
    delivered = dealer::deliver_now(registry_, id,
                                    basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage>{
                                        std::move(message.party), std::move(shares->message)});
  } else {
    delivered =
        dealer::deliver_now(registry_, id,
                            basic_types::PartyMessage<actions::ComputeResult::ActionResult>{
                                std::move(message.party), std::move(op.message.get_if<"ActionResult">()->message)});
  }
  if (delivered) return;
  if (sender && !registry_.contains(id)) {
    // The router would have refused it: the same line, under the same kind of budget.
    const auto admitted = unannounced_refusals_->admit(*sender);
    if (!admitted.write) return;
    std::string also;
    if (admitted.left_out > 0)
      also = " (" + std::to_string(admitted.left_out) + " more failed messages from " + sender->to_base58() +
             " were not logged)";
    log->warn("Refused Result message from {}: no action {} is running{}", sender->to_base58(),
              cvm_runtime::uuid_text(id), also);
    return;
  }
  log->error("Failed to handle message: {}", delivered.error().display());
}

std::string ResultManager::over_bound(const basic_types::PartyId& dealer) {
  const auto prune = [&](std::set<cvm_runtime::Uuid>& ids) {
    std::erase_if(ids, [&](const cvm_runtime::Uuid& id) { return !registry_.contains(id); });
  };
  // Peers whose actions all ended are swept out once the table has doubled since the last sweep.
  if (started_by_.size() > 2 * peers_at_sweep_ + 16) {
    for (auto it = started_by_.begin(); it != started_by_.end();) {
      prune(it->second);
      it = it->second.empty() ? started_by_.erase(it) : std::next(it);
    }
    peers_at_sweep_ = started_by_.size();
  }
  // A peer's own set is counted exactly only where it may reach the bound: fewer started than the
  // bound are fewer running.
  std::size_t running = 0;
  if (const auto mine = started_by_.find(dealer); mine != started_by_.end()) {
    if (mine->second.size() >= settings_.max_actions_per_peer) prune(mine->second);
    running = mine->second.size();
  }
  if (running >= settings_.max_actions_per_peer)
    return "its peer runs " + std::to_string(running) + " computations here already (at most " +
           std::to_string(settings_.max_actions_per_peer) + " per peer)";
  if (registry_.size() >= settings_.max_actions)
    return std::to_string(registry_.size()) + " computations run here already (at most " +
           std::to_string(settings_.max_actions) + ")";
  return {};
}

void ResultManager::log_refusal(const basic_types::PartyId& dealer, const cvm_runtime::Uuid& id,
                                const std::string& why) {
  auto& seen = refusals_[dealer];
  const auto now = clock_->now();
  if (seen.logged != actask::Clock::time_point{} && now - seen.logged < settings_.refusal_log_interval) {
    ++seen.unlogged;
    return;
  }
  std::string also;
  if (seen.unlogged > 0) also = " (and " + std::to_string(seen.unlogged) + " more from it since the last report)";
  schedule_log()->warn("Refused the announcement of computation {} from {}: {}{}", cvm_runtime::uuid_text(id),
                       dealer.to_base58(), why, also);
  seen.logged = now;
  seen.unlogged = 0;
  // Peers that went quiet are forgotten, so the table stays as small as the set of recent peers.
  std::erase_if(refusals_,
                [&](const auto& entry) { return now - entry.second.logged > settings_.refusal_log_interval; });
}

std::uint64_t ResultManager::degree_for(const rm::ScheduleComputeResult& schedule) const {
  if (discovery_) {
    auto descriptor = discovery_->cached_with_parties(schedule.compute_parties);
    if (descriptor && descriptor->prime == schedule.prime) return descriptor->polynomial_degree;
  }
  schedule_log()->warn(
      "No known cluster has the compute parties of computation {}: its output shares are reconstructed "
      "from every party's share, without checking that they agree",
      cvm_runtime::uuid_text(schedule.compute_id));
  return schedule.compute_parties.empty() ? 0 : schedule.compute_parties.size() - 1;
}

std::expected<const cvm_sm::factory::StateMachineFactory*, std::string> ResultManager::factory_for(
    const rm::ScheduleComputeResult& schedule) {
  const std::uint64_t degree = degree_for(schedule);
  for (const auto& known : factories_) {
    if (known.prime == schedule.prime && known.degree == degree && known.parties == schedule.compute_parties)
      return known.factory.get();
  }
  auto factory = cvm_sm::factory::factory_for(schedule.prime);
  if (!factory) return std::unexpected(std::string("not a safe prime"));
  if (auto initialized = factory->initialize(party_id_, degree, schedule.compute_parties); !initialized)
    return std::unexpected(initialized.error().display());
  if (factories_.size() == kFactories) factories_.pop_front();
  factories_.push_back(ClusterFactory{schedule.prime, degree, schedule.compute_parties, std::move(factory)});
  return factories_.back().factory.get();
}

boost::asio::awaitable<void> ResultManager::schedule_compute_result(basic_types::PartyId sender, Verified verified) {
  const auto& log = schedule_log();
  auto span = log->should_log(spdlog::level::info)
                  ? runtime::Span::make("runtime.handle.schedule_compute_result", kSchedule, {{"self", debug()}})
                  : runtime::Span();
  auto entered = span.enter();
  if (!verified) {
    // The one check of its signature (the router reads only its dealer): under a budget per sender,
    // so a peer that floods the client with forged announcements cannot flood its log.
    const auto admitted = unverified_refusals_->admit(sender);
    if (!admitted.write) co_return;
    std::string also;
    if (admitted.left_out > 0)
      also = " (" + std::to_string(admitted.left_out) + " more failed announcements from " + sender.to_base58() +
             " were not logged)";
    log->warn("Error authenticating message for compute operation: {}{}", verified.error().display(), also);
    co_return;
  }
  auto& [signer, schedule] = *verified;
  const auto& named = schedule.result_parties;
  // Only the dealer it names may announce a computation, only one that names this client as a
  // result party, and only with this client's own key when this client dealt it.
  std::string refusal;
  if (!(sender == schedule.dealer_party)) {
    refusal = "it comes from " + sender.to_base58() + ", not from the dealer it names";
  } else if (std::find(named.begin(), named.end(), party_id_) == named.end()) {
    refusal = "this client is not one of its result parties";
  } else if (schedule.dealer_party == party_id_ && !(signer == user_id_)) {
    refusal = "it is not signed by this client's user";
  }
  if (!refusal.empty()) {
    log->warn("Refused the announcement of computation {}: {}", cvm_runtime::uuid_text(schedule.compute_id), refusal);
    co_return;
  }
  const cvm_runtime::Uuid id = schedule.compute_id;
  // This client's own computations are bounded by its own operations, not here.
  if (auto bound = schedule.dealer_party == party_id_ ? std::string() : over_bound(schedule.dealer_party);
      !bound.empty()) {
    log_refusal(schedule.dealer_party, id, bound);
    co_return;
  }

  std::expected<void, ComputeError> started;
  auto factory = factory_for(schedule);
  if (!factory) {
    started = std::unexpected(ComputeError::make<"DealerInitialization">(std::move(factory.error())));
  } else {
    auto machine = (*factory)->build_compute_result();
    // The announcement is this call's own: its party lists go to the action rather than being copied.
    auto base = dealer::actions::ActionBase<actions::ComputeResult>::context_for(
        party_id_, std::move(schedule.compute_parties), transport_);
    if (!machine || !base) {
      started = std::unexpected(ComputeError::make<"ResultInitialization">());
    } else {
      const auto& compute_parties = base->parties;
      std::vector<basic_types::PartyId> parties;
      parties.reserve(compute_parties.size() + named.size() + 2);
      parties.insert(parties.end(), compute_parties.begin(), compute_parties.end());
      parties.insert(parties.end(), named.begin(), named.end());
      parties.push_back(schedule.dealer_party);
      parties.push_back(party_id_);
      cvm_runtime::registry::AdmittedParties admitted(std::move(parties));
      // The action, its watchdog and what they spawn run on another worker than the manager's,
      // where there is another: this one takes the next messages meanwhile.
      std::optional<runtime::Runtime::Home> away;
      if (auto* rt = runtime::Runtime::current(); rt && rt->threads() > 1) {
        auto* worker = &rt->next_context();
        if (worker == &rt->context_for_task()) worker = &rt->next_context();
        away.emplace(*rt, *worker);
      }
      auto spawned =
          registry_.spawn_action(id, std::move(admitted), [&](actask::TaskSender<actions::ComputeResult>& self) {
            return actions::ComputeResult(id, schedule.dealer_party, std::move(schedule.result_parties),
                                          {self, std::move(*base)}, storage_, std::move(*machine), schedule.prime,
                                          compute_events_, clock_, settings_.action_idle_limit);
          });
      if (!spawned) started = std::unexpected(ComputeError::make<"ResultInitialization">());
    }
  }
  const bool running = started.has_value();
  if (running) started_by_[schedule.dealer_party].insert(id);
  // The dealer hears of the start either way: a dealer may complete on these reports alone.
  auto reporting =
      cvm_runtime::errors::send_error_to_dealer(*transport_, std::move(started), id, schedule.dealer_party);
  co_await std::move(reporting);
  if (!running) co_return;
  // Never waits: a reader that lags must not stop the manager.
  auto pushed = compute_events_.try_send(ComputeScheduled{id});
  if (!pushed)
    log->error("Dropped the Scheduled event of computation {}: {}", cvm_runtime::uuid_text(id),
               pushed.error().display());
}

}  // namespace corvane_client::managers::result
