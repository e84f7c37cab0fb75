// Small helpers shared by the conversions of this library: leaves of homogeneous bundles chosen by
// a kind known only at run time, and wiping buffers that held secret numbers.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/types/kind.hpp"
#include "basic_types/types/quon_value.hpp"
#include "core/secret_bytes.hpp"
#include "core/wiping_allocator.hpp"

namespace variables::detail {

// The scalar leaf of `kind` (not `SecretBlob`, `Array` or `Tuple`) holding `element`; none for
// the other kinds.
template <basic_types::HomogeneousBundle B>
std::optional<basic_types::QuonValue<B>> make_scalar_leaf(basic_types::QuonValueKind kind,
                                                          typename B::Element element) {
  using Value = basic_types::QuonValue<B>;
  std::optional<Value> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((static_cast<std::size_t>(kind) == I
          ? (out.emplace(Value::template make_leaf<static_cast<basic_types::QuonValueKind>(I)>(std::move(element))),
             true)
          : false) ||
     ...);
  }
  (std::index_sequence<0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14>{});
  return out;
}

// The element of a scalar leaf of a homogeneous bundle; null for a blob, an array or a tuple.
template <basic_types::HomogeneousBundle B>
const typename B::Element* scalar_payload(const basic_types::QuonValue<B>& value) noexcept {
  const std::size_t index = value.index();
  if (index >= 15 || index == 8) return nullptr;
  const typename B::Element* out = nullptr;
  std::visit(
      [&](const auto& payload) {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, typename B::Element>) out = &payload;
      },
      value.variant());
  return out;
}

// A vector for temporaries that hold factors, shares or secret numbers: every buffer it lets go
// (growing, shrinking, destruction, on any return path) is wiped first.
template <class T>
using SecretVector = std::vector<T, core::WipingAllocator<T>>;

// Overwrites the bytes of trivially copyable values (numbers, factors, shares) before release.
template <class T, class A>
void wipe(std::vector<T, A>& values) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!values.empty()) core::secure_wipe(values.data(), values.size() * sizeof(T));
}
template <class T>
void wipe(T& value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  core::secure_wipe(&value, sizeof(T));
}

}  // namespace variables::detail
