/*
 * Parses the fixed oracle address and builds an estimator whose oracle shares its client; a parse
 * failure comes back as a GeneralError.
 */
#include "payments/gas.hpp"

namespace payments::gas {

std::expected<GasEstimator, actask::GeneralError> GasEstimator::make(std::shared_ptr<eth::SigningClient> client) {
  auto address = eth::Address::parse(kGasPriceOracleAddress);
  if (!address) return std::unexpected(actask::GeneralError(address.error().display()));
  return GasEstimator(GasPriceOracle(*address, client), client);
}

}  // namespace payments::gas
