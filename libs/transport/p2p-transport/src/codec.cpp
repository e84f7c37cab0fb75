#include "p2p_transport/codec.hpp"

#include <fmt/format.h>

#include "basic_types/types/debug_text.hpp"
#include "serde/serde.hpp"

namespace p2p_transport::codec {

std::string bytes_debug(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

std::string TransportValueRequest::debug() const { return "TransportValueRequest(" + bytes_debug(payload) + ")"; }
std::string MessageAck::debug() const {
  return "MessageAck { error: " + cvm_runtime::services::transport::provider::optional_debug(error) + " }";
}
std::string DiscoverValueRequest::debug() const {
  return "DiscoverValueRequest(" + basic_types::debug_quoted(key) + ")";
}
std::string DiscoverValueResponse::debug() const { return "DiscoverValueResponse(" + bytes_debug(value) + ")"; }

Bytes encode_ack(const MessageAck& ack) {
  auto r = serde::fixed::encode(ack.error);
  return r ? std::move(*r) : Bytes{0};
}

p2p::Result<MessageAck> decode_ack(std::span<const std::uint8_t> body) {
  auto r = serde::fixed::decode<std::optional<TransportError>>(body);
  if (!r) return p2p::fail(p2p::ErrorKind::Other, "other error");
  return MessageAck{std::move(*r)};
}

std::optional<std::string> utf8_error(std::span<const std::uint8_t> v) {
  const std::size_t n = v.size();
  auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  auto invalid = [](std::size_t len, std::size_t at) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, at);
  };
  auto incomplete = [](std::size_t at) { return fmt::format("incomplete utf-8 byte sequence from index {}", at); };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t first = v[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    int width = first >= 0xC2 && first <= 0xDF   ? 2
                : first >= 0xE0 && first <= 0xEF ? 3
                : first >= 0xF0 && first <= 0xF4 ? 4
                                                 : 0;
    if (width == 0) return invalid(1, i);
    if (i + 1 >= n) return incomplete(i);
    const std::uint8_t second = v[i + 1];
    bool ok2 = false;
    if (width == 2) ok2 = cont(second);
    if (width == 3)
      ok2 = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) || (first >= 0xE1 && first <= 0xEC && cont(second)) ||
            (first == 0xED && second >= 0x80 && second <= 0x9F) || (first >= 0xEE && cont(second));
    if (width == 4)
      ok2 = (first == 0xF0 && second >= 0x90 && second <= 0xBF) || (first >= 0xF1 && first <= 0xF3 && cont(second)) ||
            (first == 0xF4 && second >= 0x80 && second <= 0x8F);
    if (!ok2) return invalid(1, i);
    for (int k = 2; k < width; ++k) {
      if (i + static_cast<std::size_t>(k) >= n) return incomplete(i);
      if (!cont(v[i + static_cast<std::size_t>(k)])) return invalid(static_cast<std::size_t>(k), i);
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

p2p::Result<DiscoverValueRequest> decode_discover_request(std::span<const std::uint8_t> body) {
  if (auto e = utf8_error(body)) return p2p::fail(p2p::ErrorKind::Other, "could not extract value: " + *e);
  return DiscoverValueRequest{std::string(body.begin(), body.end())};
}

p2p::request_response::Config transport_protocol() {
  return {"/transport-message/1", kTransportMaxRequest, kTransportMaxResponse};
}
p2p::request_response::Config discover_protocol() {
  return {"/discover-message/1", kDiscoverMaxRequest, kDiscoverMaxResponse};
}

}  // namespace p2p_transport::codec
