/*
 * Spells out the ABI of a gas price oracle contract whose listed functions are all read-only and
 * return one value. A fresh description is built on each call of `abi()`, while `shared_abi()`
 * builds one and hands out that same object.
 */
#include "payments/contracts/gas_price_oracle.hpp"

namespace payments {

eth::abi::Description GasPriceOracle::abi() {
  using eth::abi::Param;
  using eth::abi::StateMutability;
  using eth::abi::Type;
  const Param uint_out{"", Type::uint(256), "uint256", false};
  const Param data_in{"_data", Type::bytes(), "bytes", false};
  eth::abi::Description d;
  d.constructor = eth::abi::Constructor{{}, StateMutability::NonPayable};
  // `output` is taken by value, so each call copies `uint_out` and leaves it usable for the next.
  auto add = [&](const char* name, std::vector<Param> inputs, Param output, StateMutability m) {
    d.add(eth::abi::Function{name, std::move(inputs), {std::move(output)}, m});
  };
  add("DECIMALS", {}, uint_out, StateMutability::View);
  add("baseFee", {}, uint_out, StateMutability::View);
  add("decimals", {}, uint_out, StateMutability::Pure);
  add("gasPrice", {}, uint_out, StateMutability::View);
  add("getL1Fee", {data_in}, uint_out, StateMutability::View);
  add("getL1GasUsed", {data_in}, uint_out, StateMutability::View);
  add("l1BaseFee", {}, uint_out, StateMutability::View);
  add("overhead", {}, uint_out, StateMutability::View);
  add("scalar", {}, uint_out, StateMutability::View);
  add("version", {}, Param{"", Type::string(), "string", false}, StateMutability::View);
  return d;
}

const eth::abi::Description& GasPriceOracle::shared_abi() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race.
  static const eth::abi::Description description = abi();
  return description;
}

}  // namespace payments
