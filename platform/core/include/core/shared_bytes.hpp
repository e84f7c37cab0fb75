// Bytes written once and then only read, shared by every holder: a message encoded once travels
// from whoever built it through the transport's retries to the socket without another copy.
//
// Copies share the one buffer; nobody can change it (there is no mutable access). Equality compares
// the contents. `take` hands the buffer out without a copy when this holder is its only owner, and
// copies it otherwise. Safe to copy and read from several threads at once; one object is used by
// one thread at a time, as any value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace core {

class SharedBytes {
 public:
  SharedBytes() = default;
  // Takes the bytes over (no copy): a vector passed by value or moved in becomes the shared buffer.
  SharedBytes(std::vector<std::uint8_t> bytes)  // NOLINT(google-explicit-constructor): a vector is its plain form
      : bytes_(bytes.empty() ? nullptr : std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))) {}

  const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT(google-explicit-constructor)

  // The bytes as a vector of their own: the buffer itself when nobody else holds it, else a copy.
  std::vector<std::uint8_t> take() && {
    if (!bytes_) return {};
    auto held = std::exchange(bytes_, nullptr);
    if (held.use_count() == 1) return std::move(*held);
    return *held;
  }
  // Whether two holders share one buffer (not merely equal contents).
  bool shares_with(const SharedBytes& other) const { return bytes_ == other.bytes_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.bytes_ == b.bytes_ || std::ranges::equal(a.span(), b.span());
  }
  friend bool operator==(const SharedBytes& a, const std::vector<std::uint8_t>& b) {
    return std::ranges::equal(a.span(), b);
  }

 private:
  // Never changed once made: only const access leaves this class.
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

}  // namespace core
