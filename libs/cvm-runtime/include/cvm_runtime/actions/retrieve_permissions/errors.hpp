// The errors of reading the permissions of a stored set (15 variants).
//
// Wire index = position in the list below; the display phrases are the system's fixed texts, each
// followed directly by the payload's text where the variant has one (see errors/error_enum.hpp for
// the payload kinds, the debug forms and the wire form).
#pragma once

#include "cvm_runtime/errors/error_enum.hpp"

namespace cvm_runtime::actions::retrieve_permissions::errors {

using namespace cvm_runtime::errors;

struct RetrievePermissionsError
    : ErrorEnum<RetrievePermissionsError, "RetrievePermissionsError",
                Auth<"DealerAuthentication", "dealer authentication error: ">,                 // 0
                Text<"DealerScheduling", "schedule dealer failed: ">,                          // 1
                Text<"DealerInitialization", "dealer initialization failed ">,                 // 2
                Unit<"DealerUnexpectedFinish", "dealer unexpected finish">,                    // 3
                Msg<"DealerUnexpectedError", "dealer unexpected error: ">,                     // 4
                Unit<"ComputeInitialization", "compute initialization failed">,                // 5
                Unit<"ComputeScheduling", "schedule compute failed">,                          // 6
                Unit<"ParticleNotFound", "particle not found">,                                // 7
                Unit<"BlindingFactorsNotFound", "blinding Factors not found">,                 // 8
                Unit<"SecretNotStored", "secret has not been stored">,                         // 9
                Unit<"ComputeUnexpectedFinish", "compute unexpected finish">,                  // 10
                Msg<"ComputeUnexpectedError", "compute unexpected error: ">,                   // 11
                Msg<"SecretSharingInitialization", "secret sharing initialization failed: ">,  // 12
                Unit<"Unauthorized", "user is not authorized">,                                // 13
                Unit<"TimedOut", "timed out">> {};                                             // 14

}  // namespace cvm_runtime::actions::retrieve_permissions::errors
