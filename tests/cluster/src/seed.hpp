// Test support: a stored item put on every node directly, as a completed store would leave it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "node.hpp"

namespace test_cluster {

// Each integer is masked with a fresh blinding factor whose shares the nodes hold, exactly as the
// nodes keep a stored secret. Runs on the worker (the nodes' records are the worker's).
std::expected<void, std::string> seed_item(SharedState& shared, const Uuid& store,
                                           const cvm_runtime::permissions::Permissions& permissions,
                                           const std::map<std::string, std::int64_t>& integers, bool unsigned_values);

}  // namespace test_cluster
