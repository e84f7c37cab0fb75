// The reading side of both binary forms.
//
// `Reader<Format>` reads values from the front of a byte span it does not own. Input is hostile:
// a length never sizes an allocation beyond what the remaining input can hold, a count larger than
// the remaining input fails at once, and nesting deeper than the depth limit is refused. A failure
// is sticky: after it every read is a no-op and `error()` holds the first failure.
#pragma once

#include <algorithm>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serde/bulk.hpp"
#include "serde/error.hpp"
#include "serde/format.hpp"
#include "serde/traits.hpp"
#include "serde/utf8.hpp"

namespace serde {

template <class Format>
class Reader {
 public:
  static constexpr bool is_reader = true;
  using format = Format;

  explicit Reader(std::span<const std::uint8_t> input, std::size_t depth_limit = default_depth_limit)
      : in_(input), depth_limit_(depth_limit) {}

  template <class... T>
  void operator()(T&... values) {
    (read(values), ...);
  }

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  void fail(Error e) {
    if (!error_) error_ = std::move(e);
  }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }

  // Primitives for hand-written decoders. On failure they return zero values and set error().
  std::uint8_t u8() {
    std::uint8_t v = 0;
    if (const std::uint8_t* p = take(1)) v = *p;
    return v;
  }
  // Bytes of a known size, viewed in place (empty span on failure).
  std::span<const std::uint8_t> raw(std::size_t n) {
    const std::uint8_t* p = take(n);
    return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>{};
  }
  u128 uint(unsigned width) {
    if (width == 1) return u8();
    if constexpr (Format::variable_length) {
      return varint(width);
    } else {
      const std::uint8_t* p = take(width);
      return p ? detail::load_le(p, width) : 0;
    }
  }
  i128 sint(unsigned width) {
    if (width == 1) return static_cast<std::int8_t>(u8());
    if constexpr (Format::variable_length) {
      return detail::unzigzag(varint(width));
    } else {
      const std::uint8_t* p = take(width);
      if (!p) return 0;
      const u128 v = detail::load_le(p, width);
      const unsigned shift = 128 - 8 * width;
      return static_cast<i128>(v << shift) >> shift;  // sign-extend
    }
  }
  // The input not read yet, viewed in place, for decoders that read many values at once; `skip`
  // then moves past the n bytes of it they took (at most remaining()).
  std::span<const std::uint8_t> rest() const { return in_.subspan(pos_); }
  void skip(std::size_t n) { pos_ += std::min(n, remaining()); }
  std::uint64_t length() { return static_cast<std::uint64_t>(uint(8)); }
  // Reads a length that must be satisfiable by the remaining input at `min_element_size` bytes
  // per element; fails with the end-of-input error otherwise.
  std::size_t bounded_length(std::size_t min_element_size = 1) {
    const std::uint64_t n = length();
    if (error_) return 0;
    if (min_element_size > 0 && n > remaining() / min_element_size) {
      fail(Error::unexpected_end());
      return 0;
    }
    return static_cast<std::size_t>(n);
  }
  std::uint32_t variant_index(std::uint32_t count) {
    const auto index = static_cast<std::uint32_t>(uint(4));
    if (!error_ && index >= count) fail(Error::invalid_variant(index, count));
    return index;
  }

  // Counts one level of nesting for the lifetime of the guard.
  class Nest {
   public:
    explicit Nest(Reader& r) : r_(r) {
      if (++r_.depth_ > r_.depth_limit_) r_.fail(Error::depth_limit());
    }
    ~Nest() { --r_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Reader& r_;
  };

  // Hash containers are refused (see `is_unordered`): use std::map or std::set.
  template <class T>
  requires(!is_unordered_v<T>) void read(T& v);

 private:
  const std::uint8_t* take(std::size_t n) {
    if (error_) return nullptr;
    if (n > remaining()) {
      fail(Error::unexpected_end());
      return nullptr;
    }
    const std::uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }

  u128 varint(unsigned width) {
    const std::uint8_t marker = u8();
    if (error_) return 0;
    u128 v = 0;
    switch (marker) {
      case 251:
        v = uint_le(2);
        break;
      case 252:
        v = uint_le(4);
        break;
      case 253:
        v = uint_le(8);
        break;
      case 254:
        if (width < 16) {
          fail(Error::u128_range());
          return 0;
        }
        v = uint_le(16);
        break;
      case 255:
        fail(Error::reserved_marker());
        return 0;
      default:
        v = marker;
    }
    if (error_) return 0;
    if (width == 2 && v > 0xFFFF) fail(Error::integer_too_large("u16", static_cast<std::uint64_t>(v)));
    if (width == 4 && v > 0xFFFFFFFFull) fail(Error::integer_too_large("u32", static_cast<std::uint64_t>(v)));
    return error_ ? 0 : v;
  }
  u128 uint_le(unsigned width) {
    const std::uint8_t* p = take(width);
    return p ? detail::load_le(p, width) : 0;
  }

  template <std::size_t N>
  static std::string_view inline_capacity_text() {
    static const std::string text = "at most " + std::to_string(N) + " bytes";
    return text;
  }

  template <class Seq, class Insert>
  void read_elements(Seq& seq, Insert insert) {
    using E = std::remove_cvref_t<typename Seq::value_type>;
    const std::size_t n = bounded_length(std::is_empty_v<E> ? 0 : 1);
    if constexpr (std::is_empty_v<E>) {
      if (n > max_preallocation_bytes) return fail(Error::unexpected_end());
    }
    if constexpr (requires { seq.reserve(n); }) {
      // Room for every element announced, as far as the input left could pay for it byte for byte
      // (never less than the fixed allowance): large sequences grow once or not at all.
      const std::size_t allowance = std::max(max_preallocation_bytes, remaining());
      seq.reserve(std::min(n, allowance / std::max<std::size_t>(sizeof(E), 1)));
    }
    for (std::size_t i = 0; i < n && !error_; ++i) insert(seq);
  }

  // A vector of elements of bounded size (see bulk.hpp), under the same length and allocation
  // bounds as any sequence. Fixed-width numbers are copied in one piece when the input holds them
  // all. Otherwise the first element is read as usual (it meets the depth limit as every element
  // would), then elements are taken in place while the input holds a largest element and each
  // reads without doubt; the rest, from the first element that does not, as usual.
  template <class Seq>
  void read_run(Seq& seq) {
    using E = typename Seq::value_type;
    const std::size_t n = bounded_length(1);
    if (error_ || n == 0) return;
    if constexpr (bulk::contiguous<Format, E>) {
      if (n <= remaining() / sizeof(E)) {
        seq.resize(n);
        std::memcpy(seq.data(), in_.data() + pos_, n * sizeof(E));
        pos_ += n * sizeof(E);
        return;
      }
    }
    // Every element takes at least `min_size` bytes, so the input left holds at most that many:
    // room for them is no more than reading them would take, and a well-formed run gets all of
    // its room at once, never moved while it is read (nor its moved-from elements wiped).
    const std::size_t allowance = std::max(max_preallocation_bytes / sizeof(E),
                                           remaining() / std::max<std::size_t>(bulk::min_size<Format, E>(), 1));
    seq.reserve(std::min(n, allowance));
    read(seq.emplace_back());
    std::size_t i = 1;
    if (!error_) {
      constexpr std::size_t max = bulk::max_size<Format, E>();
      const std::uint8_t* p = in_.data() + pos_;
      const std::uint8_t* const end = in_.data() + in_.size();
      for (; i < n && static_cast<std::size_t>(end - p) >= max; ++i) {
        const std::uint8_t* const start = p;
        if (!bulk::take<Format>(p, seq.emplace_back())) {
          seq.pop_back();
          p = start;
          break;
        }
      }
      pos_ = static_cast<std::size_t>(p - in_.data());
    }
    for (; i < n && !error_; ++i) read(seq.emplace_back());
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t depth_limit_;
  std::optional<Error> error_;
};

template <class Format>
template <class T>
requires(!is_unordered_v<T>) void Reader<Format>::read(T& v) {
  if (error_) return;
  if constexpr (HasMemberRead<T, Reader>) {
    Nest nest(*this);
    if (!error_) v.serde_read(*this);
  } else if constexpr (HasFreeRead<T, Reader>) {
    Nest nest(*this);
    if (!error_) serde_read(*this, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    const std::uint8_t b = u8();
    if (error_) return;
    if (b > 1) return fail(Error::invalid_bool(b));
    v = b == 1;
  } else if constexpr (std::is_same_v<T, u128> || std::is_same_v<T, i128> || std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T> || std::is_same_v<T, i128>) {
      const i128 x = sint(sizeof(T));
      if constexpr (sizeof(T) < 16) {
        if (x < static_cast<i128>(std::numeric_limits<T>::min()) ||
            x > static_cast<i128>(std::numeric_limits<T>::max())) {
          return fail(Error::integer_too_large(sizeof(T) == 2   ? "i16"
                                               : sizeof(T) == 4 ? "i32"
                                                                : "i64",
                                               static_cast<std::uint64_t>(x)));
        }
      }
      v = static_cast<T>(x);
    } else {
      v = static_cast<T>(uint(sizeof(T)));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (const std::uint8_t* p = take(sizeof(T))) std::memcpy(&v, p, sizeof(T));
  } else if constexpr (FieldlessEnum<T>) {
    v = static_cast<T>(variant_index(static_cast<std::uint32_t>(serde_variant_count(T{}))));
  } else if constexpr (std::is_same_v<T, std::string>) {
    const std::size_t n = bounded_length();
    const std::uint8_t* p = take(n);
    if (!p) return;
    if (auto problem = utf8_problem(std::span<const std::uint8_t>(p, n))) return fail(Error::invalid_utf8(*problem));
    v.assign(reinterpret_cast<const char*>(p), n);
  } else if constexpr (InlineByteString<T>) {
    const std::uint64_t n = length();
    if (error_) return;
    if (n > remaining()) return fail(Error::unexpected_end());
    if (n > T::inline_capacity) return fail(Error::invalid_length(n, inline_capacity_text<T::inline_capacity>()));
    v.assign(take(n), static_cast<std::size_t>(n));
  } else if constexpr (is_byte_vector<T>::value) {
    const std::size_t n = bounded_length();
    if (const std::uint8_t* p = take(n)) v.assign(p, p + n);
  } else if constexpr (bulk::vector_runs<T, Reader>()) {
    Nest nest(*this);
    v.clear();
    read_run(v);
  } else if constexpr (is_vector<T>::value) {
    Nest nest(*this);
    v.clear();
    read_elements(v, [this](T& seq) {
      seq.emplace_back();
      read(seq.back());
    });
  } else if constexpr (is_set<T>::value) {
    Nest nest(*this);
    v.clear();
    read_elements(v, [this](T& seq) {
      typename T::value_type e{};
      read(e);
      if (!error_) seq.insert(std::move(e));
    });
  } else if constexpr (is_map<T>::value) {
    Nest nest(*this);
    v.clear();
    using K = typename T::key_type;
    using V = typename T::mapped_type;
    const std::size_t n = bounded_length(std::is_empty_v<K> && std::is_empty_v<V> ? 0 : 1);
    if constexpr (std::is_empty_v<K> && std::is_empty_v<V>) {
      if (n > max_preallocation_bytes) return fail(Error::unexpected_end());
    }
    for (std::size_t i = 0; i < n && !error_; ++i) {
      K key{};
      V value{};
      read(key);
      read(value);
      if (!error_) v.insert_or_assign(std::move(key), std::move(value));
    }
  } else if constexpr (is_optional<T>::value) {
    Nest nest(*this);
    const std::uint8_t tag = u8();
    if (error_) return;
    if (tag == 0) {
      v.reset();
    } else if (tag == 1) {
      v.emplace();
      read(*v);
    } else {
      fail(Error::invalid_tag(tag));
    }
  } else if constexpr (is_variant<T>::value) {
    Nest nest(*this);
    const std::uint32_t index = variant_index(static_cast<std::uint32_t>(std::variant_size_v<T>));
    if (error_) return;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((index == I ? (read(v.template emplace<I>()), true) : false) || ...);
    }
    (std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (is_unique_ptr<T>::value) {
    Nest nest(*this);
    if (error_) return;
    v = std::make_unique<typename T::element_type>();
    read(*v);
  } else if constexpr (is_array<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::uint8_t>) {
      if (const std::uint8_t* p = take(v.size())) std::memcpy(v.data(), p, v.size());
    } else {
      Nest nest(*this);
      for (auto& e : v) read(e);
    }
  } else if constexpr (is_tuple<T>::value) {
    Nest nest(*this);
    std::apply([this](auto&... e) { (read(e), ...); }, v);
  } else if constexpr (std::is_same_v<T, boost::uuids::uuid>) {
    const std::uint64_t n = length();
    if (error_) return;
    if (n != 16) {
      return fail(Error::custom("UUID parsing failed: invalid length: expected 16 bytes, found " + std::to_string(n)));
    }
    if (const std::uint8_t* p = take(16)) std::memcpy(v.data, p, 16);
  } else if constexpr (HasFields<T>) {
    Nest nest(*this);
    if (!error_) v.fields(*this);
  } else if constexpr (std::is_empty_v<T>) {
  } else {
    static_assert(sizeof(T) == 0, "type has no wire form: declare fields() or serde_write/serde_read");
  }
}

}  // namespace serde
