// The simulated computation's view of a program interpreter: given a stored program and the
// plaintext inputs by name, the plaintext outputs by name, or an error text. The cluster calls only
// this; an interpreter plugs in with `set_evaluator`.
//
// Thread: `evaluate` runs on the cluster's worker thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "basic_types/types/representations.hpp"
#include "compiler_backend/models/mir/program.hpp"

namespace test_cluster {

using Values = std::map<std::string, basic_types::PublicValue>;
using Evaluator =
    std::function<std::expected<Values, std::string>(const compiler_backend::models::mir::ProgramMIR&, const Values&)>;

// The text every computation fails with while no interpreter is set.
inline constexpr std::string_view kNoInterpreter = "the simulated computation has no interpreter";

}  // namespace test_cluster
