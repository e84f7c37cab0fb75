// The records of the two request-response protocols and their message bodies.
//
// "/transport-message/1": the request is a message's payload, verbatim; the response is the
// receiver's acknowledgement, a `MessageAck` in the fixed-width little-endian form (presence byte
// of the error, then the error's variant index as four bytes and, for the two variants with a
// description, its presence byte, eight-byte length and UTF-8 bytes).
// "/discover-message/1": the request is a key's UTF-8 bytes, the response the value's bytes.
//
// The frames around the bodies (length prefix, read limits, refusal of empty messages) are the
// request-response layer's (p2p/request_response.hpp); the limits of each protocol are below.
// Everything here is a pure function of its input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/shared_bytes.hpp"
#include "cvm_runtime/services/transport/provider/transport_error.hpp"
#include "p2p/error.hpp"
#include "p2p/request_response.hpp"
#include "serde/frame.hpp"

namespace p2p_transport::codec {

using Bytes = std::vector<std::uint8_t>;
using TransportError = cvm_runtime::services::transport::provider::TransportError;

// The largest body read. Every message a peer sends us is one frame of the message codec (its tag
// byte and a body of at most 16 MiB, serde/frame.hpp): no valid request, acknowledgement or
// discovered value comes near that, so a larger one is refused from its length prefix alone, before
// any of it is held. A key is far smaller still.
inline constexpr std::uint64_t kMessageFrameLimit = serde::frame::size_limit + 1;
inline constexpr std::uint64_t kTransportMaxRequest = kMessageFrameLimit;
inline constexpr std::uint64_t kTransportMaxResponse = kMessageFrameLimit;
inline constexpr std::uint64_t kDiscoverMaxRequest = 1'000'000;
inline constexpr std::uint64_t kDiscoverMaxResponse = kMessageFrameLimit;

struct TransportValueRequest {
  // As received: a large one in the buffer it was read into (p2p::request_response::read_shared_frame).
  core::SharedBytes payload;
  std::string debug() const;
};

struct MessageAck {
  std::optional<TransportError> error;
  std::string debug() const;
  friend bool operator==(const MessageAck&, const MessageAck&) = default;
};

struct TransportValueResponse {
  MessageAck ack;
  std::string debug() const { return "TransportValueResponse(" + ack.debug() + ")"; }
  std::string display() const { return "TransportValueResponse: " + debug(); }
};

struct DiscoverValueRequest {
  std::string key;
  std::string debug() const;
};

struct DiscoverValueResponse {
  Bytes value;
  std::string debug() const;
};

// A byte sequence as a bracketed list of decimal values: "[1, 2]".
std::string bytes_debug(std::span<const std::uint8_t> bytes);

// The acknowledgement's body. Encoding cannot fail for the values the type holds.
Bytes encode_ack(const MessageAck& ack);
// Decodes the body; bytes after the acknowledgement are ignored. Any malformed body fails with
// kind Other and no message.
p2p::Result<MessageAck> decode_ack(std::span<const std::uint8_t> body);

// A key must be UTF-8: otherwise kind Other, "could not extract value: " + the UTF-8 error.
p2p::Result<DiscoverValueRequest> decode_discover_request(std::span<const std::uint8_t> body);

// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from
// index {i}" for the first fault, nothing for valid UTF-8.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

// The request-response settings of the two protocols (10 s per exchange).
p2p::request_response::Config transport_protocol();
p2p::request_response::Config discover_protocol();

}  // namespace p2p_transport::codec
