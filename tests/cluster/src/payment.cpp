/*
 * Turns an optional chain configuration into the check that decides on payment proofs. `make`
 * parses the contract address and the endpoint, then sets `client_` and `chain_` together as its
 * last step. `check` reads a null `client_` as "no chain", so it may dereference `chain_` after
 * that test, and leaves the verdict to `verify_payment`.
 */
#include "payment.hpp"

#include <sodium.h>

#include <array>

#include "eth/provider.hpp"
#include "eth/signing_client.hpp"
#include "payments/payee.hpp"

namespace test_cluster {

struct PaymentCheck::Chain {
  eth::Address contract;
  eth::U256 price;
};

std::expected<std::shared_ptr<const PaymentCheck>, std::string> PaymentCheck::make(
    const boost::asio::any_io_executor& pool, const std::optional<ChainConfig>& chain,
    std::chrono::milliseconds timeout) {
  auto out = std::make_shared<PaymentCheck>();
  if (!chain) return out;
  auto contract = eth::Address::parse(chain->payments_contract);
  if (!contract) return std::unexpected("the payments contract address is not valid: " + contract.error().display());
  eth::ProviderOptions options;
  options.http.timeout = timeout;
  auto provider = eth::Provider::http(pool, chain->rpc_url, options);
  if (!provider) return std::unexpected("the chain endpoint is not valid: " + provider.error().display());
  // Must come before `randombytes_buf`; a result of 1 means the library was already set up, so
  // just a negative one is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("the random source cannot be set up"));
  // The nodes only read the chain; the client's wallet is a throwaway key that never signs.
  std::array<std::uint8_t, 32> key{};
  std::expected<eth::Wallet, eth::ParseError> wallet = std::unexpected(eth::ParseError("", ""));
  // The wallet starts as an error so that at least one key is drawn; bytes that `from_bytes`
  // rejects are drawn anew.
  while (!wallet) {
    randombytes_buf(key.data(), key.size());
    wallet = eth::Wallet::from_bytes(key);
  }
  sodium_memzero(key.data(), key.size());
  out->client_ = std::make_shared<eth::SigningClient>(std::move(*provider), std::move(*wallet));
  out->chain_ = std::make_shared<const Chain>(Chain{*contract, eth::U256(chain->price_wei)});
  return out;
}

p2p::Task<std::optional<std::string>> PaymentCheck::check(std::vector<std::uint8_t> proof) const {
  if (!client_) co_return std::nullopt;
  auto verified = co_await payments::payee::verify_payment(client_, chain_->contract, proof, chain_->price);
  if (verified) co_return std::nullopt;
  co_return verified.error().display();
}

}  // namespace test_cluster
