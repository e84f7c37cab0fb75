// The payer's chain client, two layers over one HTTP JSON-RPC provider:
//   inner:   the provider with a signing layer holding the wallet as parsed (no chain id bound);
//   signing: a signing layer holding the wallet bound to the configured chain id; every
//            transaction sent through it gets the wallet as sender, the next nonce and fees from
//            the chain, is signed for that chain id and submitted raw.
// Building them sends nothing. Both are shared by reference count; the provider runs its exchanges
// on a strand of the executor it is given (the payer's worker loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "actask/error.hpp"
#include "eth/provider.hpp"
#include "eth/signing_client.hpp"

namespace payments {

struct ChainClients {
  std::shared_ptr<eth::SigningClient> signing;
  std::shared_ptr<eth::SigningClient> inner;
};

namespace provider {
// The provider for `rpc_endpoint` (polling every `poll_interval`, each request bounded by
// `request_timeout`) wrapped in a signing layer with a copy of `wallet`. Fails with the URL
// parser's error.
std::expected<std::shared_ptr<eth::SigningClient>, actask::GeneralError> http_provider(
    boost::asio::any_io_executor executor, std::string_view rpc_endpoint, const eth::Wallet& wallet,
    std::chrono::milliseconds poll_interval = std::chrono::milliseconds(500),
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30));
}  // namespace provider

namespace signers {
// Parses the key (64 hexadecimal digits, "0x" optional) into the wallet, then builds both layers.
// An unparsable key fails with "parsing private key" over the parser's error (which never
// carries the key). The caller wipes its copy of the key text.
std::expected<ChainClients, actask::GeneralError> signing_client(
    boost::asio::any_io_executor executor, std::string_view private_key, std::uint64_t chain_id,
    std::string_view rpc_endpoint, std::chrono::milliseconds poll_interval = std::chrono::milliseconds(500),
    std::chrono::milliseconds request_timeout = std::chrono::seconds(30));
}  // namespace signers

}  // namespace payments
