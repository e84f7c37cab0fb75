/*
 * Implements the shape tree and both conversions between it and `QuonType`. `to_shape` splits each
 * leaf kind into a visibility and a primitive, `map_leaves` rewrites visibilities in that tree,
 * and `try_from_shape` joins each pair into a kind again or reports a pair that has none. The
 * round trip is not exact: the non-zero kinds come back as the plain secret ones. `node_` tells
 * which children are set, and the walks over the tree rely on it without null checks.
 */
#include "basic_types/types/shape.hpp"

#include <fmt/format.h>

#include "basic_types/types/quon_type.hpp"

namespace basic_types {

namespace {

std::string_view visibility_name(Visibility v) {
  switch (v) {
    case Visibility::Public:
      return "Public";
    case Visibility::Secret:
      return "Secret";
    case Visibility::ShamirShare:
      return "ShamirShare";
    case Visibility::ShamirParticle:
      return "ShamirParticle";
  }
  // Reached only by a value cast from outside the enumeration.
  return "?";
}

std::string_view primitive_name(PrimitiveKind p) {
  switch (p) {
    case PrimitiveKind::Integer:
      return "Integer";
    case PrimitiveKind::UnsignedInteger:
      return "UnsignedInteger";
    case PrimitiveKind::Boolean:
      return "Boolean";
    case PrimitiveKind::Blob:
      return "Blob";
  }
  return "?";
}

}  // namespace

TypeShape TypeShape::leaf(Visibility visibility, PrimitiveKind primitive) noexcept {
  TypeShape s;
  s.visibility_ = visibility;
  s.primitive_ = primitive;
  return s;
}

TypeShape TypeShape::array(std::uint64_t size, TypeShape inner) {
  // In a compound node `visibility_` and `primitive_` keep their defaults and mean nothing;
  // equality ignores them and the leaf accessors answer none.
  TypeShape s;
  s.node_ = Node::Array;
  s.size_ = size;
  s.first_ = std::make_unique<TypeShape>(std::move(inner));
  return s;
}

TypeShape TypeShape::tuple(TypeShape left, TypeShape right) {
  TypeShape s;
  s.node_ = Node::Tuple;
  s.first_ = std::make_unique<TypeShape>(std::move(left));
  s.second_ = std::make_unique<TypeShape>(std::move(right));
  return s;
}

TypeShape::TypeShape(const TypeShape& o)
    : node_(o.node_), visibility_(o.visibility_), primitive_(o.primitive_), size_(o.size_) {
  // Children are cloned, not shared, so changing the copy cannot reach the source.
  if (o.first_) first_ = std::make_unique<TypeShape>(*o.first_);
  if (o.second_) second_ = std::make_unique<TypeShape>(*o.second_);
}

TypeShape& TypeShape::operator=(const TypeShape& o) {
  // Copying first leaves this shape unchanged if an allocation fails, and allows `o` to be one of
  // its own descendants.
  if (this != &o) *this = TypeShape(o);
  return *this;
}

TypeShape::TypeShape(TypeShape&& o) noexcept
    : node_(o.node_),
      visibility_(o.visibility_),
      primitive_(o.primitive_),
      size_(o.size_),
      first_(std::move(o.first_)),
      second_(std::move(o.second_)) {
  // Without this reset a moved-from `Array` or `Tuple` would keep its node kind with null
  // children, and `debug()` or a comparison would dereference them.
  o.node_ = Node::Leaf;
  o.visibility_ = Visibility::Public;
  o.primitive_ = PrimitiveKind::Integer;
  o.size_ = 0;
}

TypeShape& TypeShape::operator=(TypeShape&& o) noexcept {
  if (this != &o) {
    TypeShape taken(std::move(o));  // `o` may live inside this tree
    node_ = taken.node_;
    visibility_ = taken.visibility_;
    primitive_ = taken.primitive_;
    size_ = taken.size_;
    // The old children are released from here on, when nothing in them is needed any more, even if
    // `o` was among them.
    first_ = std::move(taken.first_);
    second_ = std::move(taken.second_);
  }
  return *this;
}

std::optional<Visibility> TypeShape::leaf_visibility() const noexcept {
  if (node_ != Node::Leaf) return std::nullopt;
  return visibility_;
}

std::optional<PrimitiveKind> TypeShape::leaf_primitive() const noexcept {
  if (node_ != Node::Leaf) return std::nullopt;
  return primitive_;
}

std::optional<bool> TypeShape::leaf_is_secret() const noexcept {
  if (node_ != Node::Leaf) return std::nullopt;
  return visibility_ != Visibility::Public;
}

// Works on its own by-value tree and reuses the nodes, so a caller that moves its shape in pays
// for no copy. The predicate sees a leaf before it is changed. With `Secret` and a predicate that
// accepts non-public leaves, a tuple of a particle integer and a public boolean becomes a secret
// integer and the same public boolean.
TypeShape TypeShape::map_leaves(TypeShape shape, Visibility visibility, LeafPredicate predicate) {
  switch (shape.node_) {
    case Node::Leaf:
      if (predicate(shape)) shape.visibility_ = visibility;
      return shape;
    // During the recursive call the child node is a moved-from public integer leaf; the result is
    // then moved back into that same node.
    case Node::Array:
      *shape.first_ = map_leaves(std::move(*shape.first_), visibility, predicate);
      return shape;
    case Node::Tuple:
      *shape.first_ = map_leaves(std::move(*shape.first_), visibility, predicate);
      *shape.second_ = map_leaves(std::move(*shape.second_), visibility, predicate);
      return shape;
  }
  return shape;
}

// Three secret integers read "Array { size: 3, inner: Leaf(Secret, Integer) }".
std::string TypeShape::debug() const {
  switch (node_) {
    case Node::Leaf:
      return fmt::format("Leaf({}, {})", visibility_name(visibility_), primitive_name(primitive_));
    case Node::Array:
      return fmt::format("Array {{ size: {}, inner: {} }}", size_, first_->debug());
    case Node::Tuple:
      return fmt::format("Tuple {{ left: {}, right: {} }}", first_->debug(), second_->debug());
  }
  return "?";
}

bool operator==(const TypeShape& a, const TypeShape& b) noexcept {
  if (a.node_ != b.node_) return false;
  switch (a.node_) {
    case TypeShape::Node::Leaf:
      return a.visibility_ == b.visibility_ && a.primitive_ == b.primitive_;
    case TypeShape::Node::Array:
      // The sizes are compared first, so arrays of different length need no walk down their
      // elements.
      return a.size_ == b.size_ && *a.first_ == *b.first_;
    case TypeShape::Node::Tuple:
      return *a.first_ == *b.first_ && *a.second_ == *b.second_;
  }
  return false;
}

TypeShape QuonType::to_shape() const {
  using V = Visibility;
  using P = PrimitiveKind;
  switch (kind_) {
    case QuonValueKind::Integer:
      return TypeShape::leaf(V::Public, P::Integer);
    case QuonValueKind::UnsignedInteger:
      return TypeShape::leaf(V::Public, P::UnsignedInteger);
    case QuonValueKind::Boolean:
      return TypeShape::leaf(V::Public, P::Boolean);
    case QuonValueKind::SecretInteger:
    // A shape has no place for the non-zero restriction, so it is lost here:
    // `SecretNonZeroInteger` converted to a shape and back is `SecretInteger`.
    case QuonValueKind::SecretNonZeroInteger:
      return TypeShape::leaf(V::Secret, P::Integer);
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger:
      return TypeShape::leaf(V::Secret, P::UnsignedInteger);
    case QuonValueKind::SecretBoolean:
      return TypeShape::leaf(V::Secret, P::Boolean);
    case QuonValueKind::SecretBlob:
      return TypeShape::leaf(V::Secret, P::Blob);
    case QuonValueKind::ShamirShareInteger:
      return TypeShape::leaf(V::ShamirShare, P::Integer);
    case QuonValueKind::ShamirShareUnsignedInteger:
      return TypeShape::leaf(V::ShamirShare, P::UnsignedInteger);
    case QuonValueKind::ShamirShareBoolean:
      return TypeShape::leaf(V::ShamirShare, P::Boolean);
    case QuonValueKind::ShamirParticleInteger:
      return TypeShape::leaf(V::ShamirParticle, P::Integer);
    case QuonValueKind::ShamirParticleUnsignedInteger:
      return TypeShape::leaf(V::ShamirParticle, P::UnsignedInteger);
    case QuonValueKind::ShamirParticleBoolean:
      return TypeShape::leaf(V::ShamirParticle, P::Boolean);
    case QuonValueKind::Array:
      return TypeShape::array(size_, first_->to_shape());
    case QuonValueKind::Tuple:
      return TypeShape::tuple(first_->to_shape(), second_->to_shape());
  }
  // The cases above cover the leaf and compound kinds; only a value outside the enumeration gets
  // here.
  return TypeShape::leaf(V::Public, P::Integer);
}

// The first failing leaf ends the conversion and its error is passed up unchanged; halves are
// converted left to right, so if both fail the left one is reported.
std::expected<QuonType, UnimplementedError> QuonType::try_from_shape(const TypeShape& shape) {
  // `inner()` is non-null for an array only, so this is the test for the node kind as well.
  if (const TypeShape* inner = shape.inner()) {
    auto element = try_from_shape(*inner);
    if (!element) return element;
    return new_array(std::move(*element), shape.size());
  }
  if (shape.is_tuple()) {
    auto left = try_from_shape(*shape.left());
    if (!left) return left;
    auto right = try_from_shape(*shape.right());
    if (!right) return right;
    return new_tuple(std::move(*left), std::move(*right));
  }
  using K = QuonValueKind;
  // Rows: visibility; columns: integer, unsigned integer, boolean (blob handled below).
  static constexpr K table[4][3] = {
      {K::Integer, K::UnsignedInteger, K::Boolean},
      {K::SecretInteger, K::SecretUnsignedInteger, K::SecretBoolean},
      {K::ShamirShareInteger, K::ShamirShareUnsignedInteger, K::ShamirShareBoolean},
      {K::ShamirParticleInteger, K::ShamirParticleUnsignedInteger, K::ShamirParticleBoolean},
  };
  // Arrays and tuples have returned above, so the node is a leaf and both optionals hold a value.
  const Visibility visibility = *shape.leaf_visibility();
  const PrimitiveKind primitive = *shape.leaf_primitive();
  // Must come before the table lookup: `Blob` has the value 3, one past the last column. Only the
  // secret blob has a kind of its own.
  if (primitive == PrimitiveKind::Blob) {
    switch (visibility) {
      case Visibility::Secret:
        return QuonType(K::SecretBlob);
      case Visibility::Public:
        return std::unexpected(UnimplementedError{"public variable blob"});
      case Visibility::ShamirShare:
        return std::unexpected(UnimplementedError{"shamir share blob"});
      case Visibility::ShamirParticle:
        return std::unexpected(UnimplementedError{"shamir particle blob"});
    }
  }
  // The enumerators' values are the indexes, so reordering `Visibility` or `PrimitiveKind` means
  // reordering the table. `ShamirShare` is 2 and `Boolean` is 2, which selects
  // `ShamirShareBoolean`.
  return QuonType(table[static_cast<int>(visibility)][static_cast<int>(primitive)]);
}

}  // namespace basic_types
