// The dealer's queries to a cluster besides operations: their shared error, and the handling of a
// node's answer to a preprocessing-pool query.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/uuid.hpp"

namespace corvane_client::managers::dealer {
struct QueryContext;
}

namespace corvane_client::managers::dealer::api::queries {

// The failure of a dealer query; displays "query failed: " followed by its text.
struct QueryError {
  std::string text;
  std::string display() const { return "query failed: " + text; }
  std::string debug() const { return "QueryError(" + text + ")"; }
  friend bool operator==(const QueryError&, const QueryError&) = default;
};

using PoolStatusOutcome = std::expected<cvm_runtime::managers::dealer::messages::PreprocessingPoolStatus, QueryError>;

// Hands `status` to the query waiting under `query_id`, or logs WARN "Received build info response
// for unexpected action <id>" when none waits. Never fails and never waits.
void preprocessing_pool_status(const QueryContext& context, cvm_runtime::Uuid query_id,
                               cvm_runtime::managers::dealer::messages::PreprocessingPoolStatus status);

}  // namespace corvane_client::managers::dealer::api::queries
