// The errors of replacing the permissions of a stored set (13 variants).
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::update_permissions::errors {

using namespace cvm_runtime::errors;

struct UpdatePermissionsError : ErrorEnum<UpdatePermissionsError, "UpdatePermissionsError",
                                          Auth<"DealerAuthentication", "dealer authentication error: ">,         // 0
                                          Text<"DealerScheduling", "schedule dealer failed: ">,                  // 1
                                          Text<"DealerInitialization", "dealer initialization failed: ">,        // 2
                                          Unit<"ComputeScheduling", "schedule compute failed">,                  // 3
                                          Unit<"ComputeInitialization", "compute initialization failed">,        // 4
                                          Msg<"ComputeUnexpectedError", "compute unexpected error: ">,           // 5
                                          Msg<"DealerUnexpectedError", "dealer unexpected error: ">,             // 6
                                          Unit<"ParticleNotFound", "particle not found">,                        // 7
                                          Unit<"BlindingFactorsNotFound", "blinding factors not found">,         // 8
                                          Unit<"EmptySecrets", "secrets empty">,                                 // 9
                                          Unit<"Unauthorized", "User is not authorized to update permissions">,  // 10
                                          Msg<"RepositoryUpdate", "repository update failed: ">,                 // 11
                                          Unit<"TimedOut", "timed out">> {};                                     // 12

}  // namespace cvm_runtime::actions::update_permissions::errors
