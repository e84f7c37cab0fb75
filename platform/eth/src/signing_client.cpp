/*
 * Completes transaction requests, signs them with the held wallet and submits them through the
 * provider. The path is fill, then conversion to a typed transaction, then sign, then
 * send_raw_transaction; call skips all of that because it changes nothing on the chain. The
 * methods are coroutines that use the members after suspending, so the client must outlive a
 * running operation.
 */
#include "eth/signing_client.hpp"

#include <fmt/format.h>

namespace eth {

SigningClient::SigningClient(std::shared_ptr<Provider> provider, Wallet wallet)
    : provider_(std::move(provider)), wallet_(std::move(wallet)) {}

// Values the caller has set are kept, and the provider is asked only for those still missing.
ChainResult<TransactionRequest> SigningClient::fill(TransactionRequest r) const {
  if (r.from && *r.from != address()) {
    co_return std::unexpected(ChainError::signing(SignError("the request's sender is not the wallet's address")));
  }
  r.from = address();
  if (!r.type) r.type = 2;
  if (wallet_.chain_id()) {
    if (r.chain_id && *r.chain_id != *wallet_.chain_id()) {
      co_return std::unexpected(ChainError::signing(SignError(fmt::format(
          "the request is for chain {}, the wallet signs for chain {}", *r.chain_id, *wallet_.chain_id()))));
    }
    // Either the request had no chain id or it equals the wallet's, so this never changes a
    // caller's choice.
    r.chain_id = wallet_.chain_id();
  } else if (!r.chain_id) {
    auto id = co_await provider_->chain_id();
    if (!id) co_return std::unexpected(id.error());
    r.chain_id = *id;
  }
  if (!r.nonce) {
    // Counting at the pending block includes transactions the node holds but has not yet mined, so
    // a new one queues behind them.
    auto nonce = co_await provider_->get_transaction_count(address(), BlockId::pending());
    if (!nonce) co_return std::unexpected(nonce.error());
    r.nonce = *nonce;
  }
  if (*r.type == 2 && (!r.max_fee_per_gas || !r.max_priority_fee_per_gas)) {
    U256 priority;
    if (r.max_priority_fee_per_gas) {
      priority = *r.max_priority_fee_per_gas;
    } else {
      auto p = co_await provider_->max_priority_fee_per_gas();
      if (!p) co_return std::unexpected(p.error());
      // The tip may not exceed the total cap. With a suggestion of 3 and a caller's cap of 2, the
      // tip becomes 2.
      priority = r.max_fee_per_gas ? std::min(*p, *r.max_fee_per_gas) : *p;
    }
    if (!r.max_fee_per_gas) {
      auto history = co_await provider_->fee_history(1, BlockId::latest(), {});
      if (!history) co_return std::unexpected(history.error());
      if (history->base_fee_per_gas.empty()) {
        co_return std::unexpected(ChainError::bad_response("eth_feeHistory", "no base fee"));
      }
      // The last entry is the base fee of the coming block. A base fee of 10 and a tip of 2 give a
      // cap of 22, which leaves room for the base fee to double before inclusion.
      r.max_fee_per_gas = history->base_fee_per_gas.back() * 2 + priority;
    }
    r.max_priority_fee_per_gas = priority;
  }
  if (*r.type != 2 && !r.gas_price) {
    auto price = co_await provider_->gas_price();
    if (!price) co_return std::unexpected(price.error());
    r.gas_price = *price;
  }
  // Estimation comes last because the node runs the request as given and needs its sender, nonce
  // and fees in place.
  if (!r.gas) {
    auto gas = co_await provider_->estimate_gas(r);
    if (!gas) co_return std::unexpected(gas.error());
    r.gas = *gas;
  }
  co_return r;
}

ChainResult<H256> SigningClient::send_transaction(TransactionRequest request) const {
  auto filled = co_await fill(std::move(request));
  if (!filled) co_return std::unexpected(filled.error());
  const TransactionRequest& r = *filled;
  // Starts as an error, so a type other than 2 or 0 falls through both branches and is reported.
  // The dereferences below rely on fill having set those fields.
  std::expected<Bytes, SignError> raw = std::unexpected(SignError("unsupported transaction type"));
  if (*r.type == 2) {
    Eip1559Transaction tx;
    tx.chain_id = *r.chain_id;
    tx.nonce = *r.nonce;
    tx.max_priority_fee_per_gas = *r.max_priority_fee_per_gas;
    tx.max_fee_per_gas = *r.max_fee_per_gas;
    tx.gas_limit = *r.gas;
    tx.to = r.to;
    tx.value = r.value.value_or(0);
    tx.data = r.data;
    raw = tx.sign(wallet_);
  } else if (*r.type == 0) {
    LegacyTransaction tx;
    tx.nonce = *r.nonce;
    tx.gas_price = *r.gas_price;
    tx.gas_limit = *r.gas;
    tx.to = r.to;
    tx.value = r.value.value_or(0);
    tx.data = r.data;
    tx.chain_id = r.chain_id;
    raw = tx.sign(wallet_);
  }
  if (!raw) co_return std::unexpected(ChainError::signing(raw.error()));
  co_return co_await provider_->send_raw_transaction(*raw);
}

ChainResult<Bytes> SigningClient::call(TransactionRequest request, BlockId block) const {
  if (!request.from) request.from = address();
  co_return co_await provider_->call(request, block);
}

}  // namespace eth
