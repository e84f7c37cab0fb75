// The message frame: one encoding-tag byte (0 = compact body; no other tag is defined) followed by
// the value in the compact encoding.
//
// Encoding counts the body against a 16 MiB limit before writing it; a body of exactly
// 16,777,216 bytes is written, one byte more fails with "the size limit has been reached" and
// produces nothing. Decoding applies no limit beyond the input and ignores trailing bytes.
// Every frame encoded (on success) and every frame offered for decoding (whatever the outcome) is
// reported to the process-wide size observer, which the runtime points at its size histogram.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serde/serde.hpp"

namespace serde::frame {

inline constexpr std::uint8_t compact_tag = 0;
inline constexpr std::size_t size_limit = 16 * 1024 * 1024;

// Wraps the cause of a failed encode: display "encoding: " + cause.
struct EncodeError {
  Error cause;
  std::string display() const { return "encoding: " + cause.display(); }
  std::string debug() const { return "EncodeError(" + cause.debug() + ")"; }
  friend bool operator==(const EncodeError&, const EncodeError&) = default;
};

// Wraps the cause of a failed decode: display "decoding: " + cause.
struct DecodeError {
  Error cause;
  std::string display() const { return "decoding: " + cause.display(); }
  std::string debug() const { return "DecodeError(" + cause.debug() + ")"; }
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Receives ("outgoing" | "incoming", frame length including the tag byte).
using SizeObserver = void (*)(std::string_view operation, std::size_t size);

namespace detail {
inline std::atomic<SizeObserver>& observer() {
  static std::atomic<SizeObserver> o{nullptr};
  return o;
}
inline void observe(std::string_view operation, std::size_t size) {
  if (SizeObserver o = observer().load(std::memory_order_acquire)) o(operation, size);
}
}  // namespace detail

// Installs the size observer for the whole process (nullptr removes it).
inline void set_size_observer(SizeObserver o) { detail::observer().store(o, std::memory_order_release); }

template <class T>
std::expected<std::vector<std::uint8_t>, EncodeError> encode(const T& value) {
  std::vector<std::uint8_t> out{compact_tag};
  if (auto r = encode_append<Compact>(value, out, size_limit); !r) return std::unexpected(EncodeError{r.error()});
  detail::observe("outgoing", out.size());
  return out;
}

template <class T>
std::expected<T, DecodeError> decode(std::span<const std::uint8_t> frame) {
  detail::observe("incoming", frame.size());
  if (frame.empty()) return std::unexpected(DecodeError{Error::custom("empty input")});
  if (frame[0] != compact_tag) {
    return std::unexpected(DecodeError{Error::custom("unknown encoding: " + std::to_string(frame[0]))});
  }
  auto value = serde::decode<Compact, T>(frame.subspan(1));
  if (!value) return std::unexpected(DecodeError{value.error()});
  return std::move(*value);
}

}  // namespace serde::frame
