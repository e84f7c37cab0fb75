// The whole stack of the secret operations for a test: a local anvil chain with the test payments
// contract (one per process), the local node cluster checking payments on it, and a client over
// the real transport with its own wallet and user key. Shared by the end-to-end tests and the
// operations benchmark: a stack that could not start says why in `error`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "anvil_fixture.hpp"
#include "client/client.hpp"
#include "client/detail/construction.hpp"
#include "client/managers/dealer/secrets.hpp"
#include "payments/contracts/payments.hpp"
#include "runtime/spawn.hpp"
#include "test_cluster/cluster.hpp"

namespace secrets_stack {

using namespace corvane_client;
namespace md = corvane_client::managers::dealer;
using cvm_runtime::Uuid;

inline constexpr std::uint64_t kPrice = 100'000'000'000'000'000ull;

struct Chain {
  std::unique_ptr<eth_testing::AnvilChain> anvil;
  std::string contract;
  std::string error;
};

// Started on first use and left to the process's end (anvil dies with its parent).
inline Chain& chain() {
  static Chain* shared = [] {
    auto* c = new Chain;
    auto started = eth_testing::AnvilChain::start();
    if (!started) {
      c->error = started.error();
      return c;
    }
    c->anvil = std::move(*started);
    auto deployed = c->anvil->deploy("TestPayments");
    if (!deployed) {
      c->error = deployed.error();
      return c;
    }
    eth::Contract payments_contract(*deployed, payments::PaymentsContract::shared_abi(), c->anvil->signer());
    auto call = payments_contract.prepare("setServicePrice", {eth::abi::Value(eth::U256(kPrice))});
    auto receipt = call ? c->anvil->send_and_wait(*call) : std::unexpected(std::string("preparing setServicePrice"));
    if (!receipt || receipt->status != 1) {
      c->error = receipt ? "setServicePrice reverted" : receipt.error();
      return c;
    }
    c->contract = deployed->to_hex();
    return c;
  }();
  return *shared;
}

template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  auto r = runtime::block_on(rt, std::move(body));
  if (!r) throw std::runtime_error("test body did not finish");
  return std::move(*r);
}

struct Stack {
  runtime::Runtime rt{4};
  std::unique_ptr<test_cluster::Cluster> cluster;
  std::optional<detail::Constructed> client;
  std::string error;

  explicit Stack(test_cluster::ClusterConfig config = {}, bool with_user_key = true) {
    auto& c = chain();
    if (!c.anvil) {
      error = "no chain: " + c.error;
      return;
    }
    config.chain = test_cluster::ChainConfig{c.anvil->url(), c.contract, kPrice};
    auto started = test_cluster::Cluster::start(std::move(config));
    if (!started) {
      error = "no cluster: " + started.error().display();
      return;
    }
    cluster = std::move(*started);
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed("secrets test node");
    for (const auto& a : cluster->bootnodes()) p.bootnodes.push_back(a.to_string());
    p.connection_mode = p2p_transport::ConnectionMode::dialer();
    if (with_user_key) p.user_key = *user_keypair::UserKeypair::generate();
    p.payments =
        PaymentsConfig{c.anvil->url(), eth_testing::kDevAccountKeys[1], eth_testing::kChainId, c.contract, "not used"};
    p.client_name = "client-secrets-tests";
    auto built = detail::construct(rt, std::move(p));
    if (!built) {
      error = "no client: " + built.error().display();
      return;
    }
    client.emplace(std::move(*built));
  }
  bool ready() const { return cluster && client; }
  Client& api() { return client->client; }
  const Uuid& cluster_id() const { return cluster->id(); }

  // The running actions of the four secret operations.
  std::size_t running_actions() const {
    const auto& d = client->dealer_context;
    return size_of<md::actions::StoreSecretDealer>(d.store_secret) +
           size_of<md::actions::UpdateSecretDealer>(d.update_secret) +
           size_of<md::actions::RetrieveDealer>(d.retrieve_secret) +
           size_of<md::actions::DeleteSecretsDealer>(d.delete_secrets);
  }
  template <class A, class Payload>
  static std::size_t size_of(const md::OperationContext<Payload>& op) {
    auto* r = dynamic_cast<md::RegistryDirectory<A, Payload>*>(op.actions.get());
    return r ? r->registry().size() : 1000;
  }
};

}  // namespace secrets_stack
