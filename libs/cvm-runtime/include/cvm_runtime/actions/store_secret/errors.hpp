// The errors of storing secrets: what a node reports inside the store operation's action result, and what the client
// raises for its own failed steps (18 variants).
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::store_secret::errors {

using namespace cvm_runtime::errors;

struct StoreSecretError : ErrorEnum<StoreSecretError, "StoreSecretError",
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
                                    Unit<"EmptySecrets", "no secrets provided">,                                   // 15
                                    Unit<"TimedOut", "timed out">,                                                 // 16
                                    Text<"PaymentVerification", "payment verification failed: ">> {};              // 17

}  // namespace cvm_runtime::actions::store_secret::errors
