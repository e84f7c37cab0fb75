// The type of every value that enters or leaves a program.
//
// A `QuonType` is one of 17 variants (see `QuonValueKind`): fifteen leaves without contents,
// `Array { inner_type, size }` and `Tuple { left_type, right_type }`. A type is a tree held by
// value: compound types exclusively own their subtypes, copies are deep, and no two types share
// a node. A default-constructed type, and a type that has been moved from, is the leaf `Integer`.
//
// Wire form (both binary encodings): the variant index (unsigned 32-bit), then for `Array` the
// inner type and the size (unsigned 64-bit), for `Tuple` the left and then the right type.
// Reading is bounded by the reader's nesting limit (one level per `Array` or `Tuple`) and by the
// remaining input; an index of 17 or more is refused with
// "invalid value: integer `17`, expected variant index 0 <= i < 17".
//
// Plain value: safe to move between threads and to read from several threads at once. Every
// operation is total; the recursive ones descend once per level of nesting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <expected>

#include "basic_types/types/kind.hpp"
#include "basic_types/types/shape.hpp"
#include "basic_types/types/unimplemented_error.hpp"
#include "serde/error.hpp"

namespace basic_types {

class QuonType {
 public:
  // Read-only views of the contents of the compound variants.
  struct ArrayParts {
    const QuonType& inner_type;
    std::uint64_t size;
  };
  struct TupleParts {
    const QuonType& left_type;
    const QuonType& right_type;
  };

  // The leaf `Integer`.
  QuonType() noexcept = default;

  // The leaf of that kind; none for `Array` and `Tuple`, which need contents.
  static std::optional<QuonType> leaf(QuonValueKind kind) noexcept;

  // Leaf constructors, one per leaf variant.
  static QuonType integer() noexcept { return QuonType(QuonValueKind::Integer); }
  static QuonType unsigned_integer() noexcept { return QuonType(QuonValueKind::UnsignedInteger); }
  static QuonType boolean() noexcept { return QuonType(QuonValueKind::Boolean); }
  static QuonType secret_integer() noexcept { return QuonType(QuonValueKind::SecretInteger); }
  static QuonType secret_unsigned_integer() noexcept { return QuonType(QuonValueKind::SecretUnsignedInteger); }
  static QuonType secret_non_zero_integer() noexcept { return QuonType(QuonValueKind::SecretNonZeroInteger); }
  static QuonType secret_non_zero_unsigned_integer() noexcept {
    return QuonType(QuonValueKind::SecretNonZeroUnsignedInteger);
  }
  static QuonType secret_boolean() noexcept { return QuonType(QuonValueKind::SecretBoolean); }
  static QuonType secret_blob() noexcept { return QuonType(QuonValueKind::SecretBlob); }
  static QuonType shamir_share_integer() noexcept { return QuonType(QuonValueKind::ShamirShareInteger); }
  static QuonType shamir_share_unsigned_integer() noexcept {
    return QuonType(QuonValueKind::ShamirShareUnsignedInteger);
  }
  static QuonType shamir_share_boolean() noexcept { return QuonType(QuonValueKind::ShamirShareBoolean); }
  static QuonType shamir_particle_integer() noexcept { return QuonType(QuonValueKind::ShamirParticleInteger); }
  static QuonType shamir_particle_unsigned_integer() noexcept {
    return QuonType(QuonValueKind::ShamirParticleUnsignedInteger);
  }
  static QuonType shamir_particle_boolean() noexcept { return QuonType(QuonValueKind::ShamirParticleBoolean); }

  // `Array` of `size` elements of `inner_type` (taken over).
  static QuonType new_array(QuonType inner_type, std::uint64_t size);
  // `Tuple` of `left_type` and `right_type` (both taken over).
  static QuonType new_tuple(QuonType left_type, QuonType right_type);

  QuonType(const QuonType& other);
  QuonType& operator=(const QuonType& other);
  // The moved-from type becomes the leaf `Integer`.
  QuonType(QuonType&& other) noexcept;
  QuonType& operator=(QuonType&& other) noexcept;
  ~QuonType() = default;

  // An independent deep copy.
  QuonType clone() const { return *this; }

  QuonValueKind discriminant() const noexcept { return kind_; }
  // False for `Array` and `Tuple`, true for every leaf.
  bool is_primitive() const noexcept { return is_leaf_kind(kind_); }
  bool is_array() const noexcept { return kind_ == QuonValueKind::Array; }
  bool is_tuple() const noexcept { return kind_ == QuonValueKind::Tuple; }

  // The contents of an `Array` / a `Tuple`; none for any other variant. The references live as
  // long as this type is neither changed nor destroyed.
  std::optional<ArrayParts> as_array() const noexcept;
  std::optional<TupleParts> as_tuple() const noexcept;

  // The direct subtypes: [inner_type] for `Array`, [left_type, right_type] for `Tuple`, empty
  // for a leaf.
  std::vector<std::reference_wrapper<const QuonType>> children() const;

  // True when every leaf of the tree is public (`Integer`, `UnsignedInteger`, `Boolean`).
  bool is_public() const noexcept;
  // True when some leaf of the tree is not public; always the negation of `is_public`.
  bool contains_secret() const noexcept { return !is_public(); }

  // True when both are leaves of the same primitive kind (integer, unsigned integer, boolean,
  // blob), whatever their visibility, or both are compound (whatever they hold).
  bool has_same_primitive(const QuonType& other) const noexcept;

  // Number of leaves of a value of this type: a leaf counts 1, an `Array` `size` times its
  // element type, a `Tuple` the sum of its halves. A count beyond 2^64 - 1 gives 2^64 - 1, so a
  // caller comparing it against what it actually holds can never be made to accept it.
  std::uint64_t leaf_count() const noexcept;

  // The shape of this type: public, secret (the non-zero kinds included), Shamir-share and
  // Shamir-particle leaves with their primitive kinds; arrays and tuples keep their structure.
  TypeShape to_shape() const;
  // The type a shape describes. Secret leaves map to the plain secret kinds (never a non-zero
  // one); a blob leaf that is public, a Shamir share or a particle fails with the
  // `UnimplementedError` "public variable blob", "shamir share blob" or "shamir particle blob"
  // (the first one met, left before right).
  static std::expected<QuonType, UnimplementedError> try_from_shape(const TypeShape& shape);

  // "Integer", "Array [SecretInteger:3]", "Tuple (Integer, Boolean)".
  std::string display() const;
  // "Array { inner_type: SecretInteger, size: 3 }", "Tuple { left_type: Integer, right_type: Boolean }".
  std::string debug() const;
  // The alternate debug form: one field per line, indented by four blanks per level.
  std::string debug_pretty() const;

  // Structural equality: same variant, and for `Array` equal inner types and sizes, for `Tuple`
  // equal halves.
  friend bool operator==(const QuonType& a, const QuonType& b) noexcept;

  template <class W>
  void serde_write(W& w) const {
    w.variant_index(static_cast<std::uint32_t>(kind_));
    if (kind_ == QuonValueKind::Array) {
      w.write(*first_);
      w.write(size_);
    } else if (kind_ == QuonValueKind::Tuple) {
      w.write(*first_);
      w.write(*second_);
    }
  }

  // The reader wraps every call in one nesting level; a failure leaves this type unchanged.
  template <class R>
  void serde_read(R& r) {
    const std::uint32_t index = r.variant_index(quon_value_kind_count);
    if (!r.ok()) return;
    const auto kind = static_cast<QuonValueKind>(index);
    if (kind == QuonValueKind::Array) {
      QuonType inner;
      std::uint64_t size = 0;
      r.read(inner);
      r.read(size);
      if (r.ok()) *this = new_array(std::move(inner), size);
    } else if (kind == QuonValueKind::Tuple) {
      QuonType left;
      QuonType right;
      r.read(left);
      r.read(right);
      if (r.ok()) *this = new_tuple(std::move(left), std::move(right));
    } else {
      *this = QuonType(kind);
    }
  }

 private:
  explicit QuonType(QuonValueKind kind) noexcept : kind_(kind) {}

  void write_debug(std::string& out, bool pretty, int indent) const;

  QuonValueKind kind_ = QuonValueKind::Integer;
  // `Array`: first_ is the inner type. `Tuple`: first_ and second_ are the halves. Both are set
  // exactly for the compound variants they belong to.
  std::unique_ptr<QuonType> first_;
  std::unique_ptr<QuonType> second_;
  std::uint64_t size_ = 0;
};

}  // namespace basic_types
