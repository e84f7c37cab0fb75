// The arbitrary-precision integers of user values.
//
// Wire form (written only): the decimal text as a string, "-" before a negative `QuonInt`, no sign
// otherwise. Plain values.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace basic_types {

using BigInt = boost::multiprecision::cpp_int;

class QuonInt {
 public:
  QuonInt() = default;
  explicit QuonInt(BigInt value) : value_(std::move(value)) {}
  explicit QuonInt(std::int64_t value) : value_(value) {}

  const BigInt& value() const noexcept { return value_; }
  // -1, 0 or 1.
  int sign() const noexcept { return value_.sign(); }
  std::string to_decimal() const { return value_.str(); }

  std::string display() const { return to_decimal(); }
  // "QuonInt(-5)".
  std::string debug() const { return "QuonInt(" + to_decimal() + ")"; }

  friend bool operator==(const QuonInt&, const QuonInt&) = default;

  template <class W>
  void serde_write(W& w) const {
    w.write(to_decimal());
  }

 private:
  BigInt value_;
};

class QuonUint {
 public:
  QuonUint() = default;
  explicit QuonUint(std::uint64_t value) : value_(value) {}
  // None for a negative integer.
  static std::optional<QuonUint> from_integer(BigInt value) {
    if (value.sign() < 0) return std::nullopt;
    QuonUint u;
    u.value_ = std::move(value);
    return u;
  }

  // Never negative.
  const BigInt& value() const noexcept { return value_; }
  std::string to_decimal() const { return value_.str(); }

  std::string display() const { return to_decimal(); }
  // "QuonUint(7)".
  std::string debug() const { return "QuonUint(" + to_decimal() + ")"; }

  friend bool operator==(const QuonUint&, const QuonUint&) = default;

  template <class W>
  void serde_write(W& w) const {
    w.write(to_decimal());
  }

 private:
  BigInt value_;
};

}  // namespace basic_types
