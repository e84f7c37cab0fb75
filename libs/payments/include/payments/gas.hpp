// The layer-2 fee estimator the payer holds: a handle on the OP Stack gas-price-oracle predeploy
// and the signing chain client. The booking does not consult it (its fees come from the signing
// client's own EIP-1559 estimate); making it sends nothing.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "actask/error.hpp"
#include "payments/contracts/gas_price_oracle.hpp"

namespace payments::gas {

inline constexpr const char* kGasPriceOracleAddress = "0x420000000000000000000000000000000000000F";

class GasEstimator {
 public:
  // Fails only with the address parser's error.
  static std::expected<GasEstimator, actask::GeneralError> make(std::shared_ptr<eth::SigningClient> client);

  const GasPriceOracle& oracle() const { return oracle_; }
  const std::shared_ptr<eth::SigningClient>& client() const { return client_; }

 private:
  GasEstimator(GasPriceOracle oracle, std::shared_ptr<eth::SigningClient> client)
      : oracle_(std::move(oracle)), client_(std::move(client)) {}
  // Two lists that nothing fills yet (recent layer-1 fees and gas amounts).
  std::vector<eth::U256> l1_fees_;
  std::vector<eth::U256> l1_gas_used_;
  GasPriceOracle oracle_;
  std::shared_ptr<eth::SigningClient> client_;
};

}  // namespace payments::gas
