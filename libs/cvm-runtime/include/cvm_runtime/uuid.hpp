// Identifiers of actions, clusters and stored sets: RFC 4122 UUIDs.
//
// On the wire a UUID is a byte string of exactly 16 bytes in the order of its text form (compact:
// the length byte 16 then the bytes; fixed-width: the length as eight bytes then the bytes); a
// count other than 16 fails decoding. Texts are the 36-character hyphenated lower-case form.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <string>

namespace cvm_runtime {

using Uuid = boost::uuids::uuid;

inline std::string uuid_text(const Uuid& id) { return boost::uuids::to_string(id); }

}  // namespace cvm_runtime
