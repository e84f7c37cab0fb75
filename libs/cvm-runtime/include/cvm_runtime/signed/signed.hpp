// A value that a node of the cluster signed: the signature and the exact bytes that were signed
// (a complete codec frame of the value), carried through the client unchanged.
//
// The client neither makes nor checks these signatures; it decodes a copy of the payload to read
// it and forwards both byte strings as received, so the nodes get back exactly what they signed.
// Wire: `signature` then `payload`, each a byte string (compact: variable-length count; fixed-width:
// eight-byte count). The debug form shows only the lengths.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "cvm_runtime/codec/codec.hpp"

namespace cvm_runtime::signed_value {

template <class T>
struct Signed {
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> payload;

  // Decodes `payload` as a codec frame of T; the signature is not looked at.
  std::expected<T, codec::DecodeError> decode_payload() const { return codec::decode<T>(payload); }

  template <class Ar>
  void fields(Ar& ar) {
    ar(signature, payload);
  }
  friend bool operator==(const Signed&, const Signed&) = default;
  std::string debug() const {
    return "Signed { signature: <" + std::to_string(signature.size()) + " bytes>, payload: <" +
           std::to_string(payload.size()) + " bytes> }";
  }
};

}  // namespace cvm_runtime::signed_value
