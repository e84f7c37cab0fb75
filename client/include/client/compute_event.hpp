// What the result side of a computation tells the client: a computation was scheduled on it, and
// later its outcome: its outputs, or the `ComputeError` with which its result side ended (refused
// shares, a time-out, a failure reported by a party). The values of the client's compute-event
// channel (tag order fixed).
#pragma once

#include <expected>
#include <map>
#include <string>
#include <variant>

#include "basic_types/types/user_values.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/uuid.hpp"
#include "runtime/mpsc.hpp"

namespace corvane_client {

// A computation's outputs, by output name.
using ComputeOutputs = std::map<std::string, basic_types::UserValue>;

struct ComputeScheduled {
  cvm_runtime::Uuid compute_id{};
};
struct ComputeFinished {
  cvm_runtime::Uuid compute_id{};
  std::expected<ComputeOutputs, cvm_runtime::actions::compute::errors::ComputeError> outputs;
};
using ComputeEvent = std::variant<ComputeScheduled, ComputeFinished>;  // 0 Scheduled, 1 Finished

// The outputs a result party keeps in its result storage.
struct ComputedResult {
  ComputeOutputs outputs;
};

inline constexpr std::size_t kComputeEventCapacity = 4000;
using ComputeEventSender = runtime::mpsc::Sender<ComputeEvent>;
using ComputeEventReceiver = runtime::mpsc::Receiver<ComputeEvent>;

}  // namespace corvane_client
