// Encoded secrets between encoding and particles: the counting rules from which a secret's
// blinding-factor requirement is built, and the walks that mask an encoded secret into a particle
// tree and unmask a particle tree back into an encoded secret.
//
// Both walks visit the leaves depth first (array values in index order, a tuple's left half
// before its right half) and give the k-th leaf the k-th mask of the sequence; a scalar leaf's
// mask must hold one factor, a blob leaf's one factor per chunk. Masks left over are not read.
// Masking turns `SecretInteger`/`SecretNonZeroInteger` into `ShamirParticleInteger` and the
// unsigned kinds into `ShamirParticleUnsignedInteger`; unmasking gives the plain secret kinds back
// (the non-zero marking is not kept). Blobs keep their `unencoded_size`. An array's inner type has
// its secret leaves turned into particle leaves (and back); an inner type holding a blob has no
// particle form, so such arrays fail with "shamir particle blob". Other kinds are refused with
// `Unimplemented` ("<debug form> encoded secret" / "<debug form> particle"; secrets hidden).
//
// Walks are iterative, never partial on failure, and take no locks; the masks are borrowed.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/shape.hpp"
#include "basic_types/types/user_values.hpp"
#include "math/modular/modular.hpp"
#include "variables/detail.hpp"
#include "variables/errors/mask_error.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/mask.hpp"
#include "variables/secrets/transform.hpp"
#include "variables/secrets/unit_particle.hpp"

namespace variables {

// The counting rules of a user secret.
struct Secret {
  // The number of leaves of a compound secret (an array counts its length times the count of its
  // first value, a leaf value counting 1; a tuple the sum of its halves); none for a single leaf,
  // a blob included.
  static std::optional<std::uint64_t> inner_elements_count(const basic_types::UserValue& secret) {
    return secret.leaf_count();
  }

  // The field elements that one leaf needs: 1 for a scalar, ⌈bytes / C⌉ for a blob; an array gives
  // the size of its first value (0 when empty), a tuple the size of its left half.
  template <math::SafePrimeModulus M>
  static std::uint64_t underlying_type_size(const basic_types::UserValue& secret) {
    const basic_types::UserValue* v = &secret;
    for (;;) {
      if (const auto* array = v->as_array()) {
        if (array->values.empty()) return 0;
        v = &array->values.front();
      } else if (const auto* tuple = v->as_tuple()) {
        v = &tuple->left();
      } else {
        break;
      }
    }
    if (const auto* blob = v->template get_if<basic_types::QuonValueKind::SecretBlob>()) {
      constexpr std::uint64_t chunk = encoders::blob_chunk_size<M>();
      return (static_cast<std::uint64_t>(blob->size()) + chunk - 1) / chunk;
    }
    return 1;
  }
};

// A forward sequence of borrowed masks, one per leaf: the factors of each mask must outlive the
// walk that reads them.
template <math::SafePrimeModulus M>
class MaskSequence {
 public:
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  using Mask = std::span<const Factor>;

  MaskSequence() = default;
  explicit MaskSequence(std::span<const std::vector<Factor>> masks) {
    masks_.reserve(masks.size());
    for (const auto& m : masks) masks_.emplace_back(m);
  }
  void push(Mask mask) { masks_.push_back(mask); }
  void reserve(std::size_t n) { masks_.reserve(n); }

  // The next unread mask, or none when the sequence is exhausted.
  std::optional<Mask> next() {
    if (position_ == masks_.size()) return std::nullopt;
    return masks_[position_++];
  }
  std::size_t remaining() const noexcept { return masks_.size() - position_; }

 private:
  std::vector<Mask> masks_;
  std::size_t position_ = 0;
};

namespace secret::encoded {

using basic_types::EncodedSecret;
using basic_types::EncodedSecretTypes;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::TypeShape;
using basic_types::Visibility;

// The particle of one encoded element with a one-factor mask.
template <math::SafePrimeModulus M>
std::expected<UnitParticle<M>, MaskError> mask_unit(const basic_types::EncodedUnitSecret& unit,
                                                    std::span<const math::ModularNumber<typename M::SemiPrime>> mask) {
  auto n = unit.template decode<M>();
  if (!n) return std::unexpected(MaskError(std::move(n.error())));
  auto masked = mask::mask_element<M>(mask, *n);
  variables::detail::wipe(*n);
  if (!masked) return std::unexpected(std::move(masked.error()));
  return UnitParticle<M>(*masked);
}

namespace detail {

// The inner type of an array with every leaf of visibility `from` given visibility `to`.
template <Visibility From, Visibility To>
std::expected<QuonType, basic_types::UnimplementedError> rewrite_inner_type(const QuonType& inner) {
  TypeShape shape = TypeShape::map_leaves(inner.to_shape(), To, [](const TypeShape& leaf) {
    return leaf.leaf_visibility() == std::optional<Visibility>(From);
  });
  return QuonType::try_from_shape(shape);
}

inline MaskError unreachable_walk_error(EncodeVariableError e) {
  return MaskError(basic_types::UnimplementedError{e.display()});
}

}  // namespace detail

namespace detail {

inline bool is_secret_scalar(QuonValueKind kind) {
  return kind == QuonValueKind::SecretInteger || kind == QuonValueKind::SecretNonZeroInteger ||
         kind == QuonValueKind::SecretUnsignedInteger || kind == QuonValueKind::SecretNonZeroUnsignedInteger;
}

// The particles of an array of secret numbers (every value a scalar leaf), as the walk would make
// them but in three flat passes: every leaf's mask and number in order (the first leaf without a
// mask, with a number that does not decode or with a mask of another size than one ends the call,
// as in the walk), then the masking of all the numbers, then the leaves.
template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, MaskError> mask_scalar_array(const EncodedSecret::Array& array, MaskSequence<M>& masks) {
  using Tree = ParticleTree<M>;
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  auto inner = rewrite_inner_type<Visibility::Secret, Visibility::ShamirParticle>(array.inner_type);
  if (!inner) return std::unexpected(MaskError(std::move(inner.error())));
  const std::size_t n = array.values.size();
  variables::detail::SecretVector<math::ModularNumber<M>> numbers;
  numbers.reserve(n);
  std::vector<const Factor*> factors;
  factors.reserve(n);
  for (const EncodedSecret& leaf : array.values) {
    const auto mask = masks.next();
    if (!mask) return std::unexpected(MaskError::mask_not_found());
    auto number = variables::detail::scalar_payload(leaf)->template decode<M>();
    if (!number) return std::unexpected(MaskError(std::move(number.error())));
    numbers.push_back(*number);
    variables::detail::wipe(*number);
    if (mask->size() != 1) return std::unexpected(MaskError::mask_count_mismatch());
    factors.push_back(mask->data());
  }
  mask::mask_each<M>(factors, numbers);
  std::vector<Tree> leaves;
  leaves.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto kind = array.values[i].discriminant();
    const bool is_signed = kind == QuonValueKind::SecretInteger || kind == QuonValueKind::SecretNonZeroInteger;
    leaves.push_back(is_signed ? Tree::new_shamir_particle_integer(UnitParticle<M>(numbers[i]))
                               : Tree::new_shamir_particle_unsigned_integer(UnitParticle<M>(numbers[i])));
  }
  auto out = Tree::new_array(std::move(*inner), std::move(leaves));
  if (!out) return std::unexpected(MaskError(out.error()));
  return std::move(*out);
}

}  // namespace detail

// The particle tree of an encoded secret, masking the k-th leaf with the k-th mask.
template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, MaskError> mask_into_particles(const EncodedSecret& secret, MaskSequence<M>& masks) {
  using Tree = ParticleTree<M>;
  if (const auto* array = secret.as_array();
      array != nullptr && !array->values.empty() &&
      std::all_of(array->values.begin(), array->values.end(),
                  [](const EncodedSecret& v) { return detail::is_secret_scalar(v.discriminant()); }))
    return detail::mask_scalar_array<M>(*array, masks);
  using Entry = encoders::StackEntry<EncodedSecretTypes, ParticleTypes<M>>;
  auto node_function = [&masks](Entry entry) -> std::expected<Tree, MaskError> {
    const EncodedSecret& node = *entry.node;
    const auto kind = node.discriminant();
    switch (kind) {
      case QuonValueKind::SecretInteger:
      case QuonValueKind::SecretNonZeroInteger:
      case QuonValueKind::SecretUnsignedInteger:
      case QuonValueKind::SecretNonZeroUnsignedInteger: {
        const auto mask = masks.next();
        if (!mask) return std::unexpected(MaskError::mask_not_found());
        auto particle = mask_unit<M>(*variables::detail::scalar_payload(node), *mask);
        if (!particle) return std::unexpected(std::move(particle.error()));
        const bool is_signed = kind == QuonValueKind::SecretInteger || kind == QuonValueKind::SecretNonZeroInteger;
        return is_signed ? Tree::new_shamir_particle_integer(std::move(*particle))
                         : Tree::new_shamir_particle_unsigned_integer(std::move(*particle));
      }
      case QuonValueKind::SecretBlob: {
        const auto mask = masks.next();
        if (!mask) return std::unexpected(MaskError::mask_not_found());
        const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
        // Decoded into the particles and masked there in place (every particle wipes its number
        // when it goes, so a failure leaves nothing behind): no buffers between.
        std::vector<UnitParticle<M>> particles(blob.value.size());
        for (std::size_t i = 0; i < particles.size(); ++i) {
          auto n = blob.value[i].template decode<M>();
          if (!n) return std::unexpected(MaskError(std::move(n.error())));
          particles[i].number = *n;
          variables::detail::wipe(*n);
        }
        if (mask->size() != particles.size()) return std::unexpected(MaskError::mask_count_mismatch());
        mask::for_each_multiplier<M>(
            [&](std::size_t i) -> const auto& { return (*mask)[i]; }, particles.size(), mask::ExponentRule::Negated,
            [&](std::size_t i, const math::ModularNumber<M>& m) { particles[i].number = m.mul(particles[i].number); });
        return Tree::new_secret_blob(
            basic_types::BlobPrimitiveType<UnitParticle<M>>::make(std::move(particles), blob.unencoded_size));
      }
      case QuonValueKind::Array: {
        auto inner =
            detail::rewrite_inner_type<Visibility::Secret, Visibility::ShamirParticle>(node.as_array()->inner_type);
        if (!inner) return std::unexpected(MaskError(std::move(inner.error())));
        auto array = Tree::new_array(std::move(*inner), std::move(entry.results));
        if (!array) return std::unexpected(MaskError(array.error()));
        return std::move(*array);
      }
      case QuonValueKind::Tuple:
        return Tree::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
      default:
        return std::unexpected(MaskError(basic_types::UnimplementedError{node.debug() + " encoded secret"}));
    }
  };
  return encoders::detail::walk<ParticleTypes<M>>(secret, node_function, detail::unreachable_walk_error);
}

// Whether `mask_into_particles` can give `secret` a particle form, checked without masks: fails
// with the error masking would fail with for a kind that has none (an array whose inner type holds
// a blob, a kind other than the secret scalars, blobs, arrays and tuples), so that an operation can
// refuse such a secret before it asks the nodes for anything.
inline std::expected<void, MaskError> check_maskable(const EncodedSecret& secret) {
  std::vector<const EncodedSecret*> pending{&secret};
  while (!pending.empty()) {
    const EncodedSecret& node = *pending.back();
    pending.pop_back();
    switch (node.discriminant()) {
      case QuonValueKind::SecretInteger:
      case QuonValueKind::SecretNonZeroInteger:
      case QuonValueKind::SecretUnsignedInteger:
      case QuonValueKind::SecretNonZeroUnsignedInteger:
      case QuonValueKind::SecretBlob:
        break;
      case QuonValueKind::Array: {
        const auto* array = node.as_array();
        auto inner = detail::rewrite_inner_type<Visibility::Secret, Visibility::ShamirParticle>(array->inner_type);
        if (!inner) return std::unexpected(MaskError(std::move(inner.error())));
        for (const auto& value : array->values) pending.push_back(&value);
        break;
      }
      case QuonValueKind::Tuple:
        pending.push_back(&node.as_tuple()->right());
        pending.push_back(&node.as_tuple()->left());
        break;
      default:
        return std::unexpected(MaskError(basic_types::UnimplementedError{node.debug() + " encoded secret"}));
    }
  }
  return {};
}

// The encoded secret of a particle tree, unmasking the k-th leaf with the k-th mask.
template <math::SafePrimeModulus M>
std::expected<EncodedSecret, MaskError> unmask_particles(const ParticleTree<M>& particles, MaskSequence<M>& masks) {
  using Entry = encoders::StackEntry<ParticleTypes<M>, EncodedSecretTypes>;
  auto node_function = [&masks](Entry entry) -> std::expected<EncodedSecret, MaskError> {
    const ParticleTree<M>& node = *entry.node;
    const auto kind = node.discriminant();
    switch (kind) {
      case QuonValueKind::ShamirParticleInteger:
      case QuonValueKind::ShamirParticleUnsignedInteger: {
        const auto mask = masks.next();
        if (!mask) return std::unexpected(MaskError::mask_not_found());
        auto x = mask::unmask_element<M>(*mask, variables::detail::scalar_payload(node)->number);
        if (!x) return std::unexpected(std::move(x.error()));
        auto unit = basic_types::EncodedUnitSecret::encode(*x);
        variables::detail::wipe(*x);
        return kind == QuonValueKind::ShamirParticleInteger
                   ? EncodedSecret::new_secret_integer(std::move(unit))
                   : EncodedSecret::new_secret_unsigned_integer(std::move(unit));
      }
      case QuonValueKind::SecretBlob: {
        const auto mask = masks.next();
        if (!mask) return std::unexpected(MaskError::mask_not_found());
        const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
        variables::detail::SecretVector<math::ModularNumber<M>> numbers;
        numbers.reserve(blob.value.size());
        for (const auto& p : blob.value) numbers.push_back(p.number);
        auto unmasked = mask::apply_masks<M>(*mask, numbers, mask::ExponentRule::Plain);
        if (!unmasked) return std::unexpected(std::move(unmasked.error()));
        std::vector<basic_types::EncodedUnitSecret> units;
        units.reserve(unmasked->size());
        for (const auto& x : *unmasked) units.push_back(basic_types::EncodedUnitSecret::encode(x));
        return EncodedSecret::new_secret_blob(basic_types::BlobPrimitiveType<basic_types::EncodedUnitSecret>::make(
            std::move(units), blob.unencoded_size));
      }
      case QuonValueKind::Array: {
        auto inner =
            detail::rewrite_inner_type<Visibility::ShamirParticle, Visibility::Secret>(node.as_array()->inner_type);
        if (!inner) return std::unexpected(MaskError(std::move(inner.error())));
        auto array = EncodedSecret::new_array(std::move(*inner), std::move(entry.results));
        if (!array) return std::unexpected(MaskError(array.error()));
        return std::move(*array);
      }
      case QuonValueKind::Tuple:
        return EncodedSecret::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
      default:
        return std::unexpected(MaskError(basic_types::UnimplementedError{node.debug() + " particle"}));
    }
  };
  return encoders::detail::walk<EncodedSecretTypes>(particles, node_function, detail::unreachable_walk_error);
}

// The bytes of the user's blob under a blob particle, unmasked with `mask` (one factor per
// element): what `unmask_particles` and then `encoders::decode_secret` give for a particle that is
// one blob, the same bytes and the same `MaskCountMismatch`, made straight from the unmasked
// numbers (each element less one, read little-endian, cut to `unencoded_size` bytes in all, never
// more than a chunk each). Each element is unmasked and written into the bytes as its multiplier
// is made, with no buffer of unmasked numbers between; the elements past the bytes' size (known
// from the public sizes) are not unmasked.
template <math::SafePrimeModulus M>
std::expected<core::WipedBytes, MaskError> unmask_blob(
    const basic_types::BlobPrimitiveType<UnitParticle<M>>& blob,
    std::span<const math::ModularNumber<typename M::SemiPrime>> mask) {
  using Number = math::ModularNumber<M>;
  if (mask.size() != blob.value.size()) return std::unexpected(MaskError::mask_count_mismatch());
  constexpr std::uint64_t chunk = encoders::blob_chunk_size<M>();
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(blob.unencoded_size, std::uint64_t{blob.value.size()} * chunk));
  const std::size_t used = static_cast<std::size_t>((size + chunk - 1) / chunk);
  core::WipedBytes bytes(size);
  std::array<std::uint8_t, 8 * M::limbs> le{};
  Number element;
  mask::for_each_multiplier<M>(
      [&](std::size_t i) -> const auto& { return mask[i]; }, used, mask::ExponentRule::Plain,
      [&](std::size_t i, const Number& m) {
        element = m.mul(blob.value[i].number).sub(Number::one());
        le = element.into_value().to_le_bytes();
        const std::size_t at = i * chunk;
        std::memcpy(bytes.data() + at, le.data(), std::min<std::size_t>(chunk, size - at));
      });
  variables::detail::wipe(element);
  core::secure_wipe(le.data(), le.size());
  return bytes;
}

}  // namespace secret::encoded
}  // namespace variables
