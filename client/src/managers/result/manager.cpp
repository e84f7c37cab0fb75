#include "client/managers/result/manager.hpp"

#include <algorithm>

#include "actask/util.hpp"
#include "client/managers/dealer/directory.hpp"
#include "client/managers/dealer/trace.hpp"
#include "cvm_runtime/errors/send_error_to_dealer.hpp"
#include "cvm_sm/factory/factory.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::result {

namespace {
constexpr const char* kManager = "corvane_client::managers::result::manager";
constexpr const char* kResult = "corvane_client::managers::result::handlers::result";
constexpr const char* kSchedule = "corvane_client::managers::result::handlers::schedule_compute_result";
namespace rm = cvm_runtime::managers::result::messages;
using cvm_runtime::actions::compute::errors::ComputeError;
}  // namespace

std::string ResultManager::debug() const { return "ResultManager<" + actask::util::fmt_task_name(*this) + ">"; }

boost::asio::awaitable<ResultManager::Result> ResultManager::start() {
  runtime::log::get(kManager)->info("Starting result manager");
  co_return Result{};
}

boost::asio::awaitable<ResultManager::Result> ResultManager::handle(
    basic_types::PartyMessage<rm::ResultManagerMessage> message) {
  auto log = runtime::log::get(kResult);
  auto span = log->should_log(spdlog::level::info) ? runtime::Span::make("handle_result", kResult, {{"self", debug()}})
                                                   : runtime::Span();
  auto entered = span.enter();
  if (auto* announcement = message.message.get_if<"ScheduleComputeResult">()) {
    auto scheduling = schedule_compute_result(std::move(message.party), std::move(announcement->message));
    co_await std::move(scheduling);
    co_return Result{};
  }
  auto& op = *message.message.get_if<"Compute">();
  const cvm_runtime::Uuid id = op.action_id;
  auto inner = dealer::action_span("result.action.compute", kResult, id, "store_id");
  auto inner_entered = inner.enter();
  dealer::DeliveryResult delivered;
  if (auto* shares = op.message.get_if<"StateMachine">()) {
    auto forwarding =
        dealer::forward_to_action(registry_, id,
                                  basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage>{
                                      std::move(message.party), std::move(shares->message)});
    delivered = co_await std::move(forwarding);
  } else {
    auto forwarding = dealer::forward_to_action(
        registry_, id,
        basic_types::PartyMessage<actions::ComputeResult::ActionResult>{
            std::move(message.party), std::move(op.message.get_if<"ActionResult">()->message)});
    delivered = co_await std::move(forwarding);
  }
  if (!delivered) log->error("Failed to handle message: {}", delivered.error().display());
  co_return Result{};
}

std::string ResultManager::over_bound(const basic_types::PartyId& dealer) {
  for (auto it = started_by_.begin(); it != started_by_.end();) {
    std::erase_if(it->second, [&](const cvm_runtime::Uuid& id) { return !registry_.contains(id); });
    it = it->second.empty() ? started_by_.erase(it) : std::next(it);
  }
  const auto mine = started_by_.find(dealer);
  const std::size_t running = mine == started_by_.end() ? 0 : mine->second.size();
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
  runtime::log::get(kSchedule)->warn("Refused the announcement of computation {} from {}: {}{}",
                                     cvm_runtime::uuid_text(id), dealer.to_base58(), why, also);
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
  runtime::log::get(kSchedule)->warn(
      "No known cluster has the compute parties of computation {}: its output shares are reconstructed "
      "from every party's share, without checking that they agree",
      cvm_runtime::uuid_text(schedule.compute_id));
  return schedule.compute_parties.empty() ? 0 : schedule.compute_parties.size() - 1;
}

boost::asio::awaitable<void> ResultManager::schedule_compute_result(
    basic_types::PartyId sender,
    cvm_runtime::authentication_message::AuthenticationMessage<rm::ScheduleComputeResult> announcement) {
  auto log = runtime::log::get(kSchedule);
  auto span = log->should_log(spdlog::level::info)
                  ? runtime::Span::make("runtime.handle.schedule_compute_result", kSchedule, {{"self", debug()}})
                  : runtime::Span();
  auto entered = span.enter();
  auto verified = std::move(announcement).verify();
  if (!verified) {
    log->warn("Error authenticating message for compute operation: {}", verified.error().display());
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
  auto factory = cvm_sm::factory::factory_for(schedule.prime);
  if (!factory) {
    started = std::unexpected(ComputeError::make<"DealerInitialization">(std::string("not a safe prime")));
  } else if (auto initialized = factory->initialize(party_id_, degree_for(schedule), schedule.compute_parties);
             !initialized) {
    started = std::unexpected(ComputeError::make<"DealerInitialization">(initialized.error().display()));
  } else {
    auto machine = factory->build_compute_result();
    auto base = dealer::actions::ActionBase<actions::ComputeResult>::context_for(party_id_, schedule.compute_parties,
                                                                                 transport_);
    if (!machine || !base) {
      started = std::unexpected(ComputeError::make<"ResultInitialization">());
    } else {
      std::unordered_set<basic_types::PartyId> admitted(schedule.compute_parties.begin(),
                                                        schedule.compute_parties.end());
      admitted.insert(named.begin(), named.end());
      admitted.insert(schedule.dealer_party);
      admitted.insert(party_id_);
      auto spawned =
          registry_.spawn_action(id, std::move(admitted), [&](actask::TaskSender<actions::ComputeResult>& self) {
            return actions::ComputeResult(id, schedule.dealer_party, named, {self, std::move(*base)}, storage_,
                                          std::move(*machine), schedule.prime, compute_events_, clock_,
                                          settings_.action_idle_limit);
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
