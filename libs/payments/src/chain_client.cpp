/*
 * Builds the payer's two chain clients from settings text. The key is parsed first, then a
 * provider is opened for the endpoint and wrapped in a client, and a second client is made over
 * that same provider. The two therefore share one provider and its polling and timeout options,
 * and differ in their wallets. The first step that fails ends the work with its error, so a bad
 * key is reported before the endpoint is looked at.
 */
#include "payments/chain_client.hpp"

namespace payments {

namespace provider {

std::expected<std::shared_ptr<eth::SigningClient>, actask::GeneralError> http_provider(
    boost::asio::any_io_executor executor, std::string_view rpc_endpoint, const eth::Wallet& wallet,
    std::chrono::milliseconds poll_interval, std::chrono::milliseconds request_timeout) {
  eth::ProviderOptions options;
  options.poll_interval = poll_interval;
  options.http.timeout = request_timeout;
  auto p = eth::Provider::http(std::move(executor), rpc_endpoint, options);
  if (!p) return std::unexpected(actask::GeneralError(p.error().display()));
  return std::make_shared<eth::SigningClient>(std::move(*p), wallet);
}

}  // namespace provider

namespace signers {

std::expected<ChainClients, actask::GeneralError> signing_client(boost::asio::any_io_executor executor,
                                                                 std::string_view private_key, std::uint64_t chain_id,
                                                                 std::string_view rpc_endpoint,
                                                                 std::chrono::milliseconds poll_interval,
                                                                 std::chrono::milliseconds request_timeout) {
  auto wallet = eth::Wallet::from_hex(private_key);
  if (!wallet) {
    return std::unexpected(
        actask::GeneralError::wrap("parsing private key", actask::GeneralError(wallet.error().display())));
  }
  auto inner = provider::http_provider(std::move(executor), rpc_endpoint, *wallet, poll_interval, request_timeout);
  if (!inner) return std::unexpected(inner.error());
  // Only this client's wallet is given `chain_id`; the inner client keeps the wallet as parsed. It
  // must be built before `inner` is moved out below.
  auto signing = std::make_shared<eth::SigningClient>((*inner)->shared_provider(), wallet->with_chain_id(chain_id));
  return ChainClients{std::move(signing), std::move(*inner)};
}

}  // namespace signers

}  // namespace payments
