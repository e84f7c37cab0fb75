// Sample values shared by the message tests: a fixed action identifier and payloads that hold a
// recognisable secret value, so a test can check that no text form shows it.
#pragma once

#include <boost/uuid/string_generator.hpp>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "serde/serde.hpp"

namespace cvm_runtime_test {

using namespace cvm_runtime;

inline const Uuid id = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
inline const std::string id_text = "00112233-4455-6677-8899-aabbccddeeff";
inline const std::string id_hex =
    "10"
    "00112233445566778899aabbccddeeff";

// The secret every sample carries, and the texts that would betray it.
inline const std::vector<std::uint8_t> secret_bytes{0xef, 0xbe, 0xad, 0xde, 0x13, 0x57, 0x9b, 0xdf};
inline const std::vector<std::string> secret_texts{"efbeadde",   "EFBEADDE", "deadbeef", "16093388393116237551",
                                                   "3735928559", "239, 190", "[239"};

inline math::EncodedModularNumber secret_number() {
  return math::EncodedModularNumber(std::span<const std::uint8_t>(secret_bytes), math::EncodedModulo::U64SafePrime);
}

inline std::string hex(const std::vector<std::uint8_t>& b) { return core::to_hex(b); }

template <class T>
std::string compact_hex(const T& v) {
  auto bytes = serde::compact::encode(v);
  return bytes ? hex(*bytes) : "<encoding failed: " + bytes.error().display() + ">";
}

}  // namespace cvm_runtime_test
