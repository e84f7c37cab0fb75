// Bytes written once and then only read, shared by every holder: a message encoded once travels
// from whoever built it through the transport's retries to the socket without another copy.
//
// Copies share the one buffer; nobody can change it (there is no mutable access). Equality compares
// the contents. `take` hands the buffer out without a copy when this holder is its only owner and
// the buffer is a vector, and copies it otherwise. The buffer is a vector taken over, or bytes that
// live in an owner of any type (`in_owner`), released with the last holder: a buffer lent by a
// pool goes back to it only once nobody reads it. Safe to copy and read from several threads at once; one object is
// used by one thread at a time, as any value.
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
  SharedBytes(std::vector<std::uint8_t> bytes) {  // NOLINT(google-explicit-constructor): a vector is its plain form
    if (bytes.empty()) return;
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    data_ = held->data();
    size_ = held->size();
    vector_ = held.get();
    owner_ = std::move(held);
  }
  SharedBytes(const SharedBytes&) = default;
  SharedBytes& operator=(const SharedBytes&) = default;
  // A moved-from holder is empty.
  SharedBytes(SharedBytes&& o) noexcept
      : owner_(std::move(o.owner_)),
        data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        vector_(std::exchange(o.vector_, nullptr)) {}
  SharedBytes& operator=(SharedBytes&& o) noexcept {
    if (this != &o) {
      owner_ = std::move(o.owner_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      vector_ = std::exchange(o.vector_, nullptr);
    }
    return *this;
  }
  ~SharedBytes() = default;

  // The `size` bytes at `data`, which live in `owner` and are never changed while it is held.
  static SharedBytes in_owner(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    SharedBytes b;
    if (size == 0) return b;
    b.owner_ = std::move(owner);
    b.data_ = data;
    b.size_ = size;
    return b;
  }

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size() == 0; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size(); }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const { return span(); }  // NOLINT(google-explicit-constructor)

  // The bytes as a vector of their own: the buffer itself when nobody else holds it, else a copy.
  std::vector<std::uint8_t> take() && {
    if (!owner_) return {};
    auto held = std::exchange(owner_, nullptr);
    auto* vector = std::exchange(vector_, nullptr);
    const auto bytes = span();
    data_ = nullptr;
    size_ = 0;
    if (vector != nullptr && held.use_count() == 1) return std::move(*vector);
    return {bytes.begin(), bytes.end()};
  }
  // Whether two holders share one buffer (not merely equal contents).
  bool shares_with(const SharedBytes& other) const { return owner_ == other.owner_ && data_ == other.data_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return (a.data_ == b.data_ && a.size_ == b.size_) || std::ranges::equal(a.span(), b.span());
  }
  friend bool operator==(const SharedBytes& a, const std::vector<std::uint8_t>& b) {
    return std::ranges::equal(a.span(), b);
  }

 private:
  // Never changed once made: only const access leaves this class.
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t>* vector_ = nullptr;  // the owner, when it is a vector taken over
};

}  // namespace core
