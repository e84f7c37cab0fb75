// The writing side of both binary forms.
//
// `Writer<Format, Sink>` walks a value and hands its bytes to a sink. Encoding runs it twice: once
// over a `CountingSink` (which enforces a size limit, so an oversized value fails before any byte
// is produced) and once over an `AppendSink` whose vector has the counted capacity reserved, so
// each byte of the output is written once (no zero-filling first). `BufferSink` writes into a
// buffer the caller sized. Any other sink with `append(const std::uint8_t*, std::size_t)` is handed
// the bytes in order, piece by piece, as they are made (a digest over a value's bytes, say, without
// the bytes ever being held whole). A failure is sticky: after it the writer ignores further values, and
// `error()` tells what happened.
#pragma once

#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serde/bulk.hpp"
#include "serde/error.hpp"
#include "serde/format.hpp"
#include "serde/traits.hpp"

namespace serde {

class CountingSink {
 public:
  explicit CountingSink(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit_(limit) {}
  // False once the running total would pass the limit.
  bool add(std::size_t n) {
    if (n > limit_ - size_) return false;
    size_ += n;
    return true;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t limit_;
  std::size_t size_ = 0;
};

class BufferSink {
 public:
  explicit BufferSink(std::uint8_t* out) : out_(out) {}
  std::uint8_t* reserve(std::size_t n) {
    std::uint8_t* p = out_;
    out_ += n;
    return p;
  }

 private:
  std::uint8_t* out_;
};

// Appends to a byte vector. Give the vector the capacity of the whole value first (`reserve`):
// then no append reallocates. Small pieces (a length, a tag, one number) are gathered in a buffer
// inside the sink and appended a few hundred bytes at a time; `flush` (or destruction) appends
// what is left. The buffer is wiped when the sink goes, as it may have held secret bytes.
class AppendSink {
 public:
  explicit AppendSink(std::vector<std::uint8_t>& out) : out_(out) {}
  AppendSink(const AppendSink&) = delete;
  AppendSink& operator=(const AppendSink&) = delete;
  ~AppendSink() {
    flush();
    detail::secure_clear(stage_, sizeof stage_);
  }

  void append(const std::uint8_t* data, std::size_t n) {
    if (n <= sizeof stage_ - used_) [[likely]] {
      copy_small(stage_ + used_, data, n);
      used_ += n;
      return;
    }
    flush();
    if (n > sizeof stage_) return (void)out_.insert(out_.end(), data, data + n);
    std::memcpy(stage_, data, n);
    used_ = n;
  }
  void flush() {
    out_.insert(out_.end(), stage_, stage_ + used_);
    used_ = 0;
  }

 private:
  // Pieces are mostly a few bytes (a length, a tag, a number): copied inline in 8-byte words
  // rather than through a call to memcpy.
  static void copy_small(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    if (n >= 8 && n <= 64) {
      std::size_t i = 0;
      for (; i + 8 <= n; i += 8) std::memcpy(out + i, in + i, 8);
      if (i < n) std::memcpy(out + n - 8, in + n - 8, 8);  // the tail, overlapping the last word
    } else if (n < 8) {
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
    } else {
      std::memcpy(out, in, n);
    }
  }

  std::vector<std::uint8_t>& out_;
  std::size_t used_ = 0;
  std::uint8_t stage_[512];
};

template <class Format, class Sink>
class Writer {
 public:
  static constexpr bool is_reader = false;
  using format = Format;

  explicit Writer(Sink& sink) : sink_(sink) {}

  template <class... T>
  void operator()(const T&... values) {
    (write(values), ...);
  }

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  void fail(Error e) {
    if (!error_) error_ = std::move(e);
  }

  // Primitives for hand-written encoders.
  void u8(std::uint8_t v) { put(&v, 1); }
  void raw(std::span<const std::uint8_t> bytes) { put(bytes.data(), bytes.size()); }
  // An unsigned integer of `width` bytes: variable-length under Compact (widths 2..16).
  void uint(u128 v, unsigned width) {
    if (width == 1) return u8(static_cast<std::uint8_t>(v));
    if constexpr (Format::variable_length) {
      std::uint8_t buf[17];
      detail::write_varint(buf, v);
      put(buf, detail::varint_size(v));
    } else {
      std::uint8_t buf[16];
      detail::store_le(buf, v, width);
      put(buf, width);
    }
  }
  void sint(i128 v, unsigned width) {
    if (width == 1) return u8(static_cast<std::uint8_t>(v));
    if constexpr (Format::variable_length) {
      uint(detail::zigzag(v), width);
    } else {
      uint(static_cast<u128>(v), width);
    }
  }
  void length(std::size_t n) { uint(n, 8); }
  void variant_index(std::uint32_t index) { uint(index, 4); }

  // Hash containers are refused (see `is_unordered`): use std::map or std::set.
  template <class T>
  requires(!is_unordered_v<T>) void write(const T& v);

 private:
  void put(const void* data, std::size_t n) {
    if (error_) return;
    if constexpr (std::is_same_v<Sink, CountingSink>) {
      if (!sink_.add(n)) fail(Error::size_limit());
    } else if constexpr (requires(const std::uint8_t* bytes) { sink_.append(bytes, n); }) {
      if (n) sink_.append(static_cast<const std::uint8_t*>(data), n);
    } else {
      if (n) std::memcpy(sink_.reserve(n), data, n);
    }
  }

  template <class Seq>
  void write_sequence(const Seq& seq) {
    length(seq.size());
    for (const auto& e : seq) {
      if (error_) return;
      write(e);
    }
  }

  // A vector of elements of bounded size (see bulk.hpp): counted in one pass, or written a block
  // at a time through a buffer that is wiped afterwards (the elements may be secret).
  template <class Seq>
  void write_run(const Seq& seq) {
    using E = typename Seq::value_type;
    length(seq.size());
    if (error_ || seq.empty()) return;
    if constexpr (std::is_same_v<Sink, CountingSink>) {
      std::size_t total = 0;
      if constexpr (bulk::contiguous<Format, E>) {
        total = seq.size() * sizeof(E);
      } else {
        for (const E& e : seq) total += bulk::size<Format>(e);
      }
      if (!sink_.add(total)) fail(Error::size_limit());
    } else if constexpr (bulk::contiguous<Format, E>) {
      put(seq.data(), seq.size() * sizeof(E));
    } else {
      constexpr std::size_t max = bulk::max_size<Format, E>();
      constexpr std::size_t block_size = max > 2048 ? max : 4096;
      std::uint8_t block[block_size];
      std::size_t used = 0;
      const E* e = seq.data();
      const E* const end = e + seq.size();
      while (e != end) {
        const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(end - e), block_size / max);
        std::uint8_t* p = block;
        for (const E* stop = e + k; e != stop; ++e) bulk::put<Format>(p, *e);
        used = std::max(used, static_cast<std::size_t>(p - block));
        put(block, static_cast<std::size_t>(p - block));
      }
      detail::secure_clear(block, used);
    }
  }

  Sink& sink_;
  std::optional<Error> error_;
};

template <class Format, class Sink>
template <class T>
requires(!is_unordered_v<T>) void Writer<Format, Sink>::write(const T& v) {
  if (error_) return;
  if constexpr (HasMemberWrite<T, Writer>) {
    v.serde_write(*this);
  } else if constexpr (HasFreeWrite<T, Writer>) {
    serde_write(*this, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    u8(v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, u128> || std::is_same_v<T, i128> || std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T> || std::is_same_v<T, i128>) {
      sint(v, sizeof(T));
    } else {
      uint(v, sizeof(T));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    std::uint8_t buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    put(buf, sizeof(T));
  } else if constexpr (FieldlessEnum<T>) {
    variant_index(static_cast<std::uint32_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    length(v.size());
    put(v.data(), v.size());
  } else if constexpr (is_byte_vector<T>::value || InlineByteString<T>) {
    length(v.size());
    put(v.data(), v.size());
  } else if constexpr (bulk::vector_runs<T, Writer>()) {
    write_run(v);
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    write_sequence(v);
  } else if constexpr (is_map<T>::value) {
    length(v.size());
    for (const auto& [key, value] : v) {
      if (error_) return;
      write(key);
      write(value);
    }
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      u8(1);
      write(*v);
    } else {
      u8(0);
    }
  } else if constexpr (is_variant<T>::value) {
    variant_index(static_cast<std::uint32_t>(v.index()));
    std::visit([this](const auto& alt) { write(alt); }, v);
  } else if constexpr (is_unique_ptr<T>::value) {
    if (!v) return fail(Error::custom("cannot encode an empty owning pointer"));
    write(*v);
  } else if constexpr (is_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      put(v.data(), v.size());
    } else {
      for (const auto& e : v) write(e);
    }
  } else if constexpr (is_tuple<T>::value) {
    std::apply([this](const auto&... e) { (write(e), ...); }, v);
  } else if constexpr (std::is_same_v<T, boost::uuids::uuid>) {
    length(16);
    put(v.data, 16);
  } else if constexpr (HasFields<T>) {
    const_cast<T&>(v).fields(*this);
  } else if constexpr (std::is_empty_v<T>) {
    // A unit or field-less record has no bytes.
  } else {
    static_assert(sizeof(T) == 0, "type has no wire form: declare fields() or serde_write/serde_read");
  }
}

}  // namespace serde
