/*
 * Turns the recovered outputs of a computation into user values under the same names. The encoded
 * prime picks the modulus type at run time, and each output is then walked with the per-node
 * converter for that modulus. The first failure ends the whole conversion with a message, so a
 * caller never gets a partial map.
 */
#include "client/managers/result/outputs.hpp"

#include "variables/secrets/encoders.hpp"

namespace corvane_client::managers::result {

namespace {

using basic_types::QuonValueKind;
using basic_types::UserValue;
using variables::DecodingError;
using variables::OutputValue;
using variables::OutputValueTypes;

// One node of a recovered output whose children have been converted already. Public leaves are
// read as they stand and secret booleans by their zero test; everything else goes through the
// secrets' own decoder (decoded numbers wiped, blobs bounded by their elements).
template <math::SafePrimeModulus M>
std::expected<UserValue, DecodingError> user_node(
    variables::encoders::StackEntry<OutputValueTypes, basic_types::UserPrimitiveTypes> entry) {
  const OutputValue& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    // Any nonzero number reads as true: 0 gives false, while 1 and 5 both give true. The decoded
    // number is wiped as soon as the test is taken, since it is the secret in the clear.
    case QuonValueKind::SecretBoolean: {
      auto n = variables::detail::scalar_payload(node)->template decode<M>();
      if (!n) return std::unexpected(DecodingError(n.error()));
      const bool value = !n->is_zero();
      variables::detail::wipe(*n);
      return UserValue::new_secret_boolean(value);
    }
    case QuonValueKind::Integer:
    case QuonValueKind::UnsignedInteger:
    case QuonValueKind::Boolean: {
      auto n = variables::detail::scalar_payload(node)->template decode<M>();
      if (!n) return std::unexpected(DecodingError(n.error()));
      if (kind == QuonValueKind::Integer) return UserValue::new_integer(basic_types::QuonInt(n->to_bigint()));
      if (kind == QuonValueKind::Boolean) return UserValue::new_boolean(!n->is_zero());
      auto u = basic_types::QuonUint::from_integer(n->to_biguint());
      // The conversion to an unsigned value can yield nothing, which becomes a decoding error here
      // rather than a value.
      if (!u) return std::unexpected(DecodingError(basic_types::UnimplementedError{"unsigned integer output"}));
      return UserValue::new_unsigned_integer(std::move(*u));
    }
    default:
      return variables::encoders::decode_secret_node<M>(entry, " output");
  }
}

template <math::SafePrimeModulus M>
std::expected<ComputeOutputs, std::string> convert(const std::map<std::string, OutputValue>& outputs) {
  ComputeOutputs out;
  for (const auto& [name, value] : outputs) {
    auto user = variables::encoders::transform_variable<basic_types::UserPrimitiveTypes>(value, user_node<M>);
    // The output's name goes before the decoder's text, so a failure among several outputs can be
    // traced to one of them.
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
    // Any other modulus is refused even when there are no outputs, as the prime is looked at
    // before the map.
    default:
      return std::unexpected(std::string("not a safe prime"));
  }
}

}  // namespace corvane_client::managers::result
