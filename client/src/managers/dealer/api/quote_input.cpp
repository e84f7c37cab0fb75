#include "client/managers/dealer/api/quote_input.hpp"

#include "variables/secrets/encoders.hpp"
#include "variables/secrets/secret.hpp"

namespace corvane_client::managers::dealer::api {

namespace {

template <math::SafePrimeModulus M>
class PrimeQuoteInputBuilder final : public QuoteInputBuilder {
 public:
  std::vector<variables::blinding_factors::Input> inputs(const ClearSecrets& secrets) const override {
    std::vector<variables::blinding_factors::Input> out;
    out.reserve(secrets.size());
    for (const auto& [name, secret] : secrets) {
      out.push_back(variables::blinding_factors::Input(name)
                        .with_inner_elements_count(variables::Secret::inner_elements_count(secret))
                        .with_underlying_type_size(variables::Secret::underlying_type_size<M>(secret)));
    }
    return out;
  }
  std::expected<EncodedSecrets, actask::GeneralError> encoded_secrets(const ClearSecrets& secrets) const override {
    auto encoded = variables::encoders::encode_secrets<M>(secrets);
    if (!encoded) return std::unexpected(actask::GeneralError(encoded.error().display()));
    // A secret that has no particle form is refused now, before any quote or booking.
    for (const auto& [name, secret] : *encoded) {
      if (auto maskable = variables::secret::encoded::check_maskable(secret); !maskable)
        return std::unexpected(actask::GeneralError("failed to mask secret: " + maskable.error().display()));
    }
    return EncodedSecrets(std::make_move_iterator(encoded->begin()), std::make_move_iterator(encoded->end()));
  }
};

}  // namespace

std::unique_ptr<QuoteInputBuilder> quote_input_builder_for(math::EncodedModulo prime) {
  switch (prime) {
    case math::EncodedModulo::U64SafePrime:
      return std::make_unique<PrimeQuoteInputBuilder<math::U64SafePrime>>();
    case math::EncodedModulo::U128SafePrime:
      return std::make_unique<PrimeQuoteInputBuilder<math::U128SafePrime>>();
    case math::EncodedModulo::U256SafePrime:
      return std::make_unique<PrimeQuoteInputBuilder<math::U256SafePrime>>();
    default:
      return nullptr;
  }
}

std::expected<QuoteInput, actask::GeneralError> build_quote_input(const ClearSecrets& secrets,
                                                                  math::EncodedModulo prime) {
  auto builder = quote_input_builder_for(prime);
  if (!builder) return std::unexpected(actask::GeneralError("not a safe prime"));
  auto inputs = builder->inputs(secrets);
  auto encoded = builder->encoded_secrets(secrets);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return QuoteInput{std::move(inputs), std::move(*encoded)};
}

}  // namespace corvane_client::managers::dealer::api
