// The value of a program input or output, over a representation bundle.
//
// `QuonValue<T>` has the 17 variants of `QuonType` in the same order: fifteen leaves, each holding
// the payload that bundle T names for its kind, `Array { inner_type, values }` and
// `Tuple { left, right }`. A bundle that gives a kind the payload `NeverPrimitiveType` cannot hold
// that kind: its constructor does not exist (a compile-time error) and readers refuse it.
//
// Ownership: a value owns all of its parts; copies are deep. Built values keep the array invariant
// (every element has exactly the type `inner_type`); values read from the wire are not checked
// against it. A default-constructed value, and a value that has been moved from, is an empty
// `Array` of `Integer`.
//
// Texts: the debug form shows the payloads of the public kinds (0 to 2) only; the payloads of the
// secret, share and particle kinds are never shown.
//
// Wire form (both binary encodings): the variant index (unsigned 32-bit), then the leaf payload in
// its own form, or for `Array` the inner type, the element count and the elements, or for `Tuple`
// the left and then the right value. Reading is bounded by the reader's nesting limit and by the
// remaining input.
//
// Plain value: safe to move between threads and to read from several threads at once.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "basic_types/homogeneous_types/blob.hpp"
#include "basic_types/homogeneous_types/conversion_error.hpp"
#include "basic_types/types/kind.hpp"
#include "basic_types/types/never.hpp"
#include "basic_types/types/payload_debug.hpp"
#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/type_error.hpp"
#include "serde/error.hpp"

namespace basic_types {

// A representation bundle: one payload type per leaf kind.
template <class T>
concept PrimitiveTypes = requires {
  typename T::Integer;
  typename T::UnsignedInteger;
  typename T::Boolean;
  typename T::SecretInteger;
  typename T::SecretUnsignedInteger;
  typename T::SecretNonZeroInteger;
  typename T::SecretNonZeroUnsignedInteger;
  typename T::SecretBoolean;
  typename T::SecretBlob;
  typename T::ShamirShareInteger;
  typename T::ShamirShareUnsignedInteger;
  typename T::ShamirShareBoolean;
  typename T::ShamirParticleInteger;
  typename T::ShamirParticleUnsignedInteger;
  typename T::ShamirParticleBoolean;
};

// A bundle whose fourteen scalar kinds hold one `Element` each and whose blob holds a
// `BlobPrimitiveType<Element>`.
template <class T>
concept HomogeneousBundle = PrimitiveTypes<T> && requires {
  typename T::Element;
} && std::same_as<typename T::SecretBlob, BlobPrimitiveType<typename T::Element>>;

namespace detail {
// The element type of a homogeneous bundle; a placeholder for the others, whose values cannot be
// taken apart.
template <class T>
struct element_of {
  using type = NeverPrimitiveType;
};
template <class T>
requires requires { typename T::Element; }
struct element_of<T> {
  using type = typename T::Element;
};

// Calls f(std::integral_constant<std::size_t, I>{}) for the I equal to `index` (I < N).
template <std::size_t N, class F>
void with_index(std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  (std::make_index_sequence<N>{});
}

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max() : a * b;
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace detail

// Rebuilding a value may build nodes that take no element (arrays of size 0, and arrays and
// tuples of those). Their number is bounded by what the input can pay for: each value given and
// each node of the type pays for `empty_rebuild_nodes_per_input` of them, and never more than
// `max_empty_rebuild_nodes` in all. So a short type read from the network (28 bytes can describe
// half a million empty arrays) costs memory in proportion to its own size, not to the sizes it
// names; beyond the bound the rebuild fails with `UnsupportedType`.
inline constexpr std::uint64_t empty_rebuild_nodes_per_input = 4;
inline constexpr std::uint64_t max_empty_rebuild_nodes = 1u << 20;

template <PrimitiveTypes T>
class QuonValue {
 public:
  using Bundle = T;
  using Element = typename detail::element_of<T>::type;

  struct Array {
    QuonType inner_type;
    std::vector<QuonValue> values;
  };

  // Each half lives in its own exclusively owned node; never null.
  class Tuple {
   public:
    Tuple(QuonValue left, QuonValue right)
        : left_(std::make_unique<QuonValue>(std::move(left))), right_(std::make_unique<QuonValue>(std::move(right))) {}
    Tuple(const Tuple& o) : Tuple(*o.left_, *o.right_) {}
    Tuple& operator=(const Tuple& o) {
      if (this != &o) *this = Tuple(o);
      return *this;
    }
    Tuple(Tuple&&) noexcept = default;
    Tuple& operator=(Tuple&&) noexcept = default;

    const QuonValue& left() const noexcept { return *left_; }
    const QuonValue& right() const noexcept { return *right_; }
    QuonValue& left() noexcept { return *left_; }
    QuonValue& right() noexcept { return *right_; }

   private:
    std::unique_ptr<QuonValue> left_;
    std::unique_ptr<QuonValue> right_;
  };

  using Variant =
      std::variant<typename T::Integer, typename T::UnsignedInteger, typename T::Boolean, typename T::SecretInteger,
                   typename T::SecretUnsignedInteger, typename T::SecretNonZeroInteger,
                   typename T::SecretNonZeroUnsignedInteger, typename T::SecretBoolean, typename T::SecretBlob,
                   typename T::ShamirShareInteger, typename T::ShamirShareUnsignedInteger,
                   typename T::ShamirShareBoolean, typename T::ShamirParticleInteger,
                   typename T::ShamirParticleUnsignedInteger, typename T::ShamirParticleBoolean, Array, Tuple>;

  template <QuonValueKind K>
  using payload_t = std::variant_alternative_t<static_cast<std::size_t>(K), Variant>;

  template <QuonValueKind K>
  static constexpr bool has_kind = !std::is_same_v<payload_t<K>, NeverPrimitiveType>;

  // An empty `Array` of `Integer`.
  QuonValue() noexcept : v_(std::in_place_index<15>) {}

  QuonValue(const QuonValue& o) = default;
  QuonValue(QuonValue&& o) noexcept : v_(std::move(o.v_)) { o.v_.template emplace<15>(); }
  QuonValue& operator=(const QuonValue& o) {
    if (this != &o) *this = QuonValue(o);
    return *this;
  }
  QuonValue& operator=(QuonValue&& o) noexcept {
    if (this != &o) {
      Variant taken(std::move(o.v_));  // `o` may live inside this tree
      o.v_.template emplace<15>();
      v_ = std::move(taken);
    }
    return *this;
  }
  ~QuonValue() = default;

  // The leaf of kind K holding `payload`. Exists only for kinds the bundle can hold.
  template <QuonValueKind K>
  requires(is_leaf_kind(K) && has_kind<K>) static QuonValue make_leaf(payload_t<K> payload) {
    return QuonValue(std::in_place_index<static_cast<std::size_t>(K)>, std::move(payload));
  }

#define BASIC_TYPES_LEAF_CONSTRUCTOR(name, kind)                                                          \
  static QuonValue name(payload_t<QuonValueKind::kind> payload) requires(has_kind<QuonValueKind::kind>) { \
    return make_leaf<QuonValueKind::kind>(std::move(payload));                                            \
  }
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_integer, Integer)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_unsigned_integer, UnsignedInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_boolean, Boolean)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_integer, SecretInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_unsigned_integer, SecretUnsignedInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_non_zero_integer, SecretNonZeroInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_non_zero_unsigned_integer, SecretNonZeroUnsignedInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_boolean, SecretBoolean)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_secret_blob, SecretBlob)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_share_integer, ShamirShareInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_share_unsigned_integer, ShamirShareUnsignedInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_share_boolean, ShamirShareBoolean)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_particle_integer, ShamirParticleInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_particle_unsigned_integer, ShamirParticleUnsignedInteger)
  BASIC_TYPES_LEAF_CONSTRUCTOR(new_shamir_particle_boolean, ShamirParticleBoolean)
#undef BASIC_TYPES_LEAF_CONSTRUCTOR

  // The `Array` of `values`, each of which must have exactly the type `inner_type` (full type
  // equality); otherwise `HomogeneousVecOnly`, and both arguments are destroyed. An empty vector is
  // accepted.
  static std::expected<QuonValue, TypeError> new_array(QuonType inner_type, std::vector<QuonValue> values) {
    for (const QuonValue& v : values) {
      if (!v.has_type(inner_type)) return std::unexpected(TypeError::HomogeneousVecOnly);
    }
    return QuonValue(std::in_place_index<15>, Array{std::move(inner_type), std::move(values)});
  }

  static QuonValue new_tuple(QuonValue left, QuonValue right) {
    return QuonValue(std::in_place_index<16>, Tuple(std::move(left), std::move(right)));
  }

  QuonValueKind discriminant() const noexcept { return static_cast<QuonValueKind>(v_.index()); }
  std::size_t index() const noexcept { return v_.index(); }
  bool is_primitive() const noexcept { return v_.index() < 15; }

  const Variant& variant() const& noexcept { return v_; }
  Variant into_variant() && {
    Variant out(std::move(v_));
    v_.template emplace<15>();
    return out;
  }
  // The payload of kind K, or null when the value is of another kind.
  template <QuonValueKind K>
  const payload_t<K>* get_if() const noexcept {
    return std::get_if<static_cast<std::size_t>(K)>(&v_);
  }
  const Array* as_array() const noexcept { return std::get_if<15>(&v_); }
  const Tuple* as_tuple() const noexcept { return std::get_if<16>(&v_); }

  // The type of this value. An `Array` reports its `inner_type` and its number of elements without
  // looking at the elements.
  QuonType to_type() const {
    if (const Array* a = as_array()) return QuonType::new_array(a->inner_type, a->values.size());
    if (const Tuple* t = as_tuple()) return QuonType::new_tuple(t->left().to_type(), t->right().to_type());
    return *QuonType::leaf(discriminant());
  }

  // Same as `to_type() == type`, without building the type.
  bool has_type(const QuonType& type) const noexcept {
    if (const Array* a = as_array()) {
      const auto parts = type.as_array();
      return parts && parts->size == a->values.size() && parts->inner_type == a->inner_type;
    }
    if (const Tuple* t = as_tuple()) {
      const auto parts = type.as_tuple();
      return parts && t->left().has_type(parts->left_type) && t->right().has_type(parts->right_type);
    }
    return type.discriminant() == discriminant();
  }

  // The number of leaf elements of a compound value: none for a leaf; an `Array` counts its
  // elements times the count of its first element (1 when that is a leaf), 0 when empty; a
  // `Tuple` the sum of its halves (a leaf half counting 1). Saturates at 2^64 - 1.
  std::optional<std::uint64_t> leaf_count() const noexcept {
    if (const Array* a = as_array()) {
      if (a->values.empty()) return 0;
      return detail::saturating_mul(a->values.size(), a->values.front().leaf_count().value_or(1));
    }
    if (const Tuple* t = as_tuple()) {
      return detail::saturating_add(t->left().leaf_count().value_or(1), t->right().leaf_count().value_or(1));
    }
    return std::nullopt;
  }

  // "Integer(QuonInt(5))", "SecretInteger(<hidden>)",
  // "Array { inner_type: Boolean, values: [Boolean(true)] }", "Tuple { left: ..., right: ... }".
  std::string debug() const {
    std::string out;
    write_debug(out);
    return out;
  }

  // ---- taking apart and rebuilding (homogeneous bundles) ----

  // The elements of this value, depth first, left before right, array elements in order; a blob
  // gives its element vector (its `unencoded_size` is dropped). Elements are moved, not copied.
  std::vector<Element> into_underlying_values() && requires HomogeneousBundle<T> {
    std::vector<Element> out;
    std::move(*this).append_underlying(out);
    return out;
  }

  // The value of type `type` built from `values`, taken from the front: a scalar leaf takes one
  // value, a top-level blob (or the blob that a tuple half or array element consists of) takes
  // all the values given to it and records their number as `unencoded_size`, an `Array` gives
  // each element `leaf_count(inner_type)` values, a `Tuple` gives each half the leaf count of its
  // type. Values left over are dropped. Fails with `NotEnoughValues` when the values run out,
  // with `TypeError` from `new_array`, and with `UnsupportedType` (carrying `type`) when the type
  // asks for more nodes that take no value than the input pays for (see
  // `empty_rebuild_nodes_per_input`). Each such node is charged with the type it keeps too.
  static std::expected<QuonValue, HomogeneousConversionError> from_underlying_values(
      std::vector<Element> values, QuonType type) requires HomogeneousBundle<T> {
    const std::uint64_t paid = detail::saturating_mul(empty_rebuild_nodes_per_input,
                                                      detail::saturating_add(values.size(), type_node_count(type)));
    std::uint64_t budget = std::min(paid, max_empty_rebuild_nodes);
    auto built = rebuild(values, 0, values.size(), type, budget, false);
    if (!built && built.error().index() == 3) {
      return std::unexpected(HomogeneousConversionError::UnsupportedType{std::move(type)});
    }
    return built;
  }

  // ---- wire form ----

  template <class W>
  void serde_write(W& w) const {
    w.variant_index(static_cast<std::uint32_t>(v_.index()));
    if (const Array* a = as_array()) {
      w.write(a->inner_type);
      w.length(a->values.size());
      for (const QuonValue& e : a->values) {
        if (!w.ok()) return;
        w.write(e);
      }
    } else if (const Tuple* t = as_tuple()) {
      w.write(t->left());
      w.write(t->right());
    } else {
      detail::with_index<15>(v_.index(), [&](auto i) { w.write(std::get<i.value>(v_)); });
    }
  }

  // The reader wraps every call in one nesting level; on failure this value is left unchanged.
  template <class R>
  void serde_read(R& r) {
    const std::uint32_t index = r.variant_index(quon_value_kind_count);
    if (!r.ok()) return;
    if (index == 15) {
      QuonType inner;
      r.read(inner);
      const std::size_t n = r.bounded_length(1);  // every value takes at least one byte
      std::vector<QuonValue> values;
      values.reserve(std::min<std::size_t>(n, 1024));
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        values.emplace_back();
        r.read(values.back());
      }
      if (r.ok()) v_.template emplace<15>(Array{std::move(inner), std::move(values)});
    } else if (index == 16) {
      QuonValue left;
      QuonValue right;
      r.read(left);
      r.read(right);
      if (r.ok()) v_.template emplace<16>(std::move(left), std::move(right));
    } else {
      detail::with_index<15>(index, [&](auto i) {
        using P = std::variant_alternative_t<i.value, Variant>;
        if constexpr (std::is_same_v<P, NeverPrimitiveType>) {
          r.fail(serde::Error::custom("cannot deserialize a never type"));
        } else {
          P payload{};
          r.read(payload);
          if (r.ok()) v_.template emplace<i.value>(std::move(payload));
        }
      });
    }
  }

 private:
  template <std::size_t I, class... A>
  explicit QuonValue(std::in_place_index_t<I> i, A&&... args) : v_(i, std::forward<A>(args)...) {}

  void write_debug(std::string& out) const {
    if (const Array* a = as_array()) {
      out += "Array { inner_type: " + a->inner_type.debug() + ", values: [";
      for (std::size_t i = 0; i < a->values.size(); ++i) {
        if (i) out += ", ";
        a->values[i].write_debug(out);
      }
      out += "] }";
    } else if (const Tuple* t = as_tuple()) {
      out += "Tuple { left: ";
      t->left().write_debug(out);
      out += ", right: ";
      t->right().write_debug(out);
      out += " }";
    } else {
      out += kind_name(discriminant());
      detail::with_index<15>(v_.index(), [&](auto i) {
        if constexpr (i.value < 3) {
          out += "(" + payload_debug(std::get<i.value>(v_)) + ")";
        } else {
          out += "(<hidden>)";
        }
      });
    }
  }

  void append_underlying(std::vector<Element>& out) && requires HomogeneousBundle<T> {
    const std::size_t index = v_.index();
    if (index == 15) {
      for (QuonValue& e : std::get<15>(v_).values) std::move(e).append_underlying(out);
    } else if (index == 16) {
      auto& t = std::get<16>(v_);
      std::move(t.left()).append_underlying(out);
      std::move(t.right()).append_underlying(out);
    } else if (index == 8) {
      auto& blob = std::get<8>(v_).value;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(blob)>, std::vector<Element>>) {
        if (out.empty()) {
          out = std::move(blob);
          return;
        }
        out.insert(out.end(), std::make_move_iterator(blob.begin()), std::make_move_iterator(blob.end()));
      } else {
        out.insert(out.end(), blob.begin(), blob.end());  // a flat container gives its elements by value
      }
    } else {
      detail::with_index<15>(index, [&](auto i) {
        if constexpr (i.value != 8) out.push_back(std::move(std::get<i.value>(v_)));
      });
    }
  }

  // Nodes of the type tree itself (what the type's own bytes describe).
  static std::uint64_t type_node_count(const QuonType& type) noexcept {
    if (const auto a = type.as_array()) return detail::saturating_add(1, type_node_count(a->inner_type));
    if (const auto t = type.as_tuple()) {
      return detail::saturating_add(
          1, detail::saturating_add(type_node_count(t->left_type), type_node_count(t->right_type)));
    }
    return 1;
  }

  // Nodes (of the value to build) of a type that takes no value, an array also paying for the copy
  // of its inner type that it keeps; saturates.
  static std::uint64_t node_count(const QuonType& type) noexcept {
    if (const auto a = type.as_array()) {
      return detail::saturating_add(detail::saturating_add(1, type_node_count(a->inner_type)),
                                    detail::saturating_mul(a->size, node_count(a->inner_type)));
    }
    if (const auto t = type.as_tuple()) {
      return detail::saturating_add(1, detail::saturating_add(node_count(t->left_type), node_count(t->right_type)));
    }
    return 1;
  }

  // Builds `type` from values[begin, end). `charged` tells that the budget already paid for this
  // subtree. The `UnsupportedType` it returns carries a placeholder type, replaced by the caller.
  static std::expected<QuonValue, HomogeneousConversionError> rebuild(std::vector<Element>& values, std::size_t begin,
                                                                      std::size_t end, const QuonType& type,
                                                                      std::uint64_t& budget,
                                                                      bool charged) requires HomogeneousBundle<T> {
    using Error = HomogeneousConversionError;
    if (const auto a = type.as_array()) {
      const std::uint64_t n = a->inner_type.leaf_count();
      if (n == 0 && !charged) {
        const std::uint64_t cost = node_count(type);
        if (cost > budget) return std::unexpected(Error::UnsupportedType{});
        budget -= cost;
        charged = true;
      }
      std::vector<QuonValue> elements;
      const std::uint64_t affordable = n == 0 ? a->size : std::min<std::uint64_t>(a->size, (end - begin) / n);
      elements.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(affordable, 1 << 16)));
      std::size_t cursor = begin;
      for (std::uint64_t i = 0; i < a->size; ++i) {
        if (n > end - cursor) return std::unexpected(Error::NotEnoughValues{});
        auto element = rebuild(values, cursor, cursor + n, a->inner_type, budget, charged);
        if (!element) return element;
        cursor += n;
        elements.push_back(std::move(*element));
      }
      auto array = new_array(a->inner_type, std::move(elements));
      if (!array) return std::unexpected(Error(array.error()));
      return std::move(*array);
    }
    if (const auto t = type.as_tuple()) {
      if (!charged && type.leaf_count() == 0) {
        const std::uint64_t cost = node_count(type);
        if (cost > budget) return std::unexpected(Error::UnsupportedType{});
        budget -= cost;
        charged = true;
      }
      const std::uint64_t nl = t->left_type.leaf_count();
      if (nl > end - begin) return std::unexpected(Error::NotEnoughValues{});
      auto left = rebuild(values, begin, begin + nl, t->left_type, budget, charged);
      if (!left) return left;
      const std::size_t middle = begin + nl;
      const std::uint64_t nr = t->right_type.leaf_count();
      if (nr > end - middle) return std::unexpected(Error::NotEnoughValues{});
      auto right = rebuild(values, middle, middle + nr, t->right_type, budget, charged);
      if (!right) return right;
      return new_tuple(std::move(*left), std::move(*right));
    }
    if (type.discriminant() == QuonValueKind::SecretBlob) {
      std::vector<Element> taken;
      taken.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) taken.push_back(std::move(values[i]));
      const std::uint64_t count = taken.size();
      return make_leaf<QuonValueKind::SecretBlob>(BlobPrimitiveType<Element>::make(std::move(taken), count));
    }
    if (begin == end) return std::unexpected(Error::NotEnoughValues{});
    std::optional<QuonValue> leaf;
    detail::with_index<15>(static_cast<std::size_t>(type.discriminant()), [&](auto i) {
      if constexpr (i.value != 8) leaf.emplace(QuonValue(std::in_place_index<i.value>, std::move(values[begin])));
    });
    return std::move(*leaf);
  }

  Variant v_;
};

}  // namespace basic_types
