// The errors of storing a program (12 variants). Its cause, as a generic error, is the wrapped AuthenticationError of
// DealerAuthentication and nothing for every other variant.
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

#include <optional>

namespace cvm_runtime::actions::store_program::errors {

using namespace cvm_runtime::errors;

struct StoreProgramError : ErrorEnum<StoreProgramError, "StoreProgramError",
                                     Auth<"DealerAuthentication", "dealer authentication error: ">,        // 0
                                     Text<"DealerInitialization", "dealer initialization failed ">,        // 1
                                     Unit<"DealerScheduling", "scheduling on dealer failed">,              // 2
                                     Unit<"ComputeScheduling", "scheduling on compute failed">,            // 3
                                     Unit<"ComputeInitialization", "compute node initialization failed">,  // 4
                                     Msg<"DealerUnexpectedError", "dealer unexpected error: ">,            // 5
                                     Text<"ProgramValidationFailed", "program validation failed: ">,       // 6
                                     TextList<"InvalidProgram", "program is not valid: ">,                 // 7
                                     Msg<"RepositoryStore", "repository store failed: ">,                  // 8
                                     Text<"ComputeUnexpectedError", "unexpected error: ">,                 // 9
                                     Unit<"TimedOut", "timed out">,                                        // 10
                                     Unit<"DuplicateProgramMessage", "duplicate program message">> {       // 11
  std::optional<authentication_message::AuthenticationError> cause() const {
    if (const auto* a = get_if<"DealerAuthentication">()) return a->error;
    return std::nullopt;
  }
};

}  // namespace cvm_runtime::actions::store_program::errors
