// A contract handle: an address, the contract's ABI description and the chain client it is used
// through. Making one sends nothing; its selector index is built when it is made.
//
// A handle is a value; it is used from one thread at a time (the chain client's executor).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "eth/abi/description.hpp"
#include "eth/signing_client.hpp"

namespace eth {

class Contract {
 public:
  Contract(Address address, abi::Description description, std::shared_ptr<SigningClient> client);

  const Address& address() const { return address_; }
  const abi::Description& abi() const { return abi_; }
  const std::shared_ptr<SigningClient>& client() const { return client_; }

  // The function with this selector, or nullptr.
  const abi::Function* function_by_selector(const abi::Selector& selector) const;

  // A request to this contract whose data calls `name` (its first entry) with `args`.
  std::expected<TransactionRequest, AbiError> prepare(const std::string& name,
                                                      const std::vector<abi::Value>& args) const;

  // Calls a function read-only at `block` and decodes its outputs.
  ChainResult<std::vector<abi::Value>> call(const std::string& name, const std::vector<abi::Value>& args,
                                            BlockId block = BlockId::latest()) const;

 private:
  Address address_;
  abi::Description abi_;
  std::shared_ptr<SigningClient> client_;
  // selector -> (function name, position in that name's list)
  std::map<abi::Selector, std::pair<std::string, std::size_t>> index_;
};

}  // namespace eth
