// The error of the nodes' preprocessing role (5 variants): the failure side of a preprocessing
// action's result. The client only carries it inside preprocessing messages; it has no display
// text of its own meaning (the phrases are empty) and its debug form is the derived one.
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::managers::preprocessing::errors {

using namespace cvm_runtime::errors;

struct PreprocessingError : ErrorEnum<PreprocessingError, "PreprocessingError", Msg<"Initialization", "">,  // 0
                                      Msg<"StateMachine", "">,                                              // 1
                                      Msg<"Shutdown", "">,                                                  // 2
                                      Msg<"Unexpected", "">,                                                // 3
                                      Unit<"TimedOut", "">> {};                                             // 4

}  // namespace cvm_runtime::managers::preprocessing::errors
