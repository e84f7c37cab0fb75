// Recovered outputs into output values: every leaf number becomes its wire form
// (`EncodedModularNumber`: canonical little-endian bytes and the tag of M), kinds and structure
// unchanged, blobs with their `unencoded_size`. Shamir-share and particle leaves cannot be outputs
// (`NotAllowed` with the leaf's type). No signed reading and no check of booleans happen here.
// The recovered values handed to `decode_recovered_outputs` are wiped when it lets them go.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/quon_value.hpp"
#include "math/modular/encoding.hpp"
#include "variables/detail.hpp"
#include "variables/errors/recovered_output_error.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/secrets/transform.hpp"

namespace variables {

// The bundle of final output values: every leaf an encoded number.
struct OutputValueTag {};
using OutputValueTypes = basic_types::HomogeneousPrimitiveTypes<math::EncodedModularNumber, OutputValueTag>;
using OutputValue = basic_types::QuonValue<OutputValueTypes>;

namespace recovered_output {

template <math::SafePrimeModulus M>
std::expected<OutputValue, RecoveredOutputError> decode_recovered_value(const party_output::RecoveredValue<M>& value) {
  using basic_types::QuonValueKind;
  using In = party_output::RecoveredValueTypes<M>;
  auto node_function =
      [](encoders::StackEntry<In, OutputValueTypes> entry) -> std::expected<OutputValue, RecoveredOutputError> {
    const auto& node = *entry.node;
    const auto kind = node.discriminant();
    if (const auto* blob = node.template get_if<QuonValueKind::SecretBlob>()) {
      std::vector<math::EncodedModularNumber> encoded;
      encoded.reserve(blob->value.size());
      for (const auto& n : blob->value) encoded.push_back(n.encode());
      return OutputValue::new_secret_blob(
          basic_types::BlobPrimitiveType<math::EncodedModularNumber>::make(std::move(encoded), blob->unencoded_size));
    }
    if (const auto* array = node.as_array()) {
      auto built = OutputValue::new_array(array->inner_type, std::move(entry.results));
      if (!built) return std::unexpected(RecoveredOutputError(built.error()));
      return std::move(*built);
    }
    if (node.as_tuple()) return OutputValue::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    if (static_cast<int>(kind) >= static_cast<int>(QuonValueKind::ShamirShareInteger)) {
      return std::unexpected(RecoveredOutputError::NotAllowed{*basic_types::QuonType::leaf(kind)});
    }
    return *variables::detail::make_scalar_leaf<OutputValueTypes>(kind,
                                                                  variables::detail::scalar_payload(node)->encode());
  };
  return encoders::detail::walk<OutputValueTypes>(value, node_function, [](EncodeVariableError) {
    return RecoveredOutputError(basic_types::TypeError::NonEmptyVecOnly);  // not reached: the walk is well-formed
  });
}

// Every recovered output converted, by name; the first failure is returned.
template <math::SafePrimeModulus M>
std::expected<std::map<std::string, OutputValue>, RecoveredOutputError> decode_recovered_outputs(
    std::map<std::string, party_output::RecoveredValue<M>> recovered) {
  // The recovered values are taken over: their numbers are wiped when they go, on every path.
  const variables::detail::WipeOnExit wipe_recovered{recovered};
  std::map<std::string, OutputValue> out;
  for (const auto& [name, value] : recovered) {
    auto converted = decode_recovered_value<M>(value);
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.emplace(name, std::move(*converted));
  }
  return out;
}

}  // namespace recovered_output
}  // namespace variables
