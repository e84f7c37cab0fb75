// The errors of deleting a stored set of secrets (12 variants).
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::delete_secrets::errors {

using namespace cvm_runtime::errors;

struct DeleteSecretsError : ErrorEnum<DeleteSecretsError, "DeleteSecretsError",
                                      Auth<"DealerAuthentication", "dealer authentication error: ">,            // 0
                                      Text<"DealerInitialization", "dealer initialization failed ">,            // 1
                                      Unit<"DealerScheduling", "scheduling on dealer failed">,                  // 2
                                      Text<"ComputeScheduling", "scheduling on compute failed ">,               // 3
                                      Unit<"ComputeInitialization", "compute node initialization failed">,      // 4
                                      Msg<"DealerUnexpectedError", "dealer unexpected error: ">,                // 5
                                      Unit<"ParticleNotFound", "particle not found">,                           // 6
                                      Unit<"BlindingFactorsNotFound", "blinding factors not found">,            // 7
                                      Msg<"RepositoryDelete", "repository delete failed: ">,                    // 8
                                      Msg<"ComputeUnexpected", "compute nodes unexpected: ">,                   // 9
                                      Unit<"Unauthorized", "the user is not authorized to delete the secret">,  // 10
                                      Unit<"TimedOut", "timed out">> {};                                        // 11

}  // namespace cvm_runtime::actions::delete_secrets::errors
