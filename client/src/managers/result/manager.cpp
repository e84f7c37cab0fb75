#include "client/managers/result/manager.hpp"

#include <algorithm>

#include "actask/util.hpp"
#include "client/managers/dealer/directory.hpp"
#include "client/managers/dealer/trace.hpp"
#include "client/managers/result/events.hpp"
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
  std::expected<void, ComputeError> started;
  auto factory = cvm_sm::factory::factory_for(schedule.prime);
  if (!factory) {
    started = std::unexpected(ComputeError::make<"DealerInitialization">(std::string("not a safe prime")));
  } else if (auto initialized = factory->initialize(party_id_, schedule.polynomial_degree, schedule.compute_parties);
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
                                          std::move(*machine), schedule.prime, compute_events_, clock_);
          });
      if (!spawned) started = std::unexpected(ComputeError::make<"ResultInitialization">());
    }
  }
  if (!started) {
    auto reporting =
        cvm_runtime::errors::send_error_to_dealer(*transport_, std::move(started), id, schedule.dealer_party);
    co_await std::move(reporting);
    co_return;
  }
  auto pushing = push_event(compute_events_, ComputeScheduled{id});
  auto pushed = co_await std::move(pushing);
  if (!pushed)
    log->error("Dropped the Scheduled event of computation {}: {}", cvm_runtime::uuid_text(id), pushed.error());
}

}  // namespace corvane_client::managers::result
