// The building blocks of the operations' error enumerations.
//
// Every operation has an error enumeration of its own. The same names recur across them with
// different wire indexes, payloads and phrases, so each enumeration is one declaration that lists
// its variants in wire order, each with its name and its display phrase:
//
//   struct RetrieveSecretError : ErrorEnum<RetrieveSecretError, "RetrieveSecretError",
//                                          Auth<"DealerAuthentication", "dealer authentication error: ">,
//                                          Text<"DealerScheduling", "schedule dealer failed: ">,
//                                          Unit<"TimedOut", "timed out">> {};
//
// Payload kinds:
//   Unit<N, P>        no payload; displays P
//   Text<N, P>        one unnamed text; displays P + text; debug N("text")
//   Msg<N, P>         a record variant { msg }; displays P + msg; debug N { msg: "text" }
//   Auth<N, P>        an AuthenticationError; displays P + its display; debug N(Variant)
//   Encoding<N, P, S> an EncodingError; displays P, followed by its display when S is true
//   TextList<N, P>    a list of texts; displays P + ["a", "b"]
//   Transport<N>      a TransportError; displays the error's own text alone
// On the wire a value is its variant index (compact integer) followed by the payload: nothing, a
// text, the text of `msg` (no field name), the wrapped error in its own form, or the list's count
// and texts. Decoding an index at or above the variant count fails with "... expected variant
// index 0 <= i < N".
//
// Values are plain data: copies are deep, and they may move between threads. Texts are the
// failures' display texts; they never hold secret material.
//
// The declarations above only describe the variants. A value stores each variant as a
// `Slot<Self, I, Payload>`: the enumeration, the wire index and one of the few payload kinds,
// with its name and phrase read from the enumeration's tables. The names and phrases therefore
// never become part of the stored types, whose names the compiler writes into every function
// the variant machinery instantiates for them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/types/debug_text.hpp"
#include "cvm_runtime/authentication_message/authentication_error.hpp"
#include "cvm_runtime/services/transport/transport_error.hpp"
#include "protocols/state_message.hpp"
#include "variables/errors/encoding_error.hpp"

namespace cvm_runtime::errors {

using protocols::Name;

// The stored payloads, one per payload kind; each displays itself after a phrase and debugs
// itself after a name.
namespace payload {

struct Unit {
  template <class Ar>
  void fields(Ar&) {}
  std::string display(std::string_view phrase) const { return std::string(phrase); }
  std::string debug(std::string_view name) const { return std::string(name); }
  friend bool operator==(const Unit&, const Unit&) = default;
};

struct Text {
  std::string text;
  template <class Ar>
  void fields(Ar& ar) {
    ar(text);
  }
  std::string display(std::string_view phrase) const { return std::string(phrase) + text; }
  std::string debug(std::string_view name) const {
    return std::string(name) + "(" + basic_types::debug_quoted(text) + ")";
  }
  friend bool operator==(const Text&, const Text&) = default;
};

struct Msg {
  std::string msg;
  template <class Ar>
  void fields(Ar& ar) {
    ar(msg);
  }
  std::string display(std::string_view phrase) const { return std::string(phrase) + msg; }
  std::string debug(std::string_view name) const {
    return std::string(name) + " { msg: " + basic_types::debug_quoted(msg) + " }";
  }
  friend bool operator==(const Msg&, const Msg&) = default;
};

struct Auth {
  authentication_message::AuthenticationError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display(std::string_view phrase) const { return std::string(phrase) + error.display(); }
  std::string debug(std::string_view name) const { return std::string(name) + "(" + error.debug() + ")"; }
  friend bool operator==(const Auth&, const Auth&) = default;
};

template <bool ShowPayload>
struct Encoding {
  variables::EncodingError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display(std::string_view phrase) const {
    return ShowPayload ? std::string(phrase) + error.display() : std::string(phrase);
  }
  std::string debug(std::string_view name) const { return std::string(name) + "(" + error.debug() + ")"; }
  friend bool operator==(const Encoding&, const Encoding&) = default;
};

// The debug form of a list of texts: ["a", "b"].
inline std::string debug_text_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += basic_types::debug_quoted(items[i]);
  }
  return out + "]";
}

struct TextList {
  std::vector<std::string> items;
  template <class Ar>
  void fields(Ar& ar) {
    ar(items);
  }
  std::string display(std::string_view phrase) const { return std::string(phrase) + debug_text_list(items); }
  std::string debug(std::string_view name) const { return std::string(name) + "(" + debug_text_list(items) + ")"; }
  friend bool operator==(const TextList&, const TextList&) = default;
};

// The phrase is not shown: the error's own text stands alone.
struct Transport {
  services::transport::TransportError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display(std::string_view) const { return error.display(); }
  std::string debug(std::string_view name) const { return std::string(name) + "(" + error.debug() + ")"; }
  friend bool operator==(const Transport&, const Transport&) = default;
};

}  // namespace payload

using payload::debug_text_list;

// The declarations of the variants: a name, a phrase and a payload kind.
template <Name N, Name Phrase, class P>
struct Declared {
  static constexpr std::string_view name = N.view();
  static constexpr std::string_view phrase = Phrase.view();
  using payload = P;
};

template <Name N, Name Phrase>
struct Unit : Declared<N, Phrase, payload::Unit> {};
template <Name N, Name Phrase>
struct Text : Declared<N, Phrase, payload::Text> {};
template <Name N, Name Phrase>
struct Msg : Declared<N, Phrase, payload::Msg> {};
template <Name N, Name Phrase>
struct Auth : Declared<N, Phrase, payload::Auth> {};
template <Name N, Name Phrase, bool ShowPayload>
struct Encoding : Declared<N, Phrase, payload::Encoding<ShowPayload>> {};
template <Name N, Name Phrase>
struct TextList : Declared<N, Phrase, payload::TextList> {};
template <Name N>
struct Transport : Declared<N, "", payload::Transport> {};

// Variant `I` of the enumeration `Self` as a value holds it: its payload's fields, its name and
// its display and debug forms.
template <class Self, std::size_t I, class P>
struct Slot : P {
  static constexpr std::string_view name = Self::variant_names[I];
  std::string display() const { return P::display(Self::variant_phrases[I]); }
  std::string debug() const { return P::debug(name); }
  friend bool operator==(const Slot&, const Slot&) = default;
};

// The value of an enumeration and what works on it without knowing the variants' names.
//
// Besides its variant, a value made by this process may carry the texts of the failures below it
// (`causes`, outermost first): what the client's own step saw fail, such as the reason a cluster's
// descriptor could not be had. They never travel (the wire holds the variant alone) and take no
// part in equality; a decoded value has none.
template <class Self, class... Slots>
struct EnumValue {
  using Storage = std::variant<Slots...>;
  Storage value;
  std::vector<std::string> causes;

  std::size_t index() const { return value.index(); }
  std::string_view variant_name() const { return Self::variant_names[value.index()]; }
  std::string display() const {
    return std::visit([](const auto& v) { return v.display(); }, value);
  }
  std::string debug() const {
    return std::visit([](const auto& v) { return v.debug(); }, value);
  }
  template <class Ar>
  void fields(Ar& ar) {
    ar(value);
  }
  // This value with `below` (outermost first) as its causes; empty texts say nothing and are left out.
  Self caused_by(std::vector<std::string> below) && {
    causes.clear();
    for (std::string& text : below)
      if (!text.empty()) causes.push_back(std::move(text));
    return std::move(static_cast<Self&>(*this));
  }
  friend bool operator==(const EnumValue& a, const EnumValue& b) { return a.value == b.value; }
};

namespace detail {
template <class Self, class Indexes, class... Variants>
struct enum_value;
template <class Self, std::size_t... I, class... Variants>
struct enum_value<Self, std::index_sequence<I...>, Variants...> {
  using type = EnumValue<Self, Slot<Self, I, typename Variants::payload>...>;
};
}  // namespace detail

// A closed error enumeration, variants in wire order. A value holds exactly one variant (the first
// one when default-constructed, as decoding starts from).
template <class Self, Name N, class... Variants>
struct ErrorEnum : detail::enum_value<Self, std::index_sequence_for<Variants...>, Variants...>::type {
  using Value = typename detail::enum_value<Self, std::index_sequence_for<Variants...>, Variants...>::type;
  static constexpr std::string_view name = N.view();
  static constexpr std::size_t variant_count = sizeof...(Variants);
  static constexpr std::array<std::string_view, variant_count> variant_names{Variants::name...};
  static constexpr std::array<std::string_view, variant_count> variant_phrases{Variants::phrase...};

  // The wire index of the variant called `V`; compilation fails for an unknown name.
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
  using variant_type = std::variant_alternative_t<index_of<V>(), typename Value::Storage>;

  // make<"TimedOut">(), make<"DealerUnexpectedError">(text), make<"DealerAuthentication">(error).
  template <Name V, class... Args>
  static Self make(Args&&... args) {
    Self self;
    self.value.template emplace<index_of<V>()>(variant_type<V>{std::forward<Args>(args)...});
    return self;
  }

  // The one conversion the enumerations define: an authentication failure of the dealer.
  static Self from(authentication_message::AuthenticationError e) requires requires {
    index_of<"DealerAuthentication">();
  }
  { return make<"DealerAuthentication">(e); }

  template <Name V>
  bool is() const {
    return this->value.index() == index_of<V>();
  }
  template <Name V>
  const variant_type<V>* get_if() const {
    return std::get_if<index_of<V>()>(&this->value);
  }
};

}  // namespace cvm_runtime::errors
