// Up to N bytes held inside the object, for short secret values (the bytes of one number on the
// wire: a share, a particle, a factor) that are too many to give each its own heap buffer.
//
// The bytes are wiped when the object is destroyed, overwritten or moved from; bytes past `size()`
// are always zero. Equality reads all N bytes whatever the content (only the sizes, which are
// public, decide early). No text form shows the content.
//
// Construction from more than N bytes is a programming error and throws `std::length_error`, as a
// vector does that cannot hold its size. Input that is not trusted goes through `assign`, which
// refuses it and leaves the value empty. Plain value: copyable, safe to read from several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>

namespace core {

template <std::size_t N>
class InlineWipedBytes {
  static_assert(N > 0 && N < 256, "the size is kept in one byte");

 public:
  using value_type = std::uint8_t;
  using size_type = std::size_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  // The most bytes a value holds.
  static constexpr std::size_t inline_capacity = N;

  InlineWipedBytes() noexcept = default;
  InlineWipedBytes(std::span<const std::uint8_t> bytes) {  // NOLINT(google-explicit-constructor)
    if (!assign(bytes.data(), bytes.size())) throw std::length_error("InlineWipedBytes: too many bytes");
  }
  InlineWipedBytes(std::initializer_list<std::uint8_t> bytes)
      : InlineWipedBytes(std::span<const std::uint8_t>(bytes.begin(), bytes.size())) {}
  InlineWipedBytes(const InlineWipedBytes&) noexcept = default;
  InlineWipedBytes(InlineWipedBytes&& other) noexcept : bytes_(other.bytes_), size_(other.size_) { other.wipe(); }
  InlineWipedBytes& operator=(const InlineWipedBytes&) noexcept = default;  // overwrites every byte
  InlineWipedBytes& operator=(InlineWipedBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      size_ = other.size_;
      other.wipe();
    }
    return *this;
  }
  ~InlineWipedBytes() { wipe(); }

  // Replaces the content with the n bytes at p; false (and empty) when n > N.
  //
  // Every word copied lies within [0, n) of both buffers, and n <= N. Once g++ 12 has unrolled the
  // copy for a caller whose n it cannot bound, it warns of words past the end of either buffer that
  // no n reaches (-Warray-bounds, -Wstringop-overflow: false positives); silenced for this function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  bool assign(const std::uint8_t* p, std::size_t n) noexcept {
    wipe();
    if (n > N) return false;
    // Mostly 8 to 32 bytes: copied in 8-byte words (the last one overlapping) rather than
    // through a call to memcpy.
    if (n >= 8) {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) std::memcpy(bytes_.data() + i, p + i, 8);
      if (i < n) std::memcpy(bytes_.data() + n - 8, p + n - 8, 8);
    } else {
      for (std::size_t i = 0; i < n; ++i) bytes_[i] = p[i];
    }
    size_ = static_cast<std::uint8_t>(n);
    return true;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  void clear() noexcept { wipe(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  static constexpr std::size_t capacity() noexcept { return N; }
  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  iterator begin() noexcept { return bytes_.data(); }
  iterator end() noexcept { return bytes_.data() + size_; }
  const_iterator begin() const noexcept { return bytes_.data(); }
  const_iterator end() const noexcept { return bytes_.data() + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::span<const std::uint8_t> span() const noexcept { return {bytes_.data(), size_}; }

  friend bool operator==(const InlineWipedBytes& a, const InlineWipedBytes& b) noexcept {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < N; ++i) diff |= a.bytes_[i] ^ b.bytes_[i];
    return a.size_ == b.size_ && diff == 0;
  }

 private:
  void wipe() noexcept {
    bytes_.fill(0);
    size_ = 0;
    // The stores above must happen although the object is about to die.
    asm volatile("" : : "r"(bytes_.data()) : "memory");
  }

  std::array<std::uint8_t, N> bytes_{};
  std::uint8_t size_ = 0;
};

}  // namespace core
