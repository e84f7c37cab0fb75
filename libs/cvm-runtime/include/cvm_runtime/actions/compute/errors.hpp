// The errors of a computation, on the dealer side and the result side alike (23 variants). Unlike the secret
// operations, SecretsEncoding shows the wrapped encoding error.
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::compute::errors {

using namespace cvm_runtime::errors;

struct ComputeError
    : ErrorEnum<ComputeError, "ComputeError", Auth<"DealerAuthentication", "dealer authentication error: ">,  // 0
                Auth<"ResultNodeAuthentication", "result node authentication error: ">,                       // 1
                Encoding<"SecretsEncoding", "secrets encoding failed: ", true>,                               // 2
                Text<"DealerScheduling", "schedule dealer failed: ">,                                         // 3
                Text<"DealerInitialization", "dealer initialization failed ">,                                // 4
                Unit<"DealerUnexpectedFinish", "dealer unexpected finish">,                                   // 5
                Msg<"DealerUnexpectedError", "dealer unexpected error: ">,                                    // 6
                Unit<"ComputeScheduling", "schedule compute failed">,                                         // 7
                Unit<"ProgramNotFound", "program not found">,                                                 // 8
                Unit<"SecretsNotStored", "secrets have not been stored">,                                     // 9
                Unit<"ComputeInitialization", "compute initialization failed">,                               // 10
                Unit<"ParticlesNotStored", "particles have not been stored">,                                 // 11
                Unit<"BlindingFactorsNotStored", "blinding Factors have not been stored">,                    // 12
                Unit<"ComputeUnexpectedFinish", "compute unexpected finish">,                                 // 13
                Msg<"ComputeUnexpectedError", "compute unexpected error: ">,                                  // 14
                Unit<"ResultScheduling", "schedule result failed">,                                           // 15
                Unit<"ResultInitialization", "result initialization failed">,                                 // 16
                Unit<"ResultUnexpectedFinish", "result unexpected finish">,                                   // 17
                Msg<"ResultUnexpectedError", "result unexpected error: ">,                                    // 18
                Msg<"SecretSharingInitialization", "secret sharer initialization: ">,                         // 19
                Unit<"Unauthorized", "User is not authorized">,                                               // 20
                Unit<"TimedOut", "timed out">,                                                                // 21
                Text<"PaymentVerification", "payment verification failed: ">> {};                             // 22

}  // namespace cvm_runtime::actions::compute::errors
