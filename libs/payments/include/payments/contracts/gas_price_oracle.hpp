// The binding of the layer-2 gas-price oracle (the OP Stack predeploy): its ABI description and a
// handle on the payer's signing chain client. The payer makes and holds one; it calls none of
// its functions.
//
// The description is built once per process (thread-safe one-time initialisation); every handle
// holds its own copy. Making a handle sends nothing.
#pragma once

#include <memory>

#include "eth/abi/description.hpp"
#include "eth/contract.hpp"

namespace payments {

class GasPriceOracle {
 public:
  // A fresh description: a constructor without inputs, ten functions, no events, no errors.
  static eth::abi::Description abi();
  static const eth::abi::Description& shared_abi();

  GasPriceOracle(eth::Address address, std::shared_ptr<eth::SigningClient> client)
      : contract_(address, shared_abi(), std::move(client)) {}

  const eth::Address& address() const { return contract_.address(); }
  const eth::Contract& contract() const { return contract_; }

 private:
  eth::Contract contract_;
};

}  // namespace payments
