#include "client/managers/result/outputs.hpp"

#include "variables/secrets/encoders.hpp"

namespace corvane_client::managers::result {

namespace {

using basic_types::QuonValueKind;
using basic_types::UserValue;
using variables::DecodingError;
using variables::OutputValue;
using variables::OutputValueTypes;

template <math::SafePrimeModulus M>
std::expected<UserValue, DecodingError> user_node(
    variables::encoders::StackEntry<OutputValueTypes, basic_types::UserPrimitiveTypes> entry) {
  const OutputValue& node = *entry.node;
  const auto kind = node.discriminant();
  auto number = [&]() -> std::expected<math::ModularNumber<M>, DecodingError> {
    const auto* leaf = variables::detail::scalar_payload(node);
    if (!leaf) return std::unexpected(DecodingError(basic_types::UnimplementedError{node.debug() + " output"}));
    auto n = leaf->template decode<M>();
    if (!n) return std::unexpected(DecodingError(n.error()));
    return std::move(*n);
  };
  switch (kind) {
    case QuonValueKind::Integer:
    case QuonValueKind::UnsignedInteger:
    case QuonValueKind::Boolean:
    case QuonValueKind::SecretInteger:
    case QuonValueKind::SecretNonZeroInteger:
    case QuonValueKind::SecretUnsignedInteger:
    case QuonValueKind::SecretNonZeroUnsignedInteger:
    case QuonValueKind::SecretBoolean: {
      auto n = number();
      if (!n) return std::unexpected(std::move(n.error()));
      switch (kind) {
        case QuonValueKind::Integer:
          return UserValue::new_integer(basic_types::QuonInt(n->to_bigint()));
        case QuonValueKind::UnsignedInteger: {
          auto u = basic_types::QuonUint::from_integer(n->to_biguint());
          if (!u) return std::unexpected(DecodingError(basic_types::UnimplementedError{"unsigned integer output"}));
          return UserValue::new_unsigned_integer(std::move(*u));
        }
        case QuonValueKind::Boolean:
          return UserValue::new_boolean(!n->is_zero());
        case QuonValueKind::SecretBoolean:
          return UserValue::new_secret_boolean(!n->is_zero());
        case QuonValueKind::SecretInteger:
          return UserValue::new_secret_integer(variables::encoders::detail::to_secret_int<M>(*n));
        case QuonValueKind::SecretNonZeroInteger:
          return UserValue::new_secret_non_zero_integer(variables::encoders::detail::to_secret_int<M>(*n));
        case QuonValueKind::SecretUnsignedInteger:
          return UserValue::new_secret_unsigned_integer(variables::encoders::detail::to_secret_uint<M>(*n));
        default:
          return UserValue::new_secret_non_zero_unsigned_integer(variables::encoders::detail::to_secret_uint<M>(*n));
      }
    }
    case QuonValueKind::SecretBlob: {
      using Number = math::ModularNumber<M>;
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      constexpr std::uint64_t chunk = variables::encoders::blob_chunk_size<M>();
      std::uint64_t remaining = blob.unencoded_size;
      core::WipedBytes bytes;
      for (const auto& unit : blob.value) {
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
      return std::unexpected(DecodingError(basic_types::UnimplementedError{node.debug() + " output"}));
  }
}

template <math::SafePrimeModulus M>
std::expected<ComputeOutputs, std::string> convert(const std::map<std::string, OutputValue>& outputs) {
  ComputeOutputs out;
  for (const auto& [name, value] : outputs) {
    auto user = variables::encoders::transform_variable<basic_types::UserPrimitiveTypes>(value, user_node<M>);
    if (!user) return std::unexpected("output " + name + ": " + user.error().display());
    out.insert_or_assign(name, std::move(*user));
  }
  return out;
}

}  // namespace

std::expected<ComputeOutputs, std::string> user_outputs(const std::map<std::string, variables::OutputValue>& outputs,
                                                        math::EncodedModulo prime) {
  switch (prime) {
    case math::EncodedModulo::U64SafePrime:
      return convert<math::U64SafePrime>(outputs);
    case math::EncodedModulo::U128SafePrime:
      return convert<math::U128SafePrime>(outputs);
    case math::EncodedModulo::U256SafePrime:
      return convert<math::U256SafePrime>(outputs);
    default:
      return std::unexpected(std::string("not a safe prime"));
  }
}

}  // namespace corvane_client::managers::result
