// What a paid operation's quote prices: one blinding-factor requirement per secret, and the
// secrets encoded for the cluster's prime (kept by the operation for its state machine).
//
// One stateless builder per safe prime; any other prime kind has none ("not a safe prime").
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "actask/error.hpp"
#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/user_values.hpp"
#include "math/modular/encoding.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace corvane_client::managers::dealer::api {

// An operation's clear secrets by name, in name order.
using ClearSecrets = std::map<std::string, basic_types::UserValue>;
using EncodedSecrets = std::map<std::string, basic_types::EncodedSecret>;

class QuoteInputBuilder {
 public:
  virtual ~QuoteInputBuilder() = default;
  // One input per secret, in the map's order: its name, leaf count and field elements per leaf.
  virtual std::vector<variables::blinding_factors::Input> inputs(const ClearSecrets& secrets) const = 0;
  // The secrets encoded for the prime; fails with the first encoding error's text.
  virtual std::expected<EncodedSecrets, actask::GeneralError> encoded_secrets(const ClearSecrets& secrets) const = 0;
};

// The builder of `prime`, or none when it is not one of the three safe primes.
std::unique_ptr<QuoteInputBuilder> quote_input_builder_for(math::EncodedModulo prime);

struct QuoteInput {
  std::vector<variables::blinding_factors::Input> inputs;
  EncodedSecrets encoded_secrets;
};

// The builder's inputs, then its encoded secrets; "not a safe prime" for another prime kind.
// Logs nothing and answers nothing: the caller answers its request.
std::expected<QuoteInput, actask::GeneralError> build_quote_input(const ClearSecrets& secrets,
                                                                  math::EncodedModulo prime);

}  // namespace corvane_client::managers::dealer::api
