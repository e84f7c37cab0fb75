// The user's secret integers: arbitrary-precision like `QuonInt`/`QuonUint`, but held in storage
// that is wiped when it is released, and without a text form that shows them.
//
// The limbs live in a `core::WipingAllocator` buffer (wiped whenever the integer grows, shrinks or
// goes) or, for small values, inside the object, which the destructor and the moves wipe. There is
// no `display()`, so fmt cannot print one; `debug()` names the kind only. They have no wire form:
// user secrets leave the process only encoded and masked.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "basic_types/types/integers.hpp"
#include "core/secret_bytes.hpp"
#include "core/wiping_allocator.hpp"

namespace basic_types {

using SecretBigInt = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<
    0, 0, boost::multiprecision::signed_magnitude, boost::multiprecision::unchecked,
    core::WipingAllocator<boost::multiprecision::limb_type>>>;

namespace detail {

// Overwrites the limbs the integer holds, wherever they live, then sets it to zero.
inline void wipe_secret_integer(SecretBigInt& v) noexcept {
  auto& backend = v.backend();
  core::secure_wipe(backend.limbs(), backend.size() * sizeof(boost::multiprecision::limb_type));
  v = 0;
}

// The wiping storage shared by both kinds.
class SecretIntegerStorage {
 public:
  SecretIntegerStorage() = default;
  explicit SecretIntegerStorage(SecretBigInt v) : value_(std::move(v)) {}
  SecretIntegerStorage(const SecretIntegerStorage& o) : value_(o.value_) {}
  SecretIntegerStorage(SecretIntegerStorage&& o) noexcept : value_(o.value_) { wipe_secret_integer(o.value_); }
  SecretIntegerStorage& operator=(const SecretIntegerStorage& o) {
    if (this != &o) {
      wipe_secret_integer(value_);
      value_ = o.value_;
    }
    return *this;
  }
  SecretIntegerStorage& operator=(SecretIntegerStorage&& o) noexcept {
    if (this != &o) {
      wipe_secret_integer(value_);
      value_ = o.value_;
      wipe_secret_integer(o.value_);
    }
    return *this;
  }
  ~SecretIntegerStorage() { wipe_secret_integer(value_); }

  const SecretBigInt& value() const noexcept { return value_; }
  friend bool operator==(const SecretIntegerStorage&, const SecretIntegerStorage&) = default;

 private:
  SecretBigInt value_;
};

}  // namespace detail

// A secret signed integer of the user.
class SecretInt {
 public:
  SecretInt() = default;
  explicit SecretInt(std::int64_t v) : storage_(SecretBigInt(v)) {}
  explicit SecretInt(const BigInt& v) : storage_(SecretBigInt(v)) {}
  explicit SecretInt(SecretBigInt v) : storage_(std::move(v)) {}

  const SecretBigInt& value() const noexcept { return storage_.value(); }
  int sign() const noexcept { return storage_.value().sign(); }

  // "SecretInt(<hidden>)".
  std::string debug() const { return "SecretInt(<hidden>)"; }
  // Compares the values (variable time): for tests and checks of public shape only.
  friend bool operator==(const SecretInt&, const SecretInt&) = default;

 private:
  detail::SecretIntegerStorage storage_;
};

// A secret unsigned integer of the user; never negative.
class SecretUint {
 public:
  SecretUint() = default;
  explicit SecretUint(std::uint64_t v) : storage_(SecretBigInt(v)) {}
  // None for a negative integer.
  static std::optional<SecretUint> from_integer(const BigInt& v) {
    if (v.sign() < 0) return std::nullopt;
    return SecretUint(SecretBigInt(v));
  }
  static std::optional<SecretUint> from_secret_integer(SecretBigInt v) {
    if (v.sign() < 0) return std::nullopt;
    return SecretUint(std::move(v));
  }

  const SecretBigInt& value() const noexcept { return storage_.value(); }

  // "SecretUint(<hidden>)".
  std::string debug() const { return "SecretUint(<hidden>)"; }
  friend bool operator==(const SecretUint&, const SecretUint&) = default;

 private:
  explicit SecretUint(SecretBigInt v) : storage_(std::move(v)) {}
  detail::SecretIntegerStorage storage_;
};

}  // namespace basic_types
