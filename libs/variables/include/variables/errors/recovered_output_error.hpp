// The failure of turning recovered outputs into output values.
//
// Variants in order: 0 `NotAllowed` (the `QuonType` of a leaf that cannot be an output; shown as
// the type's debug form followed by " is not allowed as recovered output"), 1 `Type` (a
// `TypeError`, shown by its own text alone). Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/type_error.hpp"

namespace variables {

class RecoveredOutputError {
 public:
  struct NotAllowed {
    basic_types::QuonType type;
    friend bool operator==(const NotAllowed&, const NotAllowed&) = default;
  };
  using Variant = std::variant<NotAllowed, basic_types::TypeError>;

  RecoveredOutputError(NotAllowed e) : v_(std::move(e)) {}   // NOLINT
  RecoveredOutputError(basic_types::TypeError e) : v_(e) {}  // NOLINT

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const RecoveredOutputError&, const RecoveredOutputError&) = default;

 private:
  Variant v_;
};

}  // namespace variables
