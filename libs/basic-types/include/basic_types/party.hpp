// Parties of a cluster and the per-party envelopes and collections of node contributions.
//
// A `PartyId` is the byte form of a node's peer identifier; nothing checks its length or content.
// People see it as base58 text. All types here are plain values: safe to move between threads and
// to read from several threads at once.
//
// Party identifiers are copied into every message, list and map that names a party, so their bytes
// are held inside the object (peer identifiers are a few dozen bytes); only a longer one takes a
// buffer of its own. `bytes()` views the value's own storage: valid until the value changes or goes.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serde/traits.hpp"

namespace basic_types {

// The bytes of a party identifier: up to `held_inline` of them inside the object, more in a heap
// buffer. A moved-from value is empty. On the wire it is a byte vector (length, then the bytes).
class PartyIdBytes {
 public:
  static constexpr std::size_t held_inline = 40;

  PartyIdBytes() noexcept : inline_{} {}
  PartyIdBytes(const std::uint8_t* p, std::size_t n) : inline_{} { assign(p, p + n); }
  PartyIdBytes(const PartyIdBytes& other) : inline_{} { assign(other.data(), other.data() + other.size_); }
  PartyIdBytes(PartyIdBytes&& other) noexcept : inline_{} { take(other); }
  PartyIdBytes& operator=(const PartyIdBytes& other) {
    if (this != &other) assign(other.data(), other.data() + other.size_);
    return *this;
  }
  PartyIdBytes& operator=(PartyIdBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~PartyIdBytes() { release(); }

  const std::uint8_t* data() const noexcept { return on_heap() ? heap_ : inline_; }
  std::size_t size() const noexcept { return size_; }

  // Replaces the content with the bytes of [first, last), which may lie in this value's own bytes.
  void assign(const std::uint8_t* first, const std::uint8_t* last) {
    const auto n = static_cast<std::size_t>(last - first);
    std::uint8_t* const old = on_heap() ? heap_ : nullptr;
    if (n <= held_inline) {
      if (n != 0) std::memmove(inline_, first, n);
      std::memset(inline_ + n, 0, held_inline - n);
    } else {
      auto* fresh = new std::uint8_t[n];
      std::memcpy(fresh, first, n);
      heap_ = fresh;
    }
    size_ = n;
    delete[] old;
  }

  friend bool operator==(const PartyIdBytes& a, const PartyIdBytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  bool on_heap() const noexcept { return size_ > held_inline; }
  void release() noexcept {
    if (on_heap()) delete[] heap_;
    size_ = 0;
    std::memset(inline_, 0, held_inline);
  }
  // Takes other's bytes (this value holds none) and leaves it empty.
  void take(PartyIdBytes& other) noexcept {
    size_ = other.size_;
    if (other.on_heap()) {
      heap_ = other.heap_;
      other.size_ = 0;
      std::memset(other.inline_, 0, held_inline);
    } else {
      std::memcpy(inline_, other.inline_, held_inline);
      other.size_ = 0;
    }
  }

  union {
    std::uint8_t inline_[held_inline];
    std::uint8_t* heap_;
  };
  std::size_t size_ = 0;
};

// Failure of parsing a party identifier from text; reason is "Invalid character found" or
// "Invalid length".
struct PartyIdParseError {
  std::string reason;
  std::string display() const { return "Not able to decode base58: " + reason; }
  std::string debug() const { return "PartyIdParseError(" + reason + ")"; }
  friend bool operator==(const PartyIdParseError&, const PartyIdParseError&) = default;
};

class PartyId {
 public:
  PartyId() = default;
  explicit PartyId(const std::vector<std::uint8_t>& bytes) : bytes_(bytes.data(), bytes.size()) {}

  static std::expected<PartyId, PartyIdParseError> from_base58(std::string_view text);
  std::string to_base58() const;

  std::span<const std::uint8_t> bytes() const { return {bytes_.data(), bytes_.size()}; }

  std::string display() const { return to_base58(); }
  std::string debug() const { return "PartyId(" + to_base58() + ")"; }

  // Lexicographic over unsigned bytes; a prefix sorts first.
  friend std::strong_ordering operator<=>(const PartyId& a, const PartyId& b) noexcept {
    const std::size_t n = std::min(a.bytes_.size(), b.bytes_.size());
    const int c = n == 0 ? 0 : std::memcmp(a.bytes_.data(), b.bytes_.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.bytes_.size() <=> b.bytes_.size();
  }
  friend bool operator==(const PartyId&, const PartyId&) = default;

  // On the wire a PartyId is exactly its byte vector.
  template <class Ar>
  void fields(Ar& ar) {
    ar(bytes_);
  }

 private:
  PartyIdBytes bytes_;
};

// A party's element offered a second time to a collection.
struct DuplicatePartyShare {
  PartyId party;
  std::string display() const { return "party " + party.to_base58() + " already provided element"; }
  std::string debug() const { return "DuplicatePartyShare(" + party.debug() + ")"; }
  friend bool operator==(const DuplicatePartyShare&, const DuplicatePartyShare&) = default;
};

// A message tagged with the party it came from (or must reach).
template <class T>
struct PartyMessage {
  PartyId party;
  T message;

  static PartyMessage make(PartyId party, T message) { return {std::move(party), std::move(message)}; }
};

// One element per party, kept in increasing PartyId order; complete when it holds `expected`
// entries. Offering a party twice keeps the first element and reports DuplicatePartyShare.
template <class E>
class PartyCollection {
 public:
  explicit PartyCollection(std::size_t expected) : expected_(expected) { entries_.reserve(expected); }

  std::expected<void, DuplicatePartyShare> add(PartyId party, E element) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), party,
                               [](const auto& entry, const PartyId& p) { return entry.first < p; });
    if (it != entries_.end() && it->first == party) return std::unexpected(DuplicatePartyShare{std::move(party)});
    entries_.emplace(it, std::move(party), std::move(element));
    return {};
  }

  bool is_complete() const { return entries_.size() == expected_; }
  std::size_t expected() const { return expected_; }
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::pair<PartyId, E>>& entries() const { return entries_; }
  std::vector<std::pair<PartyId, E>> into_entries() && { return std::move(entries_); }

 private:
  std::vector<std::pair<PartyId, E>> entries_;
  std::size_t expected_;
};

}  // namespace basic_types

// Read and written as the byte vector it replaces.
template <>
struct serde::is_byte_vector<basic_types::PartyIdBytes> : std::true_type {};

template <>
struct std::hash<basic_types::PartyId> {
  std::size_t operator()(const basic_types::PartyId& p) const noexcept {
    const auto b = p.bytes();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};
