// A computation's recovered outputs as the user's plain values: integers signed around zero
// (residues above half the prime are negative), unsigned integers and booleans as they stand,
// blobs unpacked, arrays and tuples element by element. Secret kinds stay secret kinds (wiped
// storage). Fails with the first element that does not decode for the prime.
#pragma once

#include <expected>
#include <map>
#include <string>

#include "client/compute_event.hpp"
#include "math/modular/encoding.hpp"
#include "variables/outputs/recovered_output.hpp"

namespace corvane_client::managers::result {

std::expected<ComputeOutputs, std::string> user_outputs(const std::map<std::string, variables::OutputValue>& outputs,
                                                        math::EncodedModulo prime);

}  // namespace corvane_client::managers::result
