// The building blocks of every protocol and execution-machine message.
//
// The cluster's multi-party protocols compose: one step of a protocol runs a sub-protocol, and the
// message of that step is the whole message of the sub-protocol. Every message type is therefore
// one of three shapes, each written once here:
//
//   Newtype<"MultStateMessage", std::vector<math::EncodedModularNumber>>
//       a record with one unnamed field; on the wire the field alone.
//   Variant<"Mult", MultStateMessage>            (newtype variant: one payload)
//   Variant<"Mult", MultStateMessage, uint32_t>  (tuple variant: the payload, then a 32-bit number)
//   Variant<"Bootstrap">                         (unit variant: no payload)
//       one variant of an enumeration, named as the protocol names it.
//   struct LambdaStateMessage : StateMessage<LambdaStateMessage, "LambdaStateMessage",
//                                            Variant<...>, Variant<...>, ...> {};
//       a closed enumeration; the variants are listed in wire order, so the position of each in
//       the list is its variant index on the wire.
//
// All three are plain owned values: copyable, movable, comparable, safe to read from several
// threads at once. They take part in both binary forms of serde through `fields`; decoding an
// index at or above the variant count fails with serde's invalid-value error ("invalid value:
// integer `5`, expected variant index 0 <= i < 5").
//
// Debug forms follow the nesting ("LambdaStateMessage::PassiveExp(ExpStateMessage::Mult(
// MultStateMessage([]), 7))"). The messages carry shares and random material: numbers show only
// their modulus and byte count (their own debug form), raw bytes only their count. None of these
// types has a display form.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace protocols {

// A name given as a template argument ("Mult", "LambdaStateMessage").
template <std::size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {

template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_byte_array : std::false_type {};
template <std::size_t N>
struct is_byte_array<std::array<std::uint8_t, N>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Appended piece by piece: g++ 12 warns of an overlapping copy (-Wrestrict, a false positive) in
// `"<" + std::to_string(n)`, a literal put in front of a temporary string.
inline std::string byte_count(std::size_t n) {
  std::string out = "<";
  out += std::to_string(n);
  out += n == 1 ? " byte>" : " bytes>";
  return out;
}

}  // namespace detail

// The debug form of one payload: its own `debug()` where it has one; byte strings as their length
// only; lists element by element; integers in decimal.
template <class T>
std::string debug_of(const T& v) {
  if constexpr (requires { v.debug(); }) {
    return v.debug();
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>> || detail::is_byte_array<T>::value) {
    return detail::byte_count(v.size());
  } else if constexpr (detail::is_std_vector<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += debug_of(v[i]);
    }
    return out + "]";
  } else if constexpr (detail::is_pair<T>::value) {
    std::string out = "(";  // appended, as in `byte_count`
    out += debug_of(v.first);
    out += ", ";
    out += debug_of(v.second);
    return out + ")";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else {
    static_assert(sizeof(T) == 0, "no debug form for this payload");
  }
}

// A record with one unnamed field, written on the wire as that field alone.
template <Name N, class Field>
struct Newtype {
  static constexpr std::string_view name = N.view();

  Field contents{};

  template <class Ar>
  void fields(Ar& ar) {
    ar(contents);
  }
  friend bool operator==(const Newtype&, const Newtype&) = default;
  std::string debug() const { return std::string(name) + "(" + debug_of(contents) + ")"; }
};

// One variant of an enumeration. Specialised below by the number of its payloads.
template <Name N, class... Payload>
struct Variant;

// Unit variant: only the index travels.
template <Name N>
struct Variant<N> {
  static constexpr std::string_view name = N.view();

  template <class Ar>
  void fields(Ar&) {}
  friend bool operator==(const Variant&, const Variant&) = default;
  std::string debug() const { return std::string(name); }
};

// Newtype variant: the index, then the payload.
template <Name N, class Payload>
struct Variant<N, Payload> {
  static constexpr std::string_view name = N.view();

  Payload message{};

  template <class Ar>
  void fields(Ar& ar) {
    ar(message);
  }
  friend bool operator==(const Variant&, const Variant&) = default;
  std::string debug() const { return std::string(name) + "(" + debug_of(message) + ")"; }
};

// Tuple variant of a message and an unsigned 32-bit number: the index, the message, then the
// number (variable-length in the compact form). What the number means is the business of the
// nodes that run the protocol; it is carried unread.
template <Name N, class Payload>
struct Variant<N, Payload, std::uint32_t> {
  static constexpr std::string_view name = N.view();

  Payload message{};
  std::uint32_t number = 0;

  template <class Ar>
  void fields(Ar& ar) {
    ar(message, number);
  }
  friend bool operator==(const Variant&, const Variant&) = default;
  std::string debug() const {
    return std::string(name) + "(" + debug_of(message) + ", " + std::to_string(number) + ")";
  }
};

// A closed enumeration of variants, in wire order. Each enumeration is its own type, declared as
//
//   struct LambdaStateMessage : StateMessage<LambdaStateMessage, "LambdaStateMessage", ...> {};
//
// A value holds exactly one variant (the first one when default-constructed, as decoding starts
// from) and owns its payload.
template <class Self, Name N, class... Variants>
struct StateMessage {
  static_assert(sizeof...(Variants) > 0, "an enumeration needs at least one variant");

  static constexpr std::string_view name = N.view();
  static constexpr std::size_t variant_count = sizeof...(Variants);
  static constexpr std::array<std::string_view, variant_count> variant_names{Variants::name...};

  std::variant<Variants...> value;

  // The position of the variant called `V`; compilation fails for an unknown or repeated name.
  template <Name V>
  static consteval std::size_t index_of() {
    std::size_t found = variant_count;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < variant_count; ++i) {
      if (variant_names[i] == V.view()) {
        found = i;
        ++matches;
      }
    }
    if (matches != 1) throw "variant name must name exactly one variant";  // rejected at compile time
    return found;
  }

  template <Name V>
  using variant_type = std::variant_alternative_t<index_of<V>(), std::variant<Variants...>>;

  // Builds the variant called `V` around its payload(s): make<"Dice">(dice), make<"Mult">(mult, 3u).
  template <Name V, class... Args>
  static Self make(Args&&... args) {
    Self self;
    self.value.template emplace<index_of<V>()>(variant_type<V>{std::forward<Args>(args)...});
    return self;
  }

  std::size_t index() const { return value.index(); }
  std::string_view variant_name() const { return variant_names[value.index()]; }

  // The variant called `V`, or nullptr when the value holds another one.
  template <Name V>
  const variant_type<V>* get_if() const {
    return std::get_if<index_of<V>()>(&value);
  }
  template <Name V>
  variant_type<V>* get_if() {
    return std::get_if<index_of<V>()>(&value);
  }

  template <class Ar>
  void fields(Ar& ar) {
    ar(value);
  }
  friend bool operator==(const StateMessage&, const StateMessage&) = default;
  std::string debug() const {
    return std::string(name) + "::" + std::visit([](const auto& v) { return v.debug(); }, value);
  }
};

}  // namespace protocols
