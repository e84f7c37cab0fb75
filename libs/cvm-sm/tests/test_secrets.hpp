// The user secrets the machines' tests store and retrieve: every kind a dealer handles, at the
// edges of the width's range, alone and nested.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "basic_types/types/user_values.hpp"
#include "core/secret_bytes.hpp"
#include "dealer_model.hpp"

namespace test_secrets {

using basic_types::QuonType;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;

// Byte i is seed + 37 * i modulo 256, so length 4 and seed 3 give 3, 40, 77, 0. As 37 is odd, the
// pattern does not repeat within 256 bytes.
inline core::WipedBytes bytes_of(std::size_t n, std::uint8_t seed) {
  core::WipedBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 37 * i);
  // A zero at the end makes the loss of trailing zeros visible in a round trip. back() is
  // undefined on an empty vector, hence the condition.
  if (n) out.back() = 0;
  return out;
}

// emplace leaves an existing entry alone, so a secret added under a name already used would
// silently be left out.
inline std::map<std::string, UserValue> all_kinds(const dealer_model::Width& w) {
  const Int h = w.p;
  std::map<std::string, UserValue> s;
  s.emplace("int_max", UserValue::new_secret_integer(SecretInt(h)));
  s.emplace("int_min", UserValue::new_secret_integer(SecretInt(Int(-h))));
  s.emplace("int_minus_one", UserValue::new_secret_integer(SecretInt(-1)));
  s.emplace("uint_max", UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(w.q - 1)));
  s.emplace("uint_zero", UserValue::new_secret_unsigned_integer(SecretUint(0)));
  s.emplace("blob_empty", UserValue::new_secret_blob({}));
  // Ten chunks and three bytes more: with chunks longer than three bytes, the last one is only
  // partly filled.
  s.emplace("blob_large", UserValue::new_secret_blob(bytes_of(10 * w.chunk() + 3, 3)));
  std::vector<UserValue> uints;
  for (int i = 0; i < 4; ++i)
    uints.push_back(UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(w.q - 1 - i)));
  s.emplace("array", *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(uints)));
  std::vector<UserValue> ints;
  ints.push_back(UserValue::new_secret_integer(SecretInt(Int(-h))));
  ints.push_back(UserValue::new_secret_integer(SecretInt(h)));
  s.emplace("tuple", UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(-5)),
                                          *UserValue::new_array(QuonType::secret_integer(), std::move(ints))));
  std::vector<UserValue> pairs;
  for (int i = 0; i < 3; ++i) {
    std::vector<UserValue> inner;
    inner.push_back(UserValue::new_secret_unsigned_integer(SecretUint(static_cast<std::uint64_t>(i))));
    inner.push_back(UserValue::new_secret_unsigned_integer(SecretUint(static_cast<std::uint64_t>(100 + i))));
    // For i = 2 this is the tuple of -3 and [2, 102]; subtracting 1 keeps the first part negative
    // for i = 0 too.
    pairs.push_back(UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(-i - 1)),
                                         *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(inner))));
  }
  // Taken before the call below, because arguments are evaluated in no fixed order and pairs could
  // already be moved from when front() runs.
  const QuonType pair_type = pairs.front().to_type();
  s.emplace("nested", *UserValue::new_array(pair_type, std::move(pairs)));
  // Each blob is one byte longer than a chunk, and that last byte is zero. The different seeds
  // make swapped halves unequal.
  s.emplace("blob_pair", UserValue::new_tuple(UserValue::new_secret_blob(bytes_of(w.chunk() + 1, 4)),
                                              UserValue::new_secret_blob(bytes_of(w.chunk() + 1, 5))));
  return s;
}

}  // namespace test_secrets
