/*
 * Implements the value type as an owned tree: a leaf is its kind alone, an array keeps its element
 * type in `first_` and its length in `size_`, and a tuple keeps its halves in `first_` and
 * `second_`. The other methods choose by `kind_` and dereference the children without a null
 * check, so kind and children must change together. Copying, counting, comparing and printing
 * recurse once per level of nesting.
 */
#include "basic_types/types/quon_type.hpp"

#include <fmt/format.h>

#include <limits>

namespace basic_types {

namespace {

enum class Primitive { Integer, UnsignedInteger, Boolean, Blob, None };

// Drops the visibility and the non-zero restriction: `SecretNonZeroInteger` and
// `ShamirShareInteger` both give `Integer`. Compound kinds give `None`.
Primitive primitive_of(QuonValueKind kind) noexcept {
  switch (kind) {
    case QuonValueKind::Integer:
    case QuonValueKind::SecretInteger:
    case QuonValueKind::SecretNonZeroInteger:
    case QuonValueKind::ShamirShareInteger:
    case QuonValueKind::ShamirParticleInteger:
      return Primitive::Integer;
    case QuonValueKind::UnsignedInteger:
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger:
    case QuonValueKind::ShamirShareUnsignedInteger:
    case QuonValueKind::ShamirParticleUnsignedInteger:
      return Primitive::UnsignedInteger;
    case QuonValueKind::Boolean:
    case QuonValueKind::SecretBoolean:
    case QuonValueKind::ShamirShareBoolean:
    case QuonValueKind::ShamirParticleBoolean:
      return Primitive::Boolean;
    case QuonValueKind::SecretBlob:
      return Primitive::Blob;
    case QuonValueKind::Array:
    case QuonValueKind::Tuple:
      break;
  }
  return Primitive::None;
}

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::optional<QuonType> QuonType::leaf(QuonValueKind kind) noexcept {
  // An `Array` or `Tuple` node made here would have no children for the accessors to dereference.
  if (!is_leaf_kind(kind)) return std::nullopt;
  return QuonType(kind);
}

QuonType QuonType::new_array(QuonType inner_type, std::uint64_t size) {
  QuonType t(QuonValueKind::Array);
  t.first_ = std::make_unique<QuonType>(std::move(inner_type));
  t.size_ = size;
  return t;
}

QuonType QuonType::new_tuple(QuonType left_type, QuonType right_type) {
  QuonType t(QuonValueKind::Tuple);
  t.first_ = std::make_unique<QuonType>(std::move(left_type));
  t.second_ = std::make_unique<QuonType>(std::move(right_type));
  return t;
}

QuonType::QuonType(const QuonType& other) : kind_(other.kind_), size_(other.size_) {
  if (other.first_) first_ = std::make_unique<QuonType>(*other.first_);
  if (other.second_) second_ = std::make_unique<QuonType>(*other.second_);
}

QuonType& QuonType::operator=(const QuonType& other) {
  // The copy is complete before this value changes, so a failed allocation leaves it as it was,
  // and `other` may be a node of this tree.
  if (this != &other) *this = QuonType(other);
  return *this;
}

QuonType::QuonType(QuonType&& other) noexcept
    : kind_(other.kind_), first_(std::move(other.first_)), second_(std::move(other.second_)), size_(other.size_) {
  // The source has just lost its children; left as an `Array` or `Tuple` it would have null
  // pointers where its methods expect nodes.
  other.kind_ = QuonValueKind::Integer;
  other.size_ = 0;
}

QuonType& QuonType::operator=(QuonType&& other) noexcept {
  if (this != &other) {
    // Take the other's contents before releasing ours: `other` may live inside this tree.
    QuonType taken(std::move(other));
    kind_ = taken.kind_;
    size_ = taken.size_;
    first_ = std::move(taken.first_);
    second_ = std::move(taken.second_);
  }
  return *this;
}

std::optional<QuonType::ArrayParts> QuonType::as_array() const noexcept {
  if (kind_ != QuonValueKind::Array) return std::nullopt;
  return ArrayParts{*first_, size_};
}

std::optional<QuonType::TupleParts> QuonType::as_tuple() const noexcept {
  if (kind_ != QuonValueKind::Tuple) return std::nullopt;
  return TupleParts{*first_, *second_};
}

// The references point into this tree and must not outlive it or a change to it. A leaf gives an
// empty list, a tuple its left half first.
std::vector<std::reference_wrapper<const QuonType>> QuonType::children() const {
  std::vector<std::reference_wrapper<const QuonType>> out;
  if (kind_ == QuonValueKind::Array) {
    out.emplace_back(*first_);
  } else if (kind_ == QuonValueKind::Tuple) {
    out.emplace_back(*first_);
    out.emplace_back(*second_);
  }
  return out;
}

bool QuonType::is_public() const noexcept {
  switch (kind_) {
    case QuonValueKind::Integer:
    case QuonValueKind::UnsignedInteger:
    case QuonValueKind::Boolean:
      return true;
    case QuonValueKind::Array:
      // The length plays no part: an empty array of secrets is still not public.
      return first_->is_public();
    case QuonValueKind::Tuple:
      return first_->is_public() && second_->is_public();
    default:
      return false;
  }
}

bool QuonType::has_same_primitive(const QuonType& other) const noexcept {
  // Looks at the top node only; compound types all map to `None` and so match each other.
  return primitive_of(kind_) == primitive_of(other.kind_);
}

std::uint64_t QuonType::leaf_count() const noexcept {
  switch (kind_) {
    case QuonValueKind::Array: {
      // Also keeps the division below from dividing by zero.
      if (size_ == 0) return 0;
      const std::uint64_t inner = first_->leaf_count();
      if (inner == 0) return 0;
      // The limit is tested by division because an unsigned product would wrap silently. With
      // length 4 and 3 leaves per element the result is 12; with length 2^63 and 2 leaves the
      // limit is 1, so the count stays at the maximum.
      return inner > saturated / size_ ? saturated : inner * size_;
    }
    case QuonValueKind::Tuple: {
      const std::uint64_t left = first_->leaf_count();
      const std::uint64_t right = second_->leaf_count();
      // The subtraction cannot wrap, and a half that is already saturated keeps the sum saturated.
      return left > saturated - right ? saturated : left + right;
    }
    default:
      return 1;
  }
}

// A tuple of three integers and a boolean reads "Tuple (Array [Integer:3], Boolean)".
std::string QuonType::display() const {
  switch (kind_) {
    case QuonValueKind::Array:
      return fmt::format("Array [{}:{}]", first_->display(), size_);
    case QuonValueKind::Tuple:
      return fmt::format("Tuple ({}, {})", first_->display(), second_->display());
    default:
      return std::string(kind_name(kind_));
  }
}

// Appends to `out`, so that nested types share one buffer. `indent` is the depth of the line this
// node starts on and counts only in the pretty form. The short form of three integers is "Array {
// inner_type: Integer, size: 3 }".
void QuonType::write_debug(std::string& out, bool pretty, int indent) const {
  out += kind_name(kind_);
  if (is_primitive()) return;
  const bool array = kind_ == QuonValueKind::Array;
  const char* first_name = array ? "inner_type" : "left_type";
  const char* second_name = array ? "size" : "right_type";
  if (!pretty) {
    out += fmt::format(" {{ {}: ", first_name);
    first_->write_debug(out, false, 0);
    out += fmt::format(", {}: ", second_name);
    if (array) {
      out += fmt::to_string(size_);
    } else {
      second_->write_debug(out, false, 0);
    }
    out += " }";
    return;
  }
  const std::string pad(static_cast<std::size_t>(indent + 1) * 4, ' ');
  out += fmt::format(" {{\n{}{}: ", pad, first_name);
  first_->write_debug(out, true, indent + 1);
  out += fmt::format(",\n{}{}: ", pad, second_name);
  if (array) {
    out += fmt::to_string(size_);
  } else {
    second_->write_debug(out, true, indent + 1);
  }
  // In the pretty form the last field also ends with a comma, and the brace returns to this node's
  // own depth.
  out += ",\n";
  out += std::string(static_cast<std::size_t>(indent) * 4, ' ');
  out += "}";
}

std::string QuonType::debug() const {
  std::string out;
  write_debug(out, false, 0);
  return out;
}

std::string QuonType::debug_pretty() const {
  std::string out;
  write_debug(out, true, 0);
  return out;
}

bool operator==(const QuonType& a, const QuonType& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  // Equal kinds mean that both sides have the same children set, which makes the dereferences
  // below valid.
  switch (a.kind_) {
    case QuonValueKind::Array:
      return *a.first_ == *b.first_ && a.size_ == b.size_;
    case QuonValueKind::Tuple:
      return *a.first_ == *b.first_ && *a.second_ == *b.second_;
    default:
      return true;
  }
}

}  // namespace basic_types
