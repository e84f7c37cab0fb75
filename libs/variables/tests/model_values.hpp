// The values the model's tests deal with: the user secrets of every kind a dealer handles, at the
// edges of a width's range, alone and nested, and what the model expects of each.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "basic_types/types/user_values.hpp"
#include "core/secret_bytes.hpp"
#include "dealer_model.hpp"

namespace model_values {

using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;

inline SecretUint uint_of(const Int& v) { return *SecretUint::from_integer(v); }

inline core::WipedBytes bytes_of(std::size_t n, std::uint8_t seed) {
  core::WipedBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 37 * i);
  if (n) out.back() = 0;  // a trailing zero byte must survive the round trip
  return out;
}

// What the model expects of one user value: per leaf (depth first), its field elements.
inline void expected_leaves(const dealer_model::Model& model, const UserValue& v, std::vector<std::vector<Int>>& out) {
  if (const auto* a = v.as_array()) {
    for (const auto& e : a->values) expected_leaves(model, e, out);
  } else if (const auto* t = v.as_tuple()) {
    expected_leaves(model, t->left(), out);
    expected_leaves(model, t->right(), out);
  } else if (const auto* x = v.get_if<QuonValueKind::SecretInteger>()) {
    out.push_back({model.encode_signed(Int(x->value()))});
  } else if (const auto* x = v.get_if<QuonValueKind::SecretNonZeroInteger>()) {
    out.push_back({model.encode_signed(Int(x->value()))});
  } else if (const auto* x = v.get_if<QuonValueKind::SecretUnsignedInteger>()) {
    out.push_back({Int(x->value())});
  } else if (const auto* x = v.get_if<QuonValueKind::SecretNonZeroUnsignedInteger>()) {
    out.push_back({Int(x->value())});
  } else if (const auto* x = v.get_if<QuonValueKind::SecretBlob>()) {
    out.push_back(model.encode_blob(std::vector<std::uint8_t>(x->begin(), x->end())));
  }
}

inline std::map<std::string, UserValue> user_secrets(const dealer_model::Width& w) {
  const Int h = w.p;  // ⌊q/2⌋
  std::map<std::string, UserValue> s;
  s.emplace("int_max", UserValue::new_secret_integer(SecretInt(h)));
  s.emplace("int_min", UserValue::new_secret_integer(SecretInt(Int(-h))));
  s.emplace("int_minus_one", UserValue::new_secret_integer(SecretInt(-1)));
  s.emplace("int_zero", UserValue::new_secret_integer(SecretInt(0)));
  s.emplace("non_zero_int", UserValue::new_secret_non_zero_integer(SecretInt(-12345)));
  s.emplace("uint_max", UserValue::new_secret_unsigned_integer(uint_of(w.q - 1)));
  s.emplace("uint_zero", UserValue::new_secret_unsigned_integer(SecretUint(0)));
  s.emplace("non_zero_uint", UserValue::new_secret_non_zero_unsigned_integer(SecretUint(77)));
  s.emplace("blob_empty", UserValue::new_secret_blob({}));
  s.emplace("blob_chunk", UserValue::new_secret_blob(bytes_of(w.chunk(), 1)));
  s.emplace("blob_chunk_plus_one", UserValue::new_secret_blob(bytes_of(w.chunk() + 1, 2)));
  s.emplace("blob_large", UserValue::new_secret_blob(bytes_of(10 * w.chunk() + 3, 3)));
  std::vector<UserValue> uints;
  for (int i = 0; i < 4; ++i) uints.push_back(UserValue::new_secret_unsigned_integer(uint_of(w.q - 1 - i)));
  s.emplace("array", *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(uints)));
  std::vector<UserValue> ints;
  ints.push_back(UserValue::new_secret_integer(SecretInt(Int(-h))));
  ints.push_back(UserValue::new_secret_integer(SecretInt(h)));
  s.emplace("tuple", UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(-5)),
                                          *UserValue::new_array(QuonType::secret_integer(), std::move(ints))));
  // An array of tuples of (signed, array of unsigned): nesting both ways.
  std::vector<UserValue> pairs;
  for (int i = 0; i < 3; ++i) {
    std::vector<UserValue> inner;
    inner.push_back(UserValue::new_secret_unsigned_integer(SecretUint(static_cast<std::uint64_t>(i))));
    inner.push_back(UserValue::new_secret_unsigned_integer(SecretUint(static_cast<std::uint64_t>(100 + i))));
    pairs.push_back(UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(-i - 1)),
                                         *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(inner))));
  }
  const QuonType pair_type = pairs.front().to_type();
  s.emplace("nested", *UserValue::new_array(pair_type, std::move(pairs)));
  // Blobs of one size inside a tuple share the element count of one leaf.
  s.emplace("blob_pair", UserValue::new_tuple(UserValue::new_secret_blob(bytes_of(w.chunk() + 1, 4)),
                                              UserValue::new_secret_blob(bytes_of(w.chunk() + 1, 5))));
  return s;
}

}  // namespace model_values
