// Many encoded numbers of one modulus, held flat: the tag and the value width once, the value bytes
// back to back (and, for ring tuples, the GF(2^8) bytes beside them), in buffers wiped on release.
//
// `PackedEncoded<Record>` stands for a `std::vector<Record>` of one-number records
// (`EncodedModularNumber`, `EncodedRingTuple`, or a record declared through `PackedLayout`): its
// wire form is byte for byte that vector's (the count, then each record's fields), in both
// directions and both binary forms, and it compares as that vector would. Readers of the numbers
// take the packed view (`packed()`, `modulo()`, `width()`, `values()`, `extras()`) as spans of
// bytes, with no decoding object per number.
//
// Records that do not share one tag and one value length (which no sender makes, but the wire
// allows) are kept as records instead, unchanged; `packed()` is then false and readers go through
// `operator[]`, which gives each record by value in either form, so that every check on them is
// the one made on the records.
//
// A plain value: copyable, comparable, safe to read from several threads at once. Its text forms
// show counts, never bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/wiping_allocator.hpp"
#include "math/modular/encoding.hpp"
#include "serde/bulk.hpp"
#include "serde/format.hpp"

namespace math {

// How a record is one number and, for some, one extra byte.
template <class Record>
struct PackedLayout;

template <>
struct PackedLayout<EncodedModularNumber> {
  static constexpr bool has_extra = false;
  static const EncodedModularNumber& number(const EncodedModularNumber& r) { return r; }
  static std::uint8_t extra(const EncodedModularNumber&) { return 0; }
  static EncodedModularNumber make(EncodedModularNumber n, std::uint8_t) { return n; }
};

template <>
struct PackedLayout<EncodedRingTuple> {
  static constexpr bool has_extra = true;
  static const EncodedModularNumber& number(const EncodedRingTuple& r) { return r.prime_element; }
  static std::uint8_t extra(const EncodedRingTuple& r) { return r.binary_ext_element; }
  static EncodedRingTuple make(EncodedModularNumber n, std::uint8_t b) { return EncodedRingTuple{std::move(n), b}; }
};

template <class Record>
class PackedEncoded {
  using Layout = PackedLayout<Record>;

 public:
  using value_type = Record;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const PackedEncoded* owner, std::size_t i) : owner_(owner), i_(i) {}
    const Record operator*() const { return (*owner_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }

   private:
    const PackedEncoded* owner_ = nullptr;
    std::size_t i_ = 0;
  };

  PackedEncoded() = default;
  PackedEncoded(std::initializer_list<Record> records) {
    for (const Record& r : records) push_back(r);
  }
  explicit PackedEncoded(std::span<const Record> records) {
    reserve(records.size());
    for (const Record& r : records) push_back(r);
  }
  PackedEncoded(const std::vector<Record>& records)  // NOLINT(google-explicit-constructor): the same value
      : PackedEncoded(std::span<const Record>(records)) {}
  // `n` numbers of tag `modulo` and `width` value bytes, all zero, to be written in place through
  // `values_mut()` and `extras_mut()`.
  PackedEncoded(EncodedModulo modulo, std::size_t width, std::size_t n)
      : values_(n * width, 0), extras_(Layout::has_extra ? n : 0, 0), modulo_(modulo), width_(width), size_(n) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // True when the numbers are held flat (always so for ones that share a tag and a value length).
  bool packed() const noexcept { return records_.empty() || size_ == 0; }
  // Of the packed form: the common tag and value width, every value's bytes (number i at
  // i·width()) and the extra bytes (one per number, for records that have one).
  EncodedModulo modulo() const noexcept { return modulo_; }
  std::size_t width() const noexcept { return width_; }
  std::span<const std::uint8_t> values() const noexcept { return values_; }
  std::span<const std::uint8_t> extras() const noexcept { return extras_; }
  std::span<std::uint8_t> values_mut() noexcept { return values_; }
  std::span<std::uint8_t> extras_mut() noexcept { return extras_; }

  // Record i (i < size()), made from the packed bytes or copied from the records kept. A copy,
  // const so that no assignment to it passes for a change of the held record (see `modify`).
  const Record operator[](std::size_t i) const {
    if (!packed()) return records_[i];
    return Layout::make(EncodedModularNumber(values_.subspan_of(i, width_), modulo_),
                        Layout::has_extra ? extras_[i] : std::uint8_t{0});
  }
  const Record front() const { return (*this)[0]; }
  // As operator[], for i < size(); std::out_of_range otherwise, as a vector's `at`.
  const Record at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("PackedEncoded::at");
    return (*this)[i];
  }

  void reserve(std::size_t n) {
    if (!packed()) return records_.reserve(n);
    values_.reserve(n * (width_ ? width_ : value_width(modulo_)));
    if constexpr (Layout::has_extra) extras_.reserve(n);
  }

  // Appends a record: packed when it has the tag and width of those held (the first one sets
  // them), otherwise every record is kept as a record from then on.
  void push_back(const Record& r) {
    const EncodedModularNumber& n = Layout::number(r);
    if (packed() && (size_ == 0 || (n.modulo == modulo_ && n.value.size() == width_))) {
      if (size_ == 0) {
        modulo_ = n.modulo;
        width_ = n.value.size();
      }
      values_.insert(values_.end(), n.value.data(), n.value.data() + n.value.size());
      if constexpr (Layout::has_extra) extras_.push_back(Layout::extra(r));
      ++size_;
      return;
    }
    if (packed()) unpack();
    records_.push_back(r);
    ++size_;
  }

  // Changes record i (i < size()) through `change`, which is handed a copy of it; the copy
  // written back stays packed when it keeps the tag and width of the others.
  template <class Change>
  void modify(std::size_t i, Change&& change) {
    Record r = (*this)[i];
    change(r);
    const EncodedModularNumber& n = Layout::number(r);
    if (packed() && n.modulo == modulo_ && n.value.size() == width_) {
      if (width_ > 0) std::memcpy(values_.data() + i * width_, n.value.data(), width_);
      if constexpr (Layout::has_extra) extras_[i] = Layout::extra(r);
      return;
    }
    if (packed()) unpack();
    records_[i] = std::move(r);
  }

  void clear() noexcept {
    Bytes().swap(values_);
    Bytes().swap(extras_);
    std::vector<Record>().swap(records_);
    size_ = 0;
    width_ = 0;
    modulo_ = EncodedModulo::U64SafePrime;
  }

  // Record by record, as the vectors would compare; held flat on both sides, every byte is read
  // whatever the content (only the public counts, tags and widths decide early).
  friend bool operator==(const PackedEncoded& a, const PackedEncoded& b) {
    if (a.size_ != b.size_) return false;
    if (a.size_ == 0) return true;
    if (a.packed() && b.packed() && a.modulo_ == b.modulo_ && a.width_ == b.width_) {
      std::uint8_t diff = 0;
      for (std::size_t i = 0; i < a.values_.size(); ++i) diff |= a.values_[i] ^ b.values_[i];
      for (std::size_t i = 0; i < a.extras_.size(); ++i) diff |= a.extras_[i] ^ b.extras_[i];
      return diff == 0;
    }
    bool same = true;
    for (std::size_t i = 0; i < a.size_; ++i) same &= a[i] == b[i];
    return same;
  }

  // "<n> numbers"; the bytes are withheld.
  std::string debug() const { return "<" + std::to_string(size_) + " numbers>"; }

  template <class W>
  void serde_write(W& w) const {
    if (!packed()) return w.write(records_);
    using F = typename W::format;
    w.length(size_);
    if (size_ == 0) return;
    constexpr std::size_t most = serde::bulk::max_field_size<F, std::uint64_t>() + max_value_width +
                                 serde::bulk::max_field_size<F, EncodedModulo>() + 1;
    std::uint8_t block[4096];
    std::uint8_t* const stop = block + sizeof block - most;
    std::uint8_t* p = block;
    const std::uint8_t* value = values_.data();
    for (std::size_t i = 0; i < size_ && w.ok(); ++i, value += width_) {
      serde::bulk::put_uint<F>(p, width_, 8);
      if (width_ > 0) std::memcpy(p, value, width_);  // no buffer behind values of no bytes
      p += width_;
      serde::bulk::put_uint<F>(p, static_cast<std::uint32_t>(modulo_), 4);
      if constexpr (Layout::has_extra) *p++ = extras_[i];
      if (p > stop) {
        w.raw(std::span<const std::uint8_t>(block, static_cast<std::size_t>(p - block)));
        p = block;
      }
    }
    w.raw(std::span<const std::uint8_t>(block, static_cast<std::size_t>(p - block)));
    serde::detail::secure_clear(block, sizeof block);
  }

  // Reads the vector's wire form. The first record is read as any record is; the following ones
  // with its tag and width are taken in place when they read without doubt; any other, and any
  // near the end of the input, is read as a record (with the errors a record gives) and kept by
  // `push_back`. Under the compact form, records whose length and tag are the one-byte forms of the
  // first record's (as every writer puts them) are taken first by comparing those two bytes alone.
  template <class R>
  void serde_read(R& r) {
    using F = typename R::format;
    clear();
    const std::size_t n = r.bounded_length(1);
    if (!r.ok() || n == 0) return;
    {
      Record first;
      r.read(first);
      if (!r.ok()) return;
      const std::size_t w = Layout::number(first).value.size();
      const std::size_t least = serde::bulk::min_field_size<F, std::uint64_t>() + w +
                                serde::bulk::min_field_size<F, EncodedModulo>() + (Layout::has_extra ? 1 : 0);
      const std::size_t room = std::min(n - 1, r.remaining() / least) + 1;
      values_.reserve(room * w);
      if constexpr (Layout::has_extra) extras_.reserve(room);
      push_back(first);
    }
    constexpr std::size_t most = serde::bulk::max_field_size<F, std::uint64_t>() + max_value_width +
                                 serde::bulk::max_field_size<F, EncodedModulo>() + 1;
    const std::span<const std::uint8_t> rest = r.rest();
    const std::uint8_t* p = rest.data();
    const std::uint8_t* const end = rest.data() + rest.size();
    // The records taken in place are written into room made for all that the input can hold, and
    // the room left over is given back after them.
    std::size_t room = n;
    if (width_ > 0) room = std::min(room, values_.capacity() / width_);
    if constexpr (Layout::has_extra) room = std::min(room, extras_.capacity());
    values_.resize(room * width_);
    if constexpr (Layout::has_extra) extras_.resize(room);
    std::size_t i = 1;
    if constexpr (F::variable_length) {
      if (width_ <= kOneByteField && static_cast<std::uint32_t>(modulo_) <= kOneByteField) {
        const std::size_t last = std::min(n, room);
        i = width_ == 8 ? take_one_byte_run<8>(p, end, i, last) : take_one_byte_run<0>(p, end, i, last);
      }
    }
    for (; i < n && i < room && static_cast<std::size_t>(end - p) >= most; ++i) {
      const std::uint8_t* const start = p;
      serde::u128 length = 0;
      serde::u128 tag = 0;
      if (!serde::bulk::take_uint<F>(p, length, 8) || length != width_) {
        p = start;
        break;
      }
      const std::uint8_t* const value = p;
      p += width_;
      if (!serde::bulk::take_uint<F>(p, tag, 4) || tag != static_cast<std::uint32_t>(modulo_)) {
        p = start;
        break;
      }
      if (width_ > 0) std::memcpy(values_.data() + size_ * width_, value, width_);
      if constexpr (Layout::has_extra) extras_[size_] = *p++;
      ++size_;
    }
    values_.resize(size_ * width_);
    if constexpr (Layout::has_extra) extras_.resize(size_);
    r.skip(static_cast<std::size_t>(p - rest.data()));
    for (; i < n && r.ok(); ++i) {
      Record next;
      r.read(next);
      if (!r.ok()) return;
      push_back(next);
    }
  }

 private:
  // The wiping allocator, except that the bytes a resize adds are left as they are: the reader
  // makes room for a run of values and then writes every byte it keeps.
  template <class T>
  struct RoomAllocator : core::WipingAllocator<T> {
    template <class U>
    struct rebind {
      using other = RoomAllocator<U>;
    };
    RoomAllocator() noexcept = default;
    template <class U>
    RoomAllocator(const RoomAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    friend bool operator==(const RoomAllocator&, const RoomAllocator<U>&) noexcept {
      return true;
    }
  };
  using RoomBytes = std::vector<std::uint8_t, RoomAllocator<std::uint8_t>>;

  // The largest length or tag the compact form writes as one byte.
  static constexpr std::size_t kOneByteField = 250;

  // Takes records i.. (below `last`) in place while each is the length byte `width_`, the value,
  // the tag byte of `modulo_` and, for records that have one, the extra byte; W is the width when
  // it is known here (0: `width_`). Gives the index of the first record not taken; p is past the
  // ones taken.
  template <std::size_t W>
  std::size_t take_one_byte_run(const std::uint8_t*& p, const std::uint8_t* end, std::size_t i, std::size_t last) {
    const std::size_t w = W != 0 ? W : width_;
    const std::size_t step = 2 + w + (Layout::has_extra ? 1 : 0);
    const std::size_t fit = static_cast<std::size_t>(end - p) / step;
    const std::size_t count = std::min(last > i ? last - i : 0, fit);
    const auto length = static_cast<std::uint8_t>(w);
    const auto tag = static_cast<std::uint8_t>(modulo_);
    std::uint8_t* value = values_.data() + size_ * w;
    std::size_t k = 0;
    for (; k < count; ++k, p += step, value += w) {
      if (p[0] != length || p[1 + w] != tag) break;
      if constexpr (W != 0) {
        std::memcpy(value, p + 1, W);
      } else if (w > 0) {
        std::memcpy(value, p + 1, w);
      }
      if constexpr (Layout::has_extra) extras_[size_ + k] = p[2 + w];
    }
    size_ += k;
    return i + k;
  }

  // A byte vector that views number i of width w.
  struct Bytes : RoomBytes {
    using RoomBytes::RoomBytes;
    std::span<const std::uint8_t> subspan_of(std::size_t i, std::size_t w) const {
      return std::span<const std::uint8_t>(this->data() + i * w, w);
    }
  };

  // From here on every record is kept as a record.
  void unpack() {
    std::vector<Record> records;
    records.reserve(size_ + 1);
    for (std::size_t i = 0; i < size_; ++i) records.push_back((*this)[i]);
    Bytes().swap(values_);
    Bytes().swap(extras_);
    records_ = std::move(records);
  }

  Bytes values_;
  Bytes extras_;
  std::vector<Record> records_;  // only when the records do not share a tag and a width
  EncodedModulo modulo_ = EncodedModulo::U64SafePrime;
  std::size_t width_ = 0;
  std::size_t size_ = 0;
};

// The ring tuples of a blinding-factor share list, packed.
using PackedRingTuples = PackedEncoded<EncodedRingTuple>;

}  // namespace math
