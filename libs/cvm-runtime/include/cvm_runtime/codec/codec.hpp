// The message codec: every message between the client and the nodes is one codec frame, the tag
// byte 0 followed by the value in the compact encoding (platform/serde's frame).
//
//   encode(value)  counts the body against 16 MiB first (a body of exactly 16,777,216 bytes
//                  passes; one byte more fails with "encoding: the size limit has been reached"
//                  and nothing is written or observed), then writes it.
//   decode(bytes)  "decoding: empty input", "decoding: unknown encoding: <tag>", or the body's
//                  failure; trailing bytes are ignored; no limit beyond the input.
//
// Every successful encode observes the frame length under "outgoing", every decode (whatever its
// outcome, empty input included) under "incoming", in the histogram "codec_message_size_bytes".
// Stateless and callable from any thread; the histogram is created once, at the first
// observation in the process.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "serde/frame.hpp"

namespace cvm_runtime::codec {

using EncodeError = serde::frame::EncodeError;
using DecodeError = serde::frame::DecodeError;

inline constexpr std::size_t size_limit = serde::frame::size_limit;

// Creates the size histogram; the first observation in the process runs it, once.
void register_metrics();
// Observes `size` under the `operation` label ("outgoing" or "incoming"); a size above
// 4,294,967,295 is not observed.
void record_message_size(std::string_view operation, std::size_t size);
// Points the frame codec's size observer at the histogram (idempotent, thread-safe).
void install_size_observer();

inline serde::Error empty_input_error() { return serde::Error::custom("empty input"); }

template <class T>
std::expected<std::vector<std::uint8_t>, EncodeError> encode(const T& value) {
  install_size_observer();
  return serde::frame::encode(value);
}

template <class T>
std::expected<T, DecodeError> decode(std::span<const std::uint8_t> frame) {
  install_size_observer();
  return serde::frame::decode<T>(frame);
}

}  // namespace cvm_runtime::codec
