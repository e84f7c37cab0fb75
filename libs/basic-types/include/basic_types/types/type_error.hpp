// The failure of building a compound value.
//
// Wire form: the member's index alone, as the variant index of an enumeration of two unit
// variants (one byte 0 or 1 in the compact encoding); an index of 2 or more is refused.
#pragma once

#include <cstdint>
#include <string>

namespace basic_types {

class TypeError {
 public:
  enum Kind : std::uint8_t {
    NonEmptyVecOnly = 0,
    HomogeneousVecOnly = 1,
  };

  constexpr TypeError() noexcept = default;
  constexpr TypeError(Kind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  constexpr Kind kind() const noexcept { return kind_; }

  // "only a non-empty vector is allowed" / "only a vector with homogeneous types (same type
  // variant) is allowed".
  std::string display() const;
  // The member name.
  std::string debug() const;

  friend constexpr bool operator==(TypeError, TypeError) noexcept = default;

  template <class W>
  void serde_write(W& w) const {
    w.variant_index(kind_);
  }
  template <class R>
  void serde_read(R& r) {
    const std::uint32_t index = r.variant_index(2);
    if (r.ok()) kind_ = static_cast<Kind>(index);
  }

 private:
  Kind kind_ = NonEmptyVecOnly;
};

}  // namespace basic_types
