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
// buffer is never filled before it is written: decoded tuples go straight into room that nothing
// else touched. A list of many shares in their canonical wire form (an answer of a megabyte blob
// is one list of megabytes) is not decoded at all: it is kept as received, its shares read from
// its bytes as plain values (`share_bytes`), and wiped with its own buffers when let go. The
// shares are never shown: `debug` gives the counts only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/secret_bytes.hpp"
#include "core/wiping_allocator.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "math/modular/decoding.hpp"
#include "math/modular/packed_encoding.hpp"
#include "math/modular/uint.hpp"
#include "math/ring/ring_tuple.hpp"
#include "variables/detail.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace variables {

namespace detail {

// Trivially copyable values in one buffer of room, of which the first `size()` are held. Room is
// handed out unwritten (`room`) and counted once written (`commit`); the whole buffer is wiped
// when it is let go or outgrown.
template <class T>
class UnfilledBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  UnfilledBuffer() noexcept = default;
  UnfilledBuffer(const UnfilledBuffer& o) {
    reserve(o.size_);
    if (o.size_ != 0) std::memcpy(room(o.size_), o.data_, o.size_ * sizeof(T));
    size_ = o.size_;
  }
  UnfilledBuffer(UnfilledBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  UnfilledBuffer& operator=(UnfilledBuffer o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    return *this;
  }
  ~UnfilledBuffer() { release(); }

  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    T* grown = core::WipingAllocator<T>{}.allocate(n);
    const std::size_t held = size_;
    if (held != 0) std::memcpy(grown, data_, held * sizeof(T));
    release();
    data_ = grown;
    size_ = held;
    capacity_ = n;
  }
  // Room for `n` values past the held ones, not yet written and not yet counted.
  T* room(std::size_t n) {
    if (n > capacity_ - size_) reserve(std::max(size_ + n, 2 * capacity_));
    return data_ + size_;
  }
  void commit(std::size_t n) noexcept { size_ += n; }
  // Wipes the `n` values of room at `at` that were written but are not to be counted.
  void wipe_room(T* at, std::size_t n) noexcept {
    if (n != 0) core::secure_wipe(at, n * sizeof(T));
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), values, n * sizeof(T));
    size_ += n;
  }

  std::size_t size() const noexcept { return size_; }
  const T* data() const noexcept { return data_; }

 private:
  void release() noexcept {
    if (data_ != nullptr) core::WipingAllocator<T>{}.deallocate(data_, capacity_);  // wipes it
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace detail

template <math::SophiePrimeModulus S>
class ReferenceShares {
 public:
  using Tuple = math::RingTuple<S>;
  using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;
  struct Entry {
    Reference reference;
    // Where the entry's tuples start, or, when `in_bytes`, which kept list holds its shares.
    std::size_t first = 0;
    std::size_t count = 0;
    bool in_bytes = false;
  };
  // The shares of a list kept in its wire bytes: share i's prime part, a value below S's prime, in
  // the 8·L little-endian bytes at prime + 8·L·i, its GF(2^8) part at binary[i].
  struct Bytes {
    const std::uint8_t* prime = nullptr;
    const std::uint8_t* binary = nullptr;
    std::size_t count = 0;
  };

  ReferenceShares() = default;
  ReferenceShares(const ReferenceShares& o)
      : entries_(o.entries_),
        tuples_(o.tuples_),
        lists_(o.lists_),
        index_(o.index_ ? std::make_unique<Index>(*o.index_) : nullptr) {}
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
    tuples_.append(held.data(), held.size());
    return true;
  }

  // Decodes `encoded` straight into the buffer under `reference`: true when added, false when the
  // reference is held already (nothing decoded), the decoding error of the first tuple that does
  // not decode (nothing added).
  std::expected<bool, math::ModularDecodingError> emplace_encoded(Reference reference,
                                                                  const EncodedBlindingFactorShares& encoded) {
    if (!admit(reference)) return false;
    const std::size_t first = tuples_.size();
    const std::size_t count = encoded.shares.size();
    Tuple* at = tuples_.room(count);
    if (auto decoded = detail::decode_tuples<S>(encoded.shares, at); !decoded) {
      tuples_.wipe_room(at, count);
      unadmit(reference);
      return std::unexpected(std::move(decoded.error()));
    }
    tuples_.commit(count);
    entries_.push_back(Entry{std::move(reference), first, count});
    return true;
  }

  // As `emplace_encoded`, for a list the caller has found canonical for S (every share with S's
  // tag and width and a value below S's prime: `cvm_sm::canonical_shares`): held flat with more
  // than one share, the list itself is kept, not decoded; any other is decoded as by
  // `emplace_encoded` (lists of one share, the leaves of arrays, are recovered from tuples).
  std::expected<bool, math::ModularDecodingError> emplace_canonical(Reference reference,
                                                                    EncodedBlindingFactorShares&& list) {
    const math::PackedRingTuples& shares = list.shares;
    if (!kept_as_bytes(shares)) return emplace_encoded(std::move(reference), list);
    if (!admit(reference)) return false;
    entries_.push_back(Entry{std::move(reference), lists_.size(), shares.size(), true});
    lists_.push_back(std::move(list.shares));
    return true;
  }

  // Whether `emplace_canonical` keeps `canonical` in its bytes rather than decoding it; a caller
  // sizes `reserve` with the tuples of the others.
  static bool kept_as_bytes(const math::PackedRingTuples& canonical) {
    return canonical.size() > 1 && canonical.packed() && canonical.modulo() == S::tag && canonical.width() == width;
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The entries in the order they were added.
  const Entry* begin() const noexcept { return entries_.data(); }
  const Entry* end() const noexcept { return entries_.data() + entries_.size(); }
  const Entry& operator[](std::size_t i) const noexcept { return entries_[i]; }

  // The tuples of an entry held decoded (not `in_bytes`); valid while this answer lives and
  // nothing is added to it.
  std::span<const Tuple> shares(const Entry& entry) const noexcept {
    return std::span<const Tuple>(tuples_.data() + entry.first, entry.count);
  }
  // The bytes of an entry kept `in_bytes`; valid as `shares`.
  Bytes share_bytes(const Entry& entry) const noexcept {
    const math::PackedRingTuples& list = lists_[entry.first];
    return Bytes{list.values().data(), list.extras().data(), list.size()};
  }
  // Share i of an entry (i < count) as a tuple, held either way.
  Tuple tuple(const Entry& entry, std::size_t i) const noexcept {
    if (!entry.in_bytes) return tuples_.data()[entry.first + i];
    const Bytes b = share_bytes(entry);
    return Tuple{math::ModularNumber<S>(math::Uint<S::limbs>::from_le_bytes(
                     std::span<const std::uint8_t, width>(b.prime + width * i, width))),
                 math::GF256(b.binary[i])};
  }
  // Whether some entry is kept in its bytes.
  bool has_bytes() const noexcept { return !lists_.empty(); }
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
    std::size_t shares = tuples_.size();
    for (const auto& list : lists_) shares += list.size();
    return "ReferenceShares(" + std::to_string(entries_.size()) + " references, " + std::to_string(shares) + " shares)";
  }
  // The same references with the same tuples, whichever way each side holds them.
  friend bool operator==(const ReferenceShares& a, const ReferenceShares& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& e : a) {
      const Entry* other = b.find(e.reference);
      if (other == nullptr || other->count != e.count) return false;
      bool same = true;
      for (std::size_t i = 0; i < e.count; ++i) {
        Tuple x = a.tuple(e, i);
        Tuple y = b.tuple(*other, i);
        same &= x == y;
        detail::wipe(x);
        detail::wipe(y);
      }
      if (!same) return false;
    }
    return true;
  }

 private:
  using Index = std::unordered_map<Reference, std::size_t>;
  static constexpr std::size_t width = 8 * S::limbs;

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

  std::vector<Entry> entries_;
  detail::UnfilledBuffer<Tuple> tuples_;
  // The lists kept in their bytes (their buffers wipe themselves).
  std::vector<math::PackedRingTuples> lists_;
  // Null while the entries are in ascending reference order.
  std::unique_ptr<Index> index_;
};

}  // namespace variables
