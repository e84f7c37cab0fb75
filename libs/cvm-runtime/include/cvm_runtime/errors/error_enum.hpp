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

template <Name N, Name Phrase>
struct Unit {
  static constexpr std::string_view name = N.view();
  template <class Ar>
  void fields(Ar&) {}
  std::string display() const { return std::string(Phrase.view()); }
  std::string debug() const { return std::string(name); }
  friend bool operator==(const Unit&, const Unit&) = default;
};

template <Name N, Name Phrase>
struct Text {
  static constexpr std::string_view name = N.view();
  std::string text;
  template <class Ar>
  void fields(Ar& ar) {
    ar(text);
  }
  std::string display() const { return std::string(Phrase.view()) + text; }
  std::string debug() const { return std::string(name) + "(" + basic_types::debug_quoted(text) + ")"; }
  friend bool operator==(const Text&, const Text&) = default;
};

template <Name N, Name Phrase>
struct Msg {
  static constexpr std::string_view name = N.view();
  std::string msg;
  template <class Ar>
  void fields(Ar& ar) {
    ar(msg);
  }
  std::string display() const { return std::string(Phrase.view()) + msg; }
  std::string debug() const { return std::string(name) + " { msg: " + basic_types::debug_quoted(msg) + " }"; }
  friend bool operator==(const Msg&, const Msg&) = default;
};

template <Name N, Name Phrase>
struct Auth {
  static constexpr std::string_view name = N.view();
  authentication_message::AuthenticationError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display() const { return std::string(Phrase.view()) + error.display(); }
  std::string debug() const { return std::string(name) + "(" + error.debug() + ")"; }
  friend bool operator==(const Auth&, const Auth&) = default;
};

template <Name N, Name Phrase, bool ShowPayload>
struct Encoding {
  static constexpr std::string_view name = N.view();
  variables::EncodingError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display() const {
    return ShowPayload ? std::string(Phrase.view()) + error.display() : std::string(Phrase.view());
  }
  std::string debug() const { return std::string(name) + "(" + error.debug() + ")"; }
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

template <Name N, Name Phrase>
struct TextList {
  static constexpr std::string_view name = N.view();
  std::vector<std::string> items;
  template <class Ar>
  void fields(Ar& ar) {
    ar(items);
  }
  std::string display() const { return std::string(Phrase.view()) + debug_text_list(items); }
  std::string debug() const { return std::string(name) + "(" + debug_text_list(items) + ")"; }
  friend bool operator==(const TextList&, const TextList&) = default;
};

template <Name N>
struct Transport {
  static constexpr std::string_view name = N.view();
  services::transport::TransportError error;
  template <class Ar>
  void fields(Ar& ar) {
    ar(error);
  }
  std::string display() const { return error.display(); }
  std::string debug() const { return std::string(name) + "(" + error.debug() + ")"; }
  friend bool operator==(const Transport&, const Transport&) = default;
};

// A closed error enumeration, variants in wire order. A value holds exactly one variant (the first
// one when default-constructed, as decoding starts from).
template <class Self, Name N, class... Variants>
struct ErrorEnum {
  static constexpr std::string_view name = N.view();
  static constexpr std::size_t variant_count = sizeof...(Variants);
  static constexpr std::array<std::string_view, variant_count> variant_names{Variants::name...};

  std::variant<Variants...> value;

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
  using variant_type = std::variant_alternative_t<index_of<V>(), std::variant<Variants...>>;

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

  std::size_t index() const { return value.index(); }
  std::string_view variant_name() const { return variant_names[value.index()]; }
  template <Name V>
  bool is() const {
    return value.index() == index_of<V>();
  }
  template <Name V>
  const variant_type<V>* get_if() const {
    return std::get_if<index_of<V>()>(&value);
  }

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
  friend bool operator==(const ErrorEnum&, const ErrorEnum&) = default;
};

}  // namespace cvm_runtime::errors
