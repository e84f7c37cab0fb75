// The bounds of the result side: how many compute-result actions may run at once, per announcing
// peer and in all, and how long one may go without progress before it ends as timed out. An
// announcement past a bound starts nothing; the refusals of one peer are logged at WARN at most once
// per `refusal_log_interval`.
#pragma once

#include <chrono>
#include <cstddef>

namespace corvane_client::managers::result {

struct ResultSettings {
  std::size_t max_actions_per_peer = 32;
  std::size_t max_actions = 512;
  std::chrono::steady_clock::duration action_idle_limit = std::chrono::seconds(120);
  std::chrono::steady_clock::duration refusal_log_interval = std::chrono::minutes(1);
};

}  // namespace corvane_client::managers::result
