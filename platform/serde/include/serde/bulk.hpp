// Sequences written and read in runs.
//
// A vector whose elements have a bounded wire size is written a block of elements at a time (the
// elements copied into a stack buffer without per-value checks, then handed to the sink in one
// piece) and read with one bounds check per element instead of one per field. Such elements are:
// - plain values: integers, floats, field-less enumerations, inline byte strings (whose `data()`
//   holds `inline_capacity` readable bytes), byte arrays (not truth values: a vector of them is
//   not contiguous);
// - records that list their fields a second time, as references in wire order, through
//     auto serde_bulk() { return std::tie(value, modulo); }
//   every one of them a plain value or a truth value. The list must give the bytes `fields` gives
//   (the tests of each such record compare the two).
// The bytes are those of the element-by-element path. Reading takes a fast path only for input it
// can read without doubt (every field in its shortest range, every length and index in bounds);
// at the first element that is not, it hands over to the element-by-element path, which then
// accepts it or reports the error it always reported.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "serde/format.hpp"
#include "serde/traits.hpp"

namespace serde::bulk {

template <class T>
concept Integer = std::is_integral_v<T> || std::is_same_v<T, u128> || std::is_same_v<T, i128>;

// A value of bounded wire size whose bytes follow from its type alone.
template <class T>
concept Plain = Integer<T> || std::is_floating_point_v<T> || FieldlessEnum<T> || InlineByteString<T> ||
    (is_array<T>::value&& std::is_same_v<typename T::value_type, std::uint8_t>);

template <class T>
concept Field = Plain<T> || std::is_same_v<T, bool>;

template <class T>
struct is_field_tuple : std::false_type {};
template <class... F>
struct is_field_tuple<std::tuple<F&...>> : std::bool_constant<(Field<std::remove_const_t<F>> && ...)> {};

template <class T>
concept Record = requires(T& v) {
  {v.serde_bulk()};
}
&&is_field_tuple<decltype(std::declval<T&>().serde_bulk())>::value;

// An element a vector of which is written and read in runs. Truth values are left out: a vector
// of them is a bit set.
template <class T>
concept Element = (Plain<T> && !std::is_same_v<T, bool>) || Record<T>;

// Elements copied with one memcpy per run: the fixed-width integers of either form and floats,
// when the host order is the wire order.
template <class Format, class T>
inline constexpr bool contiguous = std::endian::native == std::endian::little &&
                                   ((std::is_arithmetic_v<T> && !std::is_same_v<T, bool> &&
                                     (std::is_floating_point_v<T> || sizeof(T) == 1 || !Format::variable_length)) ||
                                    (is_array<T>::value && std::is_same_v<T, std::array<std::uint8_t, sizeof(T)>>));

// The fields of an element, as references.
template <class T>
auto view(T& v) {
  if constexpr (Record<T>) {
    return v.serde_bulk();
  } else {
    return std::tie(v);
  }
}

// Largest encoded size of one field.
template <class Format, class F>
constexpr std::size_t max_field_size() {
  if constexpr (std::is_same_v<F, bool>) {
    return 1;
  } else if constexpr (Integer<F>) {
    return sizeof(F) == 1 ? 1 : Format::variable_length ? 1 + sizeof(F) : sizeof(F);
  } else if constexpr (std::is_floating_point_v<F>) {
    return sizeof(F);
  } else if constexpr (FieldlessEnum<F>) {
    return Format::variable_length ? 5 : 4;
  } else if constexpr (InlineByteString<F>) {
    return (Format::variable_length ? 9 : 8) + F::inline_capacity;
  } else {
    return sizeof(F);
  }
}

template <class Format, class T>
constexpr std::size_t max_size() {
  using V = decltype(view(std::declval<T&>()));
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + max_field_size<Format, std::remove_cvref_t<std::tuple_element_t<I, V>>>());
  }
  (std::make_index_sequence<std::tuple_size_v<V>>{});
}

// Smallest encoded size of one field: a one-byte integer, index or length in the compact form,
// the fixed width in the other.
template <class Format, class F>
constexpr std::size_t min_field_size() {
  if constexpr (std::is_same_v<F, bool>) {
    return 1;
  } else if constexpr (Integer<F>) {
    return Format::variable_length ? 1 : sizeof(F);
  } else if constexpr (std::is_floating_point_v<F>) {
    return sizeof(F);
  } else if constexpr (FieldlessEnum<F>) {
    return Format::variable_length ? 1 : 4;
  } else if constexpr (InlineByteString<F>) {
    return Format::variable_length ? 1 : 8;
  } else {
    return sizeof(F);
  }
}

// Smallest encoded size of one element: the input left bounds how many of them it can hold.
template <class Format, class T>
constexpr std::size_t min_size() {
  using V = decltype(view(std::declval<T&>()));
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + min_field_size<Format, std::remove_cvref_t<std::tuple_element_t<I, V>>>());
  }
  (std::make_index_sequence<std::tuple_size_v<V>>{});
}

// ---- writing ----

template <class Format>
inline void put_uint(std::uint8_t*& p, u128 v, unsigned width) {
  if constexpr (Format::variable_length) {
    detail::write_varint(p, v);
    p += detail::varint_size(v);
  } else {
    detail::store_le(p, v, width);
    p += width;
  }
}

template <class Format, class F>
inline void put_field(std::uint8_t*& p, const F& v) {
  if constexpr (std::is_same_v<F, bool>) {
    *p++ = v ? 1 : 0;
  } else if constexpr (Integer<F>) {
    if constexpr (sizeof(F) == 1) {
      *p++ = static_cast<std::uint8_t>(v);
    } else if constexpr (std::is_signed_v<F> || std::is_same_v<F, i128>) {
      put_uint<Format>(p, Format::variable_length ? detail::zigzag(v) : static_cast<u128>(v), sizeof(F));
    } else {
      put_uint<Format>(p, v, sizeof(F));
    }
  } else if constexpr (std::is_floating_point_v<F>) {
    std::memcpy(p, &v, sizeof(F));
    p += sizeof(F);
  } else if constexpr (FieldlessEnum<F>) {
    put_uint<Format>(p, static_cast<std::uint32_t>(v), 4);
  } else if constexpr (InlineByteString<F>) {
    // The whole inline buffer is copied (a constant-size copy, a few vector moves) and p moved by
    // the size: the bytes past it are zero and are overwritten by what follows, or not emitted.
    const std::size_t n = v.size();
    put_uint<Format>(p, n, 8);
    std::memcpy(p, v.data(), F::inline_capacity);
    p += n;
  } else {
    std::memcpy(p, v.data(), v.size());
    p += v.size();
  }
}

// Writes one element at p (which has max_size() bytes of room) and moves p past it.
template <class Format, class T>
inline void put(std::uint8_t*& p, const T& v) {
  std::apply([&p](const auto&... f) { (put_field<Format>(p, f), ...); }, view(const_cast<T&>(v)));
}

template <class Format, class F>
inline std::size_t field_size(const F& v) {
  if constexpr (Format::variable_length && Integer<F> && sizeof(F) > 1) {
    if constexpr (std::is_signed_v<F> || std::is_same_v<F, i128>) {
      return detail::varint_size(detail::zigzag(v));
    } else {
      return detail::varint_size(v);
    }
  } else if constexpr (Format::variable_length && FieldlessEnum<F>) {
    return detail::varint_size(static_cast<std::uint32_t>(v));
  } else if constexpr (InlineByteString<F>) {
    return (Format::variable_length ? detail::varint_size(v.size()) : 8) + v.size();
  } else {
    return max_field_size<Format, F>();
  }
}

template <class Format, class T>
inline std::size_t size(const T& v) {
  return std::apply([](const auto&... f) { return (std::size_t{0} + ... + field_size<Format>(f)); },
                    view(const_cast<T&>(v)));
}

// ---- reading ----

// An unsigned integer of `width` bytes in its shortest range (at most 1 + width bytes under
// Compact); false for anything the element-by-element path must judge.
template <class Format>
inline bool take_uint(const std::uint8_t*& p, u128& v, unsigned width) {
  if constexpr (Format::variable_length) {
    const std::uint8_t marker = *p;
    if (marker <= 250) {
      v = marker;
      p += 1;
      return true;
    }
    const unsigned n = marker == 251 ? 2 : marker == 252 ? 4 : marker == 253 ? 8 : marker == 254 ? 16 : 0;
    if (n == 0 || n > width) return false;
    v = detail::load_le(p + 1, n);
    p += 1 + n;
    if (width == 2 && v > 0xFFFF) return false;
    if (width == 4 && v > 0xFFFFFFFFull) return false;
    return true;
  } else {
    v = detail::load_le(p, width);
    p += width;
    return true;
  }
}

template <class Format, class F>
inline bool take_field(const std::uint8_t*& p, F& v) {
  if constexpr (std::is_same_v<F, bool>) {
    if (*p > 1) return false;
    v = *p++ == 1;
    return true;
  } else if constexpr (Integer<F>) {
    if constexpr (sizeof(F) == 1) {
      if constexpr (std::is_signed_v<F>) {
        v = static_cast<F>(static_cast<std::int8_t>(*p++));
      } else {
        v = static_cast<F>(*p++);
      }
      return true;
    } else {
      u128 u = 0;
      if (!take_uint<Format>(p, u, sizeof(F))) return false;
      if constexpr (std::is_signed_v<F> || std::is_same_v<F, i128>) {
        i128 x = 0;
        if constexpr (Format::variable_length) {
          x = detail::unzigzag(u);
        } else {
          const unsigned shift = 128 - 8 * sizeof(F);
          x = static_cast<i128>(u << shift) >> shift;
        }
        if constexpr (sizeof(F) < 16) {
          if (x < static_cast<i128>(std::numeric_limits<F>::min()) ||
              x > static_cast<i128>(std::numeric_limits<F>::max()))
            return false;
        }
        v = static_cast<F>(x);
      } else {
        v = static_cast<F>(u);
      }
      return true;
    }
  } else if constexpr (std::is_floating_point_v<F>) {
    std::memcpy(&v, p, sizeof(F));
    p += sizeof(F);
    return true;
  } else if constexpr (FieldlessEnum<F>) {
    u128 index = 0;
    if (!take_uint<Format>(p, index, 4)) return false;
    if (index >= static_cast<std::uint32_t>(serde_variant_count(F{}))) return false;
    v = static_cast<F>(static_cast<std::uint32_t>(index));
    return true;
  } else if constexpr (InlineByteString<F>) {
    u128 n = 0;
    if (!take_uint<Format>(p, n, 8) || n > F::inline_capacity) return false;
    v.assign(p, static_cast<std::size_t>(n));
    p += static_cast<std::size_t>(n);
    return true;
  } else {
    std::memcpy(v.data(), p, v.size());
    p += v.size();
    return true;
  }
}

// Reads one element from p (which has max_size() bytes readable) into v, a default-constructed
// element, and moves p past it; false, with v partly read and p anywhere, for input the
// element-by-element path must judge.
template <class Format, class T>
inline bool take(const std::uint8_t*& p, T& v) {
  return std::apply([&p](auto&... f) { return (take_field<Format>(p, f) && ...); }, view(v));
}

// True when neither the element nor any of its fields has a hand-written form for `Archive` (a
// Writer or a Reader): then a run gives the bytes the element-by-element path gives.
template <class T, class Archive>
constexpr bool hand_written() {
  if constexpr (Archive::is_reader) {
    return HasMemberRead<T, Archive> || HasFreeRead<T, Archive>;
  } else {
    return HasMemberWrite<T, Archive> || HasFreeWrite<T, Archive>;
  }
}
template <class T, class Archive>
constexpr bool runs() {
  if constexpr (!Element<T>) {
    return false;
  } else {
    using V = decltype(view(std::declval<T&>()));
    return !hand_written<T, Archive>()&&[]<std::size_t... I>(std::index_sequence<I...>) {
      return (!hand_written<std::remove_cvref_t<std::tuple_element_t<I, V>>, Archive>() && ...);
    }
    (std::make_index_sequence<std::tuple_size_v<V>>{});
  }
}

// True for a vector whose elements run (see `runs`).
template <class T, class Archive>
constexpr bool vector_runs() {
  if constexpr (is_vector<T>::value) {
    return runs<typename T::value_type, Archive>();
  } else {
    return false;
  }
}

}  // namespace serde::bulk
