// The wire bytes (compact form) of one value, held to tell whether other values have the same
// bytes. `matches` walks the other value's encoding and checks each piece against the held bytes
// as the encoder makes it: the other value is never encoded whole and nothing is hashed. The held
// bytes are wiped when they are released (the values held are particles and shares).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "core/wiping_allocator.hpp"
#include "serde/serde.hpp"

namespace cvm_sm {

class HeldEncoding {
 public:
  // The bytes of `value`, or none when it does not encode.
  template <class T>
  static std::optional<HeldEncoding> of(const T& value) {
    serde::CountingSink counter;
    serde::Writer<serde::Compact, serde::CountingSink> count(counter);
    count.write(value);
    if (count.error()) return std::nullopt;
    HeldEncoding held;
    held.bytes_.resize(counter.size());
    HoldSink sink{held.bytes_};
    serde::Writer<serde::Compact, HoldSink> w(sink);
    w.write(value);
    if (w.error() || !sink.filled()) return std::nullopt;
    return held;
  }

  // True when `value` encodes to exactly the held bytes; a value that does not encode never does.
  // Every byte made is compared, whatever the content (only the lengths end it early).
  template <class T>
  bool matches(const T& value) const {
    MatchSink sink{bytes_};
    serde::Writer<serde::Compact, MatchSink> w(sink);
    w.write(value);
    return !w.error() && sink.matched();
  }

  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  // Writes into the bytes made to the counted size (the held bytes never grow).
  struct HoldSink {
    core::WipedBytes& out;
    std::size_t at = 0;
    bool longer = false;
    void append(const std::uint8_t* data, std::size_t n) {
      if (longer || n > out.size() - at) {
        longer = true;
        return;
      }
      if (n > 0) std::memcpy(out.data() + at, data, n);
      at += n;
    }
    bool filled() const { return !longer && at == out.size(); }
  };

  struct MatchSink {
    const core::WipedBytes& held;
    std::size_t at = 0;
    bool longer = false;
    std::uint8_t diff = 0;

    void append(const std::uint8_t* data, std::size_t n) {
      if (longer || n > held.size() - at) {
        longer = true;
        return;
      }
      const std::uint8_t* h = held.data() + at;
      for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::uint8_t>(h[i] ^ data[i]);
      at += n;
    }
    bool matched() const { return !longer && at == held.size() && diff == 0; }
  };

  HeldEncoding() = default;

  core::WipedBytes bytes_;
};

}  // namespace cvm_sm
