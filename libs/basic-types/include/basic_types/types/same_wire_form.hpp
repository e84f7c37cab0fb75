// Whether two values have the same wire bytes, told from the values themselves: the same variant,
// and the same leaf payload, or the same inner type and elements of an `Array`, or the same halves
// of a `Tuple`. Neither value is encoded.
//
// The verdict is that of comparing the encodings whenever every payload type compares as its wire
// form does (equal exactly when the bytes are), as the encoded bundles' payloads do: an encoded
// number is its value bytes and its tag, and a blob's packed elements compare record by record
// with their count and `unencoded_size`. The wire form of a value is a function of these parts and
// tells them apart (it is read back to the same parts), so two values compare equal here exactly
// when their bytes do.
//
// Every element of an array, and both halves of a tuple, are compared whatever the earlier ones
// gave (only the variants, types and counts, which are public, end the walk early): the payloads
// of particles and shares are masked values.
#pragma once

#include <cstddef>

#include "basic_types/types/quon_value.hpp"

namespace basic_types {

template <PrimitiveTypes T>
bool same_wire_form(const QuonValue<T>& a, const QuonValue<T>& b) {
  const auto& va = a.variant();
  const auto& vb = b.variant();
  if (va.index() != vb.index()) return false;
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (!(x->inner_type == y->inner_type) || x->values.size() != y->values.size()) return false;
    bool same = true;
    for (std::size_t i = 0; i < x->values.size(); ++i) same &= same_wire_form(x->values[i], y->values[i]);
    return same;
  }
  if (const auto* x = a.as_tuple()) {
    const auto* y = b.as_tuple();
    const bool left = same_wire_form(x->left(), y->left());
    const bool right = same_wire_form(x->right(), y->right());
    return left && right;
  }
  bool same = false;
  detail::with_index<15>(va.index(), [&](auto i) { same = std::get<i.value>(va) == std::get<i.value>(vb); });
  return same;
}

}  // namespace basic_types
