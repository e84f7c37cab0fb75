/*
 * Ties an ABI description to one address and a client. The constructor indexes the functions by
 * selector, prepare encodes arguments into a transaction request, and call sends such a request
 * and decodes the answer with the function of the same name.
 */
#include "eth/contract.hpp"

namespace eth {

Contract::Contract(Address address, abi::Description description, std::shared_ptr<SigningClient> client)
    : address_(address), abi_(std::move(description)), client_(std::move(client)) {
  for (const auto& [name, list] : abi_.functions) {
    // Name and position stay valid when the Contract is copied or moved, unlike a pointer into
    // abi_.
    for (std::size_t i = 0; i < list.size(); ++i) index_.emplace(list[i].selector(), std::pair{name, i});
  }
}

// Returns null for an unknown selector; otherwise the pointer refers into abi_ and must not
// outlive this Contract.
const abi::Function* Contract::function_by_selector(const abi::Selector& selector) const {
  auto it = index_.find(selector);
  if (it == index_.end()) return nullptr;
  return &abi_.functions.at(it->second.first)[it->second.second];
}

std::expected<TransactionRequest, AbiError> Contract::prepare(const std::string& name,
                                                              const std::vector<abi::Value>& args) const {
  const abi::Function* f = abi_.function(name);
  if (!f) return std::unexpected(AbiError(AbiError::Kind::UnknownFunction, "function " + name));
  auto data = f->encode_call(args);
  if (!data) return std::unexpected(data.error());
  TransactionRequest r;
  r.to = address_;
  r.data = std::move(*data);
  return r;
}

ChainResult<std::vector<abi::Value>> Contract::call(const std::string& name, const std::vector<abi::Value>& args,
                                                    BlockId block) const {
  auto request = prepare(name, args);
  if (!request) co_return std::unexpected(ChainError::abi(request.error()));
  auto out = co_await client_->call(std::move(*request), std::move(block));
  if (!out) co_return std::unexpected(out.error());
  // prepare has already found this name, so the lookup is dereferenced without a null check.
  auto values = abi_.function(name)->decode_output(*out);
  if (!values) co_return std::unexpected(ChainError::abi(values.error()));
  co_return std::move(*values);
}

}  // namespace eth
