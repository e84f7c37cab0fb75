// Small helpers shared by the conversions of this library: leaves of homogeneous bundles chosen by
// a kind known only at run time, and wiping buffers that held secret numbers.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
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
// A value of a few words (one number, one factor) is overwritten in place, the stores kept by a
// barrier that tells the compiler the bytes are read afterwards; it runs once per element in
// masking and recovery, where a call per element would cost more than the arithmetic around it.
template <class T>
void wipe(T& value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
#if defined(__GNUC__)
  if constexpr (sizeof(T) <= 64) {
    std::memset(static_cast<void*>(&value), 0, sizeof(T));
    asm volatile("" : : "r"(&value) : "memory");
    return;
  }
#endif
  core::secure_wipe(&value, sizeof(T));
}

// Overwrites, in place, every number held by a tree of a homogeneous bundle (scalar leaves and
// blob elements) when its element is a plain number; trees of elements that wipe themselves (unit
// particles, encoded numbers) and of other bundles are left as they are. The tree keeps its shape.
// Takes the tree by const reference because the walkers hand out const views of trees that the
// caller owns; the caller must own the tree (no wiping through a shared view).
template <basic_types::PrimitiveTypes B>
void wipe_tree(const basic_types::QuonValue<B>& root) noexcept {
  if constexpr (basic_types::HomogeneousBundle<B>) {
    using Element = typename B::Element;
    if constexpr (std::is_trivially_copyable_v<Element>) {
      std::vector<const basic_types::QuonValue<B>*> stack{&root};
      while (!stack.empty()) {
        const auto* v = stack.back();
        stack.pop_back();
        if (const auto* a = v->as_array()) {
          for (const auto& e : a->values) stack.push_back(&e);
        } else if (const auto* t = v->as_tuple()) {
          stack.push_back(&t->left());
          stack.push_back(&t->right());
        } else if (const auto* blob = v->template get_if<basic_types::QuonValueKind::SecretBlob>()) {
          wipe(const_cast<std::vector<Element>&>(blob->value));
        } else if (const auto* element = scalar_payload(*v)) {
          wipe(*const_cast<Element*>(element));
        }
      }
    }
  }
}

// Wipes what a container of trees or numbers owns: every tree of a map's values, of a vector or of
// an optional, and the numbers of a vector of plain numbers.
template <basic_types::PrimitiveTypes B>
void wipe_owned(const basic_types::QuonValue<B>& tree) noexcept {
  wipe_tree(tree);
}
template <class T, class A>
void wipe_owned(const std::vector<T, A>& values) noexcept;
template <class K, class V, class C, class A>
void wipe_owned(const std::map<K, V, C, A>& values) noexcept {
  for (const auto& [key, value] : values) wipe_owned(value);
}
template <class T>
void wipe_owned(const std::optional<T>& value) noexcept {
  if (value) wipe_owned(*value);
}
template <class T, class A>
void wipe_owned(const std::vector<T, A>& values) noexcept {
  if constexpr (std::is_trivially_copyable_v<T>) {
    if (!values.empty()) core::secure_wipe(const_cast<T*>(values.data()), values.size() * sizeof(T));
  } else {
    for (const auto& v : values) wipe_owned(v);
  }
}

// Wipes the trees (or numbers) of `owned` when it goes out of scope, on every path: the owner of
// temporaries that hold output shares or recovered values. What was moved out of `owned` before
// is no longer there and is not touched.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& owned) noexcept : owned_(owned) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_owned(owned_); }

 private:
  T& owned_;
};

}  // namespace variables::detail
