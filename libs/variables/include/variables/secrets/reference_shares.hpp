// One party's answer to a request for blinding-factor shares: its shares per secret reference,
// held flat. The tuples of every reference lie one after the other in one buffer, and each
// reference is one entry (the reference, where its tuples start, how many); an answer of ten
// thousand one-element references is then two allocations, not ten thousand, and releasing it is
// wiping one buffer.
//
// A reference is held once: adding one that is already there changes nothing and says so. Entries
// keep the order they were added in. Answers decoded from the wire arrive in ascending reference
// order; while that holds, a reference is looked up by binary search and a repeat is the last
// entry. The first entry out of that order builds a hash index of the references, kept from then
// on, so any order is accepted at the cost of the index.
//
// Copying copies the tuples; the buffer (and every buffer it outgrows) is wiped when let go. The
// tuples are never shown: `debug` gives the counts only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "math/modular/decoding.hpp"
#include "math/ring/ring_tuple.hpp"
#include "variables/detail.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace variables {

template <math::SophiePrimeModulus S>
class ReferenceShares {
 public:
  using Tuple = math::RingTuple<S>;
  using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;
  struct Entry {
    Reference reference;
    std::size_t first = 0;
    std::size_t count = 0;
  };

  ReferenceShares() = default;
  ReferenceShares(const ReferenceShares& o)
      : entries_(o.entries_), tuples_(o.tuples_), index_(o.index_ ? std::make_unique<Index>(*o.index_) : nullptr) {}
  ReferenceShares(ReferenceShares&&) noexcept = default;
  ReferenceShares& operator=(const ReferenceShares& o) {
    if (this != &o) *this = ReferenceShares(o);
    return *this;
  }
  ReferenceShares& operator=(ReferenceShares&&) noexcept = default;
  ~ReferenceShares() = default;

  // Room for `references` entries holding `tuples` tuples in all.
  void reserve(std::size_t references, std::size_t tuples = 0) {
    entries_.reserve(references);
    tuples_.reserve(std::max(tuples, references));
  }

  // Adds `shares` under `reference`; false, and nothing added, when the reference is held already.
  bool emplace(Reference reference, const BlindingFactorShares<S>& shares) {
    const auto held = shares.shares();
    if (!admit(reference)) return false;
    entries_.push_back(Entry{std::move(reference), tuples_.size(), held.size()});
    tuples_.insert(tuples_.end(), held.begin(), held.end());
    return true;
  }

  // Decodes `encoded` straight into the buffer under `reference`: true when added, false when the
  // reference is held already (nothing decoded), the decoding error of the first tuple that does
  // not decode (nothing added).
  std::expected<bool, math::ModularDecodingError> emplace_encoded(Reference reference,
                                                                  const EncodedBlindingFactorShares& encoded) {
    if (!admit(reference)) return false;
    const std::size_t first = tuples_.size();
    tuples_.resize(first + encoded.shares.size());
    if (auto decoded = detail::decode_tuples<S>(encoded.shares, tuples_.data() + first); !decoded) {
      drop_tail(first);
      unadmit(reference);
      return std::unexpected(std::move(decoded.error()));
    }
    entries_.push_back(Entry{std::move(reference), first, tuples_.size() - first});
    return true;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The entries in the order they were added.
  const Entry* begin() const noexcept { return entries_.data(); }
  const Entry* end() const noexcept { return entries_.data() + entries_.size(); }
  const Entry& operator[](std::size_t i) const noexcept { return entries_[i]; }

  // The tuples of one entry; valid while this answer lives and nothing is added to it.
  std::span<const Tuple> shares(const Entry& entry) const noexcept {
    return std::span<const Tuple>(tuples_.data() + entry.first, entry.count);
  }
  // The entry of `reference`, or null.
  const Entry* find(const Reference& reference) const {
    if (index_) {
      const auto found = index_->find(reference);
      return found == index_->end() ? nullptr : &entries_[found->second];
    }
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), reference,
                                     [](const Entry& e, const Reference& r) { return e.reference < r; });
    return at != entries_.end() && at->reference == reference ? &*at : nullptr;
  }
  bool contains(const Reference& reference) const { return find(reference) != nullptr; }

  // Drops every entry and wipes the tuples.
  void clear() { *this = ReferenceShares(); }

  // "ReferenceShares(<n> references, <m> shares)".
  std::string debug() const {
    return "ReferenceShares(" + std::to_string(entries_.size()) + " references, " + std::to_string(tuples_.size()) +
           " shares)";
  }
  friend bool operator==(const ReferenceShares& a, const ReferenceShares& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& e : a) {
      const Entry* other = b.find(e.reference);
      if (other == nullptr || !std::ranges::equal(a.shares(e), b.shares(*other))) return false;
    }
    return true;
  }

 private:
  using Index = std::unordered_map<Reference, std::size_t>;

  // Whether `reference` may be added as the next entry (it is not held yet); keeps the index.
  bool admit(const Reference& reference) {
    if (!index_) {
      if (entries_.empty() || entries_.back().reference < reference) return true;
      if (entries_.back().reference == reference) return false;
      index_ = std::make_unique<Index>();
      index_->reserve(entries_.size() + 1);
      for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].reference, i);
    }
    return index_->try_emplace(reference, entries_.size()).second;
  }
  void unadmit(const Reference& reference) {
    if (index_) index_->erase(reference);
  }
  void drop_tail(std::size_t first) {
    if (tuples_.size() > first) core::secure_wipe(tuples_.data() + first, (tuples_.size() - first) * sizeof(Tuple));
    tuples_.resize(first);
  }

  std::vector<Entry> entries_;
  detail::SecretVector<Tuple> tuples_;
  // Null while the entries are in ascending reference order.
  std::unique_ptr<Index> index_;
};

}  // namespace variables
