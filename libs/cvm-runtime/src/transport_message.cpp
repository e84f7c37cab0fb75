/*
 * Gives the transport envelope its debug text and its codec specializations, which pass the work
 * to serde::frame.
 */
#include "cvm_runtime/messages/transport_message.hpp"

#include <string>

#include "serde/frame.hpp"

namespace cvm_runtime::messages {

std::string TransportMessage::debug() const {
  return visit(*this, [](const auto& v) -> std::string {
    // Some alternatives hold their message behind a pointer-like wrapper and others hold it
    // directly; the probe picks the access that compiles.
    if constexpr (requires { v.message->debug(); }) {
      return std::string(v.name) + "(" + v.message->debug() + ")";
    } else {
      return std::string(v.name) + "(" + v.message.debug() + ")";
    }
  });
}

}  // namespace cvm_runtime::messages

namespace cvm_runtime::codec {

// As the generic codec functions (codec.hpp), for the envelope.
template <>
std::expected<std::vector<std::uint8_t>, EncodeError> encode<messages::TransportMessage>(
    const messages::TransportMessage& value) {
  // Has to come before the encoding, or the first frame of the process would go unmeasured.
  install_size_observer();
  return serde::frame::encode(value);
}

template <>
std::expected<messages::TransportMessage, DecodeError> decode<messages::TransportMessage>(
    std::span<const std::uint8_t> frame) {
  install_size_observer();
  return serde::frame::decode<messages::TransportMessage>(frame);
}

}  // namespace cvm_runtime::codec
