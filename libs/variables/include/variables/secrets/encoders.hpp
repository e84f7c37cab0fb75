// Secret encoders: user secrets to trees of field elements of the cluster's safe prime, and back.
//
// Every operation exists for each safe prime M (`U64SafePrime`, `U128SafePrime`,
// `U256SafePrime`); the caller picks the cluster's. Encoding keeps the kind of every leaf:
//   - signed kinds: x for 0 ≤ x ≤ h, p − |x| for −h ≤ x < 0 (h = ⌊p/2⌋); anything wider is
//     `PrimeTooSmall`;
//   - unsigned kinds: 0 ≤ x < p, else `PrimeTooSmall`;
//   - blobs: cut into chunks of `blob_chunk_size<M>()` bytes (the last one shorter), each chunk
//     read little-endian and stored plus one, with `unencoded_size` the byte length;
//   - arrays and tuples: their elements, in order; public leaves and secret booleans are refused
//     with `Unimplemented`, whose text is the leaf's debug form (secrets hidden) and " secret".
// Decoding is the inverse: elements above h read as negative, blob elements are taken at full
// width minus one and cut to `unencoded_size` bytes in total (never more than C bytes each).
//
// Pure functions: no state, no locks; any thread. The input tree is only read; the first error
// ends the walk and nothing partial is returned. Value conversions of big integers branch on the
// value (see math::ModularNumber); everything else is straight-line per element.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/secret_integers.hpp"
#include "basic_types/types/user_values.hpp"
#include "core/wiping_allocator.hpp"
#include "math/modular/modular.hpp"
#include "variables/detail.hpp"
#include "variables/errors/decoding_error.hpp"
#include "variables/errors/encoding_error.hpp"
#include "variables/secrets/transform.hpp"

namespace variables::encoders {

using basic_types::EncodedSecret;
using basic_types::EncodedSecretTypes;
using basic_types::EncodedUnitSecret;
using basic_types::QuonValueKind;
using basic_types::UserPrimitiveTypes;
using basic_types::UserValue;

namespace detail {

static_assert(sizeof(boost::multiprecision::limb_type) == sizeof(std::uint64_t), "64-bit limbs expected");

// |v| as a number of L limbs, or none when it needs more.
template <std::size_t L>
std::optional<math::Uint<L>> secret_magnitude(const basic_types::SecretBigInt& v) {
  const auto& backend = v.backend();
  if (backend.size() > L) return std::nullopt;
  math::Uint<L> out;
  for (std::size_t i = 0; i < backend.size(); ++i) out.limbs[i] = backend.limbs()[i];
  return out;
}

// The integer of L limbs, negated when `negative`; the limbs are wiped.
template <std::size_t L>
basic_types::SecretBigInt secret_integer(math::Uint<L>& magnitude, bool negative) {
  basic_types::SecretBigInt out;
  boost::multiprecision::import_bits(out, magnitude.limbs.begin(), magnitude.limbs.end(), 64, false);
  variables::detail::wipe(magnitude);
  if (negative) out = -out;
  return out;
}

// x for 0 ≤ x ≤ h, p − |x| for −h ≤ x < 0; `ConversionError` for anything wider. The sign picks
// the result by mask.
template <math::SafePrimeModulus M>
std::expected<math::ModularNumber<M>, math::ConversionError> from_secret_int(const basic_types::SecretInt& x) {
  using Number = math::ModularNumber<M>;
  auto magnitude = secret_magnitude<M::limbs>(x.value());
  if (!magnitude || math::ct_lt(math::half_modulus<M>, *magnitude)) {
    if (magnitude) variables::detail::wipe(*magnitude);
    return std::unexpected(math::ConversionError{});
  }
  Number positive(*magnitude);
  Number negative = positive.neg();
  const std::uint64_t is_negative = x.sign() < 0 ? 1 : 0;
  const auto out = Number::from_representation(
      math::select(math::mask_from_bit(is_negative), negative.representation(), positive.representation()));
  variables::detail::wipe(*magnitude);
  variables::detail::wipe(positive);
  variables::detail::wipe(negative);
  return out;
}

// 0 ≤ x < p; `ConversionError` otherwise.
template <math::SafePrimeModulus M>
std::expected<math::ModularNumber<M>, math::ConversionError> from_secret_uint(const basic_types::SecretUint& x) {
  auto magnitude = secret_magnitude<M::limbs>(x.value());
  if (!magnitude) return std::unexpected(math::ConversionError{});
  const bool below = math::ct_lt(*magnitude, M::modulus) == 1;
  const math::ModularNumber<M> out(*magnitude);
  variables::detail::wipe(*magnitude);
  if (!below) return std::unexpected(math::ConversionError{});
  return out;
}

// The signed view of n: values above ⌊p/2⌋ read as negative.
template <math::SafePrimeModulus M>
basic_types::SecretInt to_secret_int(const math::ModularNumber<M>& n) {
  const bool negative = !n.is_non_negative();
  auto magnitude = negative ? n.neg().into_value() : n.into_value();
  return basic_types::SecretInt(secret_integer(magnitude, negative));
}

template <math::SafePrimeModulus M>
basic_types::SecretUint to_secret_uint(const math::ModularNumber<M>& n) {
  auto value = n.into_value();
  return *basic_types::SecretUint::from_secret_integer(secret_integer(value, false));
}

}  // namespace detail

// Blob bytes carried by one element: ⌈bit length of M / 8⌉ − 2 (6, 14 or 30).
template <math::SafePrimeModulus M>
constexpr std::size_t blob_chunk_size() {
  return 8 * M::limbs - 2;
}

// Encodes one node of a user value whose children have been encoded already.
template <math::SafePrimeModulus M>
std::expected<EncodedSecret, EncodingError> encode_node(StackEntry<UserPrimitiveTypes, EncodedSecretTypes> entry) {
  using Number = math::ModularNumber<M>;
  const UserValue& node = *entry.node;
  switch (node.discriminant()) {
    case QuonValueKind::SecretInteger:
    case QuonValueKind::SecretNonZeroInteger: {
      const basic_types::SecretInt& x = node.discriminant() == QuonValueKind::SecretInteger
                                            ? *node.template get_if<QuonValueKind::SecretInteger>()
                                            : *node.template get_if<QuonValueKind::SecretNonZeroInteger>();
      auto n = detail::from_secret_int<M>(x);
      if (!n) return std::unexpected(EncodingError(n.error()));
      auto unit = EncodedUnitSecret::encode(*n);
      variables::detail::wipe(*n);
      return node.discriminant() == QuonValueKind::SecretInteger
                 ? EncodedSecret::new_secret_integer(std::move(unit))
                 : EncodedSecret::new_secret_non_zero_integer(std::move(unit));
    }
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger: {
      const basic_types::SecretUint& x = node.discriminant() == QuonValueKind::SecretUnsignedInteger
                                             ? *node.template get_if<QuonValueKind::SecretUnsignedInteger>()
                                             : *node.template get_if<QuonValueKind::SecretNonZeroUnsignedInteger>();
      auto n = detail::from_secret_uint<M>(x);
      if (!n) return std::unexpected(EncodingError(n.error()));
      auto unit = EncodedUnitSecret::encode(*n);
      variables::detail::wipe(*n);
      return node.discriminant() == QuonValueKind::SecretUnsignedInteger
                 ? EncodedSecret::new_secret_unsigned_integer(std::move(unit))
                 : EncodedSecret::new_secret_non_zero_unsigned_integer(std::move(unit));
    }
    case QuonValueKind::SecretBlob: {
      const core::WipedBytes& bytes = *node.template get_if<QuonValueKind::SecretBlob>();
      constexpr std::size_t chunk = blob_chunk_size<M>();
      // Every element is written in place, into records made empty all at once.
      std::vector<EncodedUnitSecret> units((bytes.size() + chunk - 1) / chunk);
      // A chunk plus one is below 2^(8 · chunk) + 1, far below the modulus: the element's value is
      // the chunk's plus one as a plain integer, written out as it is, without a pass through the
      // field's own form.
      using Integer = typename Number::Integer;
      static_assert(chunk < 8 * M::limbs, "a chunk plus one stays below the modulus");
      std::array<std::uint8_t, 8 * M::limbs> le{};
      std::array<std::uint8_t, 8 * M::limbs> out{};
      Integer value;
      for (std::size_t at = 0, i = 0; at < bytes.size(); at += chunk, ++i) {
        const std::size_t take = std::min(chunk, bytes.size() - at);
        if (take < chunk) le.fill(0);  // the last chunk: the previous one's bytes beyond it go
        std::memcpy(le.data(), bytes.data() + at, take);
        std::uint64_t carry = 0;
        value = math::add_carry(Integer::from_le_bytes(le), Integer(1), carry);
        out = value.to_le_bytes();
        math::EncodedModularNumber& number = units[i].number;
        number.value.assign(out.data(), out.size());
        number.modulo = M::tag;
      }
      variables::detail::wipe(value);
      core::secure_wipe(le.data(), le.size());
      core::secure_wipe(out.data(), out.size());
      const std::uint64_t size = bytes.size();
      return EncodedSecret::new_secret_blob(
          basic_types::BlobPrimitiveType<EncodedUnitSecret>::make(std::move(units), size));
    }
    case QuonValueKind::Array: {
      auto array = EncodedSecret::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(EncodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple: {
      if (entry.results.size() < 2) return std::unexpected(EncodingError::secret_branch_not_found());
      return EncodedSecret::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    }
    default:
      return std::unexpected(EncodingError(basic_types::UnimplementedError{node.debug() + " secret"}));
  }
}

// One secret integer leaf (signed, unsigned, or their non-zero forms, by `kind`) as a user value;
// the decoded number is wiped. Any element type with `decode<M>()` (secrets, recovered outputs).
template <math::SafePrimeModulus M, class Element>
std::expected<UserValue, DecodingError> decode_secret_scalar(QuonValueKind kind, const Element& leaf) {
  auto n = leaf.template decode<M>();
  if (!n) return std::unexpected(DecodingError(n.error()));
  switch (kind) {
    case QuonValueKind::SecretInteger:
    case QuonValueKind::SecretNonZeroInteger: {
      basic_types::SecretInt x = detail::to_secret_int<M>(*n);
      variables::detail::wipe(*n);
      return kind == QuonValueKind::SecretInteger ? UserValue::new_secret_integer(std::move(x))
                                                  : UserValue::new_secret_non_zero_integer(std::move(x));
    }
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger: {
      basic_types::SecretUint x = detail::to_secret_uint<M>(*n);
      variables::detail::wipe(*n);
      return kind == QuonValueKind::SecretUnsignedInteger
                 ? UserValue::new_secret_unsigned_integer(std::move(x))
                 : UserValue::new_secret_non_zero_unsigned_integer(std::move(x));
    }
    default:
      variables::detail::wipe(*n);
      return std::unexpected(DecodingError(basic_types::UnimplementedError{"secret scalar"}));
  }
}

// A secret blob from its elements (each stored plus one): `unencoded_size` bytes in total, never
// more than C from each element, and never sized by `unencoded_size` alone; every intermediate
// value is wiped.
template <math::SafePrimeModulus M, class Units>
std::expected<UserValue, DecodingError> decode_secret_blob(const Units& units, std::uint64_t unencoded_size) {
  using Number = math::ModularNumber<M>;
  constexpr std::uint64_t chunk = blob_chunk_size<M>();
  std::uint64_t remaining = unencoded_size;
  core::WipedBytes bytes;
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, units.size() * chunk)));
  if constexpr (std::is_same_v<std::ranges::range_value_t<Units>, basic_types::EncodedUnitSecret>) {
    // Encoded elements are read as plain integers: reduced (as `decode` does) and less one, modulo
    // the prime, without a pass through the field's own form.
    using Integer = typename Number::Integer;
    Integer value;
    Integer element;
    std::array<std::uint8_t, 8 * M::limbs> le{};
    for (const auto& unit : units) {
      const math::EncodedModularNumber& number = unit.number;
      if (number.modulo != M::tag) return std::unexpected(DecodingError(math::ModularDecodingError::modulo_mismatch()));
      if (number.value.size() != 8 * M::limbs)
        return std::unexpected(DecodingError(math::ModularDecodingError::value_length()));
      value = Integer::from_le_bytes(std::span<const std::uint8_t, 8 * M::limbs>(number.value.data(), 8 * M::limbs));
      element = math::detail::mod_sub(math::detail::reduce_full(value, M::modulus), Integer(1), M::modulus);
      le = element.to_le_bytes();
      const std::uint64_t take = std::min(remaining, chunk);
      bytes.insert(bytes.end(), le.begin(), le.begin() + static_cast<std::ptrdiff_t>(take));
      remaining -= take;
    }
    variables::detail::wipe(value);
    variables::detail::wipe(element);
    core::secure_wipe(le.data(), le.size());
    return UserValue::new_secret_blob(std::move(bytes));
  }
  for (const auto& unit : units) {
    auto n = unit.template decode<M>();
    if (!n) return std::unexpected(DecodingError(n.error()));
    Number element = n->sub(Number::one());
    auto le = element.into_value().to_le_bytes();
    const std::uint64_t take = std::min(remaining, chunk);
    bytes.insert(bytes.end(), le.begin(), le.begin() + static_cast<std::ptrdiff_t>(take));
    remaining -= take;
    variables::detail::wipe(*n);
    variables::detail::wipe(element);
    core::secure_wipe(le.data(), le.size());
  }
  return UserValue::new_secret_blob(std::move(bytes));
}

// Decodes one node, whose children have been decoded already, of any tree whose leaves have
// `decode<M>()` (encoded secrets, recovered outputs): secret integers, blobs, arrays and tuples.
// Any other kind is `Unimplemented` with the node's debug form followed by `what`.
template <math::SafePrimeModulus M, basic_types::HomogeneousBundle In>
std::expected<UserValue, DecodingError> decode_secret_node(StackEntry<In, UserPrimitiveTypes>& entry,
                                                           std::string_view what) {
  const auto& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    case QuonValueKind::SecretInteger:
    case QuonValueKind::SecretNonZeroInteger:
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger:
      return decode_secret_scalar<M>(kind, *variables::detail::scalar_payload(node));
    case QuonValueKind::SecretBlob: {
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      return decode_secret_blob<M>(blob.value, blob.unencoded_size);
    }
    case QuonValueKind::Array: {
      auto array = UserValue::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(DecodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple: {
      if (entry.results.size() < 2) return std::unexpected(DecodingError::out_of_bounds());
      return UserValue::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    }
    default:
      return std::unexpected(DecodingError(basic_types::UnimplementedError{node.debug() + std::string(what)}));
  }
}

// Decodes one node of an encoded secret whose children have been decoded already.
template <math::SafePrimeModulus M>
std::expected<UserValue, DecodingError> decode_node(StackEntry<EncodedSecretTypes, UserPrimitiveTypes> entry) {
  return decode_secret_node<M>(entry, " secret");
}

// The encoded secret of a user value, or the first `EncodingError` met.
template <math::SafePrimeModulus M>
std::expected<EncodedSecret, EncodingError> encode_secret(const UserValue& value) {
  // An array of secret numbers (the usual compound secret) is encoded leaf by leaf in one loop,
  // without the walk's stack: the same leaves, in the same order, with the same first error.
  if (const auto* array = value.as_array(); array != nullptr && !array->values.empty()) {
    const auto scalar = [](const UserValue& v) {
      const auto kind = v.discriminant();
      return kind == QuonValueKind::SecretInteger || kind == QuonValueKind::SecretNonZeroInteger ||
             kind == QuonValueKind::SecretUnsignedInteger || kind == QuonValueKind::SecretNonZeroUnsignedInteger;
    };
    if (std::all_of(array->values.begin(), array->values.end(), scalar)) {
      std::vector<EncodedSecret> leaves;
      leaves.reserve(array->values.size());
      for (const UserValue& v : array->values) {
        auto leaf = encode_node<M>(StackEntry<UserPrimitiveTypes, EncodedSecretTypes>{&v, {}});
        if (!leaf) return std::unexpected(std::move(leaf.error()));
        leaves.push_back(std::move(*leaf));
      }
      auto out = EncodedSecret::new_array(array->inner_type, std::move(leaves));
      if (!out) return std::unexpected(EncodingError(out.error()));
      return std::move(*out);
    }
  }
  return transform_variable<EncodedSecretTypes>(value, encode_node<M>);
}

// The user value of an encoded secret, or the first `DecodingError` met.
template <math::SafePrimeModulus M>
std::expected<UserValue, DecodingError> decode_secret(const EncodedSecret& secret) {
  return transform_variable<UserPrimitiveTypes>(secret, decode_node<M>);
}

// Encodes every (name, user value) pair of `secrets` (any range of pairs, e.g. a map) into a map
// from the name to its encoded secret; the first error ends the whole call.
template <math::SafePrimeModulus M, class Secrets>
std::expected<std::map<std::string, EncodedSecret>, EncodingError> encode_secrets(const Secrets& secrets) {
  std::map<std::string, EncodedSecret> out;
  for (const auto& [name, value] : secrets) {
    auto encoded = encode_secret<M>(value);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    out.insert_or_assign(std::string(name), std::move(*encoded));
  }
  return out;
}

}  // namespace variables::encoders
