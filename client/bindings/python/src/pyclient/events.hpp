// `ComputeScheduledEvent`, `ComputeFinishedEvent` and `FinalResult`: what
// `CorvaneClient.next_compute_event` yields. No constructors; read-only; every getter copies.
//
// A final result keeps each output's kind: signed integers read as Python ints of either sign,
// unsigned ones as non-negative ints, booleans as bools, arrays as lists and tuples as tuples
// (nested as the value is). A secret blob is no result value: the event that carries one fails.
#pragma once

#include <expected>

#include "client/compute_event.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "python/error.hpp"

namespace py_corvane_client::pyclient {

struct FinishedEvent {
  cvm_runtime::Uuid compute_id{};
  corvane_client::ComputeOutputs outputs;
};

struct ComputeScheduledEventClass {
  using Value = cvm_runtime::Uuid;
  static python::Result<python::Object> build_type();
};

struct ComputeFinishedEventClass {
  using Value = FinishedEvent;
  static python::Result<python::Object> build_type();
};

struct FinalResultClass {
  using Value = corvane_client::ComputeOutputs;
  static python::Result<python::Object> build_type();
};

using ComputeOutcome =
    std::expected<corvane_client::ComputeOutputs, cvm_runtime::actions::compute::errors::ComputeError>;

// The one place that reads the outcome of a finished computation out of its event.
ComputeOutcome outcome_of(corvane_client::ComputeFinished&& finished);

// Checks that every output of a finished computation has a Python form; the error names the
// computation. Needs no interpreter lock.
std::expected<void, python::Error> check_outputs(const cvm_runtime::Uuid& id,
                                                 const corvane_client::ComputeOutputs& outputs);

// The Python object of one event (interpreter lock held; outputs already checked).
python::Result<python::Object> scheduled_to_py(const cvm_runtime::Uuid& id);
python::Result<python::Object> finished_to_py(FinishedEvent event);

// One output value as a Python object (interpreter lock held); for tests as well.
python::Result<python::Object> output_to_py(const basic_types::UserValue& v);

}  // namespace py_corvane_client::pyclient
