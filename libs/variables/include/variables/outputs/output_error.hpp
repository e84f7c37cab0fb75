// The failure of decoding and recovering the outputs of a computation: one of the fixed messages
// of the result side, or the error of a lower layer kept whole as its cause.
//
// Display: the message, or the cause's own text. Plain value; no text carries a share or an output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/homogeneous_types/conversion_error.hpp"
#include "basic_types/types/unimplemented_error.hpp"
#include "math/modular/decoding.hpp"
#include "shamir/errors.hpp"

namespace variables::party_output {

class OutputError {
 public:
  // "party shares is empty", "the provided value is not a shamir share", "provided shares are not
  // compatible".
  struct Message {
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
  };
  using Variant = std::variant<Message, shamir::ShamirRecoverError, basic_types::UnimplementedError,
                               basic_types::HomogeneousConversionError, math::ModularDecodingError>;

  OutputError(Message m) : v_(std::move(m)) {}                                               // NOLINT
  OutputError(shamir::ShamirRecoverError e) : v_(std::move(e)) {}                            // NOLINT
  OutputError(basic_types::UnimplementedError e) : v_(std::move(e)) {}                       // NOLINT
  OutputError(basic_types::HomogeneousConversionError e) : v_(std::move(e)) {}               // NOLINT
  OutputError(basic_types::TypeError e) : v_(basic_types::HomogeneousConversionError(e)) {}  // NOLINT
  OutputError(math::ModularDecodingError e) : v_(std::move(e)) {}                            // NOLINT

  static OutputError party_shares_empty() { return Message{"party shares is empty"}; }
  static OutputError not_a_shamir_share() { return Message{"the provided value is not a shamir share"}; }
  static OutputError not_compatible() { return Message{"provided shares are not compatible"}; }
  static OutputError inconsistent_shares() { return Message{std::string(shamir::kInconsistentShares)}; }

  const Variant& variant() const noexcept { return v_; }

  std::string display() const {
    return std::visit(
        [](const auto& e) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Message>) {
            return e.text;
          } else {
            return e.display();
          }
        },
        v_);
  }
  std::string debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(e)>, Message>) {
            return "Message(\"" + e.text + "\")";
          } else {
            return e.debug();
          }
        },
        v_);
  }
  // The lower error kept as cause: its text; none for a fixed message.
  std::optional<std::string> cause() const {
    if (std::holds_alternative<Message>(v_)) return std::nullopt;
    return display();
  }

  friend bool operator==(const OutputError&, const OutputError&) = default;

 private:
  Variant v_;
};

}  // namespace variables::party_output
