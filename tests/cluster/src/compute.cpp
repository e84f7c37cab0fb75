// Computations. The checks of a compute request made here: the cluster, the stored inputs and the
// user's compute permission on each. The simulated evaluation is meant to go through the
// `Evaluator` interface; it is not wired yet, so every computation that passes the checks fails
// with "compute unexpected error: " + kNoInterpreter.
#include "node.hpp"
#include "requests.hpp"
#include "test_cluster/evaluator.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {

namespace dm = cvm_runtime::managers::dealer::messages;

Task<void> Node::on_compute(PeerId peer, msgs::ComputeManagerMessage& message) {
  auto* m = message.get_if<"ScheduleCompute">();
  if (!m) co_return;  // the dealer's particles and results of a computation we did not schedule
  auto verified = verify_as<ComputeRequestHead>(std::move(m->message));
  if (!verified) co_return shared->log->warn("node {}: compute request not verified", index_);
  auto& [user, body] = *verified;
  using Err = cvm_runtime::actions::compute::errors::ComputeError;
  auto fail = [&](Err e) {
    return answer(peer, msgs::TransportMessage::from_dealer(dm::DealerManagerMessage::make<"Compute">(
                            body.action_id, dm::ComputeDealerMessage::from(
                                                dm::ComputeActionResult::err(body.action_id, std::move(e))))));
  };
  if (body.cluster_id != shared->cluster_id) co_return co_await fail(Err::make<"ComputeScheduling">());
  for (const auto& store_id : body.store_ids) {
    auto item = records.items.find(store_id);
    if (item == records.items.end()) co_return co_await fail(Err::make<"SecretsNotStored">());
    if (!item->second.permissions.compute.contains(user)) co_return co_await fail(Err::make<"Unauthorized">());
  }
  co_await fail(Err::make<"ComputeUnexpectedError">(std::string(kNoInterpreter)));
}

}  // namespace test_cluster
