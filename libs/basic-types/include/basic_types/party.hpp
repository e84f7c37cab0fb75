// Parties of a cluster and the per-party envelopes and collections of node contributions.
//
// A `PartyId` is the byte form of a node's peer identifier; nothing checks its length or content.
// People see it as base58 text. All types here are plain values: safe to move between threads and
// to read from several threads at once.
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

namespace basic_types {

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
  explicit PartyId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  static std::expected<PartyId, PartyIdParseError> from_base58(std::string_view text);
  std::string to_base58() const;

  std::span<const std::uint8_t> bytes() const { return bytes_; }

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
  std::vector<std::uint8_t> bytes_;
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

template <>
struct std::hash<basic_types::PartyId> {
  std::size_t operator()(const basic_types::PartyId& p) const noexcept {
    const auto b = p.bytes();
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
};
