// How a type declares its wire form.
//
// One declaration serves both binary forms (compact and fixed-width) and both directions:
//
//   struct ScheduleRetrieveSecret {
//     Uuid action_id; std::string secret_id;
//     template <class Ar> void fields(Ar& ar) { ar(action_id, secret_id); }
//   };
//
// - A record lists its fields once, in wire order, in `fields`. Writers call it on a const object
//   through a const_cast and never modify the object.
// - An enumeration with payloads is a std::variant whose alternatives are in wire order; the
//   alternative index is the variant index.
// - A field-less enumeration is an `enum class` whose enumerators are 0..N-1 in wire order, with
//   `constexpr std::uint32_t serde_variant_count(E) { return N; }` declared beside it.
// - A type whose bytes do not follow from its fields writes them by hand with the members
//   `template <class W> void serde_write(W&) const` and `template <class R> void serde_read(R&)`
//   (or free functions of the same names found by argument-dependent lookup).
// - Decoding builds values by default construction, then reads into them.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace serde {

template <class T>
concept HasFields = requires(T& v, int& ar) {
  v.template fields<int>(ar);
};

template <class T, class W>
concept HasMemberWrite = requires(const T& v, W& w) {
  v.serde_write(w);
};
template <class T, class R>
concept HasMemberRead = requires(T& v, R& r) {
  v.serde_read(r);
};
template <class T, class W>
concept HasFreeWrite = requires(const T& v, W& w) {
  serde_write(w, v);
};
template <class T, class R>
concept HasFreeRead = requires(T& v, R& r) {
  serde_read(r, v);
};

template <class E>
concept FieldlessEnum = std::is_enum_v<E> && requires(E e) {
  { serde_variant_count(e) } -> std::convertible_to<std::uint32_t>;
};

// A byte string kept inside its object, of at most `inline_capacity` bytes (core::InlineWipedBytes):
// on the wire it is a byte vector (length, then the bytes); a longer length on input is refused.
template <class T>
concept InlineByteString = requires(T& v, const T& c, const std::uint8_t* p, std::size_t n) {
  { T::inline_capacity } -> std::convertible_to<std::size_t>;
  { c.data() } -> std::convertible_to<const std::uint8_t*>;
  { c.size() } -> std::convertible_to<std::size_t>;
  { v.assign(p, n) } -> std::same_as<bool>;
};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_byte_vector : std::false_type {};
template <class A>
struct is_byte_vector<std::vector<std::uint8_t, A>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
// Hash containers iterate in an order that depends on the hash, the bucket count and the insertion
// history, so their bytes would differ between runs and signatures over them would not verify.
// They have no wire form: readers and writers refuse them at compile time.
template <class T>
struct is_unordered : std::false_type {};
template <class T, class H, class E, class A>
struct is_unordered<std::unordered_set<T, H, E, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_unordered<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_unordered<std::unordered_multiset<T, H, E, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_unordered<std::unordered_multimap<K, V, H, E, A>> : std::true_type {};
template <class T>
inline constexpr bool is_unordered_v = is_unordered<std::remove_cvref_t<T>>::value;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};
template <class T>
struct is_unique_ptr : std::false_type {};
template <class T>
struct is_unique_ptr<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_tuple : std::false_type {};
template <class... T>
struct is_tuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple<std::pair<A, B>> : std::true_type {};

// The largest nesting of composite values a reader accepts before it refuses the input.
inline constexpr std::size_t default_depth_limit = 256;

// Decoding never reserves more than this many bytes' worth of elements on the strength of a
// length prefix alone, or the size of the input left when that is larger (each element takes at
// least one byte of it); containers grow as elements are actually read.
inline constexpr std::size_t max_preallocation_bytes = 1 << 20;

}  // namespace serde
