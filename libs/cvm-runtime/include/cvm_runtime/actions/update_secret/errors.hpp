// The errors of updating secrets (20 variants; indexes 0 to 14 as in StoreSecretError).
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::update_secret::errors {

using namespace cvm_runtime::errors;

struct UpdateSecretError
    : ErrorEnum<UpdateSecretError, "UpdateSecretError",
                Auth<"DealerAuthentication", "dealer authentication error: ">,                 // 0
                Encoding<"SecretsEncoding", "secrets encoding failed", false>,                 // 1
                Text<"DealerScheduling", "schedule dealer failed: ">,                          // 2
                Text<"DealerInitialization", "dealer initialization failed: ">,                // 3
                Unit<"DealerUnexpectedFinish", "dealer unexpected finish">,                    // 4
                Msg<"DealerUnexpectedError", "dealer unexpected error: ">,                     // 5
                Unit<"ComputeScheduling", "schedule compute failed">,                          // 6
                Unit<"ComputeInitialization", "compute initialization failed">,                // 7
                Unit<"ComputeUnexpectedFinish", "compute unexpected finish">,                  // 8
                Msg<"ComputeUnexpectedError", "compute unexpected error: ">,                   // 9
                Unit<"ParticleNotFound", "particle not found">,                                // 10
                Unit<"BlindingFactorsNotFound", "blinding factors not found">,                 // 11
                Msg<"BlindingFactorAssignment", "blinding factor assignment failed: ">,        // 12
                Unit<"ProgramNotFound", "program not found">,                                  // 13
                Msg<"SecretSharingInitialization", "secret sharing initialization failed: ">,  // 14
                Unit<"EmptySecrets", "secrets empty">,                                         // 15
                Unit<"Unauthorized", "User is not authorized to update secrets">,              // 16
                Unit<"TimedOut", "timed out">,                                                 // 17
                Text<"PaymentVerification", "payment verification failed: ">,                  // 18
                Transport<"Transport">> {};                                                    // 19

}  // namespace cvm_runtime::actions::update_secret::errors
