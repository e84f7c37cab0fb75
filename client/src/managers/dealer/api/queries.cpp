#include "client/managers/dealer/api/queries.hpp"

#include <optional>

#include "client/managers/dealer/context.hpp"
#include "runtime/log.hpp"

namespace corvane_client::managers::dealer::api::queries {

void preprocessing_pool_status(const QueryContext& context, cvm_runtime::Uuid query_id,
                               cvm_runtime::managers::dealer::messages::PreprocessingPoolStatus status) {
  std::optional<actask::Reply<PoolStatusOutcome>> waiting;
  {
    std::lock_guard lock(context.pending_queries->mutex);
    auto& pending = context.pending_queries->pending;
    if (auto it = pending.find(query_id); it != pending.end()) {
      waiting.emplace(std::move(it->second));
      pending.erase(it);
    }
  }
  if (!waiting) {
    runtime::log::get("corvane_client::managers::dealer::api::queries")
        ->warn("Received build info response for unexpected action {}", cvm_runtime::uuid_text(query_id));
    return;
  }
  std::move(*waiting).send(PoolStatusOutcome(std::move(status)));
}

}  // namespace corvane_client::managers::dealer::api::queries
