// A provider with a wallet: completes transaction requests (sender, nonce, chain id, EIP-1559
// fees, gas), signs them and submits them as raw transactions; signs personal messages.
//
// The nonce is the node's pending transaction count at the time of sending: callers that send
// several transactions at once order them themselves (one in flight at a time). Same executor rules
// as Provider.
#pragma once

#include <memory>
#include <span>

#include "eth/provider.hpp"
#include "eth/wallet.hpp"

namespace eth {

class SigningClient {
 public:
  // A wallet bound to a chain id signs for that chain; an unbound one asks the node (eth_chainId).
  SigningClient(std::shared_ptr<Provider> provider, Wallet wallet);

  const Wallet& wallet() const { return wallet_; }
  const Address& address() const { return wallet_.address(); }
  Provider& provider() const { return *provider_; }
  const std::shared_ptr<Provider>& shared_provider() const { return provider_; }

  // Fills what the request leaves unset: from (the wallet; a different sender is refused), nonce
  // (pending count), chain id, fees (max priority fee from eth_maxPriorityFeePerGas, max fee twice
  // the next block's base fee plus the priority fee) and gas (eth_estimateGas).
  ChainResult<TransactionRequest> fill(TransactionRequest request) const;
  // Fills, signs as an EIP-1559 transaction (or a legacy one when type is 0) and submits it.
  ChainResult<H256> send_transaction(TransactionRequest request) const;

  // eth_call with the wallet as sender when the request names none.
  ChainResult<Bytes> call(TransactionRequest request, BlockId block = BlockId::latest()) const;

  // The wallet's EIP-191 personal-message signature (v 27 or 28).
  std::expected<Signature, SignError> sign_message(std::span<const std::uint8_t> message) const {
    return wallet_.sign_message(message);
  }
  std::expected<Signature, SignError> sign_message(std::string_view message) const {
    return wallet_.sign_message(message);
  }

 private:
  std::shared_ptr<Provider> provider_;
  Wallet wallet_;
};

}  // namespace eth
