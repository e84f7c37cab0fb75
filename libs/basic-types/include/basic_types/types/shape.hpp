// The shape of a value type: the same tree as a `QuonType`, with every leaf split into its
// visibility and its primitive kind, so that the visibility of many leaves can be rewritten at once
// (for example a tree of particles into the type of the secret it stands for).
//
// Type to shape, rewrite, shape to type: `QuonType::to_shape`, `TypeShape::map_leaves`,
// `QuonType::try_from_shape`. A shape is never stored or sent. Plain value; operations recurse
// once per level of nesting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace basic_types {

enum class Visibility : std::uint8_t { Public, Secret, ShamirShare, ShamirParticle };
enum class PrimitiveKind : std::uint8_t { Integer, UnsignedInteger, Boolean, Blob };

class TypeShape {
 public:
  // A predicate on a leaf; a plain function without state of its own.
  using LeafPredicate = bool (*)(const TypeShape& leaf);

  static TypeShape leaf(Visibility visibility, PrimitiveKind primitive) noexcept;
  static TypeShape array(std::uint64_t size, TypeShape inner);
  static TypeShape tuple(TypeShape left, TypeShape right);

  TypeShape(const TypeShape& other);
  TypeShape& operator=(const TypeShape& other);
  // The moved-from shape becomes a public integer leaf.
  TypeShape(TypeShape&& other) noexcept;
  TypeShape& operator=(TypeShape&& other) noexcept;
  ~TypeShape() = default;

  bool is_leaf() const noexcept { return node_ == Node::Leaf; }
  bool is_array() const noexcept { return node_ == Node::Array; }
  bool is_tuple() const noexcept { return node_ == Node::Tuple; }

  // None for `Array` and `Tuple`.
  std::optional<Visibility> leaf_visibility() const noexcept;
  std::optional<PrimitiveKind> leaf_primitive() const noexcept;
  // For a leaf, whether its visibility is other than `Public`; none for `Array` and `Tuple`.
  std::optional<bool> leaf_is_secret() const noexcept;

  // `Array` only (0 and null otherwise).
  std::uint64_t size() const noexcept { return size_; }
  const TypeShape* inner() const noexcept { return node_ == Node::Array ? first_.get() : nullptr; }
  // `Tuple` only (null otherwise).
  const TypeShape* left() const noexcept { return node_ == Node::Tuple ? first_.get() : nullptr; }
  const TypeShape* right() const noexcept { return node_ == Node::Tuple ? second_.get() : nullptr; }

  // A new shape in which every leaf for which `predicate` answers true has `visibility` (and its
  // old primitive kind); other leaves, array sizes and tuple order are unchanged.
  static TypeShape map_leaves(TypeShape shape, Visibility visibility, LeafPredicate predicate);

  std::string debug() const;

  friend bool operator==(const TypeShape& a, const TypeShape& b) noexcept;

 private:
  enum class Node : std::uint8_t { Leaf, Array, Tuple };
  TypeShape() noexcept = default;

  Node node_ = Node::Leaf;
  Visibility visibility_ = Visibility::Public;
  PrimitiveKind primitive_ = PrimitiveKind::Integer;
  std::uint64_t size_ = 0;
  std::unique_ptr<TypeShape> first_;
  std::unique_ptr<TypeShape> second_;
};

}  // namespace basic_types
