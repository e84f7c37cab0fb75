// The error a node may put into the acknowledgement of a message it received over the transport
// protocol. Nothing in the client constructs a present one; values only arrive from nodes, are
// decoded and shown in logs.
//
// Wire (fixed-width form: little-endian integers): the variant index as four bytes (0 to 3); the
// two record variants then carry their optional description (one byte 0/1, and when present an
// eight-byte length and the UTF-8 bytes). Any other index fails decoding ("expected variant
// index 0 <= i < 4").
//
// The type has no display text; its debug form is the only text it has:
//   TransportNotStarted
//   CanNotSendMessage { description: Some("why") }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "basic_types/types/debug_text.hpp"

namespace cvm_runtime::services::transport::provider {

namespace detail {

template <class Tag>
struct UnitError {
  template <class Ar>
  void fields(Ar&) {}
  friend bool operator==(const UnitError&, const UnitError&) = default;
};

template <class Tag>
struct DescribedError {
  std::optional<std::string> description;
  template <class Ar>
  void fields(Ar& ar) {
    ar(description);
  }
  friend bool operator==(const DescribedError&, const DescribedError&) = default;
};

}  // namespace detail

struct TransportError {
  using TransportNotStarted = detail::UnitError<struct TransportNotStartedTag>;
  using CanNotSendMessage = detail::DescribedError<struct CanNotSendMessageTag>;
  using RetryTimeOverflow = detail::UnitError<struct RetryTimeOverflowTag>;
  using TransportMessageDeserializationFailed = detail::DescribedError<struct DeserializationFailedTag>;

  // Indexes on the wire are the positions in this list.
  std::variant<TransportNotStarted, CanNotSendMessage, RetryTimeOverflow, TransportMessageDeserializationFailed> value;

  static TransportError not_started() { return {TransportNotStarted{}}; }
  static TransportError can_not_send(std::optional<std::string> description) {
    return {CanNotSendMessage{std::move(description)}};
  }
  static TransportError retry_time_overflow() { return {RetryTimeOverflow{}}; }
  static TransportError deserialization_failed(std::optional<std::string> description) {
    return {TransportMessageDeserializationFailed{std::move(description)}};
  }

  std::string_view variant_name() const {
    static constexpr std::string_view names[] = {"TransportNotStarted", "CanNotSendMessage", "RetryTimeOverflow",
                                                 "TransportMessageDeserializationFailed"};
    return names[value.index()];
  }

  std::string debug() const {
    std::string out(variant_name());
    const std::optional<std::string>* description = nullptr;
    if (auto* c = std::get_if<CanNotSendMessage>(&value)) description = &c->description;
    if (auto* d = std::get_if<TransportMessageDeserializationFailed>(&value)) description = &d->description;
    if (description) {
      out += " { description: ";
      out += *description ? "Some(" + basic_types::debug_quoted(**description) + ")" : std::string("None");
      out += " }";
    }
    return out;
  }

  template <class Ar>
  void fields(Ar& ar) {
    ar(value);
  }
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// "None", or "Some(" + the error's debug form + ")".
inline std::string optional_debug(const std::optional<TransportError>& e) {
  return e ? "Some(" + e->debug() + ")" : std::string("None");
}

}  // namespace cvm_runtime::services::transport::provider
