// The fixture of the program, compute and permission tests: a local anvil chain with the payments
// contract, the local node cluster bound to it (node behaviours per test), and a client with a
// user key over the real stack. Stored inputs are put on the nodes by the cluster itself.
#pragma once

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "anvil_fixture.hpp"
#include "client/client.hpp"
#include "client/detail/construction.hpp"
#include "cvm_runtime/util/within.hpp"
#include "payments/contracts/payments.hpp"
#include "program_fixtures.hpp"
#include "runtime/spawn.hpp"
#include "runtime/testing/log_capture.hpp"
#include "test_cluster/cluster.hpp"
#include "testkit/oracle.hpp"

namespace programs_testing {

using namespace corvane_client;
using namespace std::chrono_literals;
using namespace compiler_backend::testing;
using cvm_runtime::permissions::Permissions;
using cvm_runtime::users::UserId;
constexpr std::uint64_t kPrice = 100'000'000'000'000'000ull;

template <class R>
R run(runtime::Runtime& rt, boost::asio::awaitable<R> body) {
  auto r = runtime::block_on(rt, std::move(body));
  if (!r) throw std::runtime_error("test body did not finish");
  return std::move(*r);
}

inline std::string problems(const runtime::testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records())
    if (r.level >= spdlog::level::warn) out += "\n  " + r.target + ": " + r.message;
  return out;
}

// The chain with its payments contract, the cluster bound to it, and a client with a user key.
struct Session {
  runtime::Runtime rt{4};
  std::unique_ptr<eth_testing::AnvilChain> chain;
  std::unique_ptr<test_cluster::Cluster> cluster;
  std::optional<corvane_client::detail::Constructed> client;
  user_keypair::UserKeypair user = *user_keypair::UserKeypair::from_seed("programs test user");

  explicit Session(test_cluster::ClusterConfig config = {}) {
    auto started = eth_testing::AnvilChain::start();
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    chain = std::move(*started);
    auto contract = chain->deploy("TestPayments");
    if (!contract) {
      ADD_FAILURE() << contract.error();
      return;
    }
    eth::Contract payments_contract(*contract, payments::PaymentsContract::shared_abi(), chain->signer());
    auto call = payments_contract.prepare("setServicePrice", {eth::abi::Value(eth::U256(kPrice))});
    if (!call || !chain->send_and_wait(*call)) {
      ADD_FAILURE() << "setting the service price failed";
      return;
    }
    config.chain = test_cluster::ChainConfig{chain->url(), contract->to_hex(), kPrice};
    auto c = test_cluster::Cluster::start(std::move(config));
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return;
    }
    cluster = std::move(*c);
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed("programs test node");
    for (const auto& a : cluster->bootnodes()) p.bootnodes.push_back(a.to_string());
    p.connection_mode = p2p_transport::ConnectionMode::dialer();
    p.user_key = user;
    p.payments =
        PaymentsConfig{chain->url(), eth_testing::kDevAccountKeys[1], eth_testing::kChainId, contract->to_hex(), ""};
    p.client_name = "programs-tests";
    auto built = corvane_client::detail::construct(rt, std::move(p));
    if (!built) {
      ADD_FAILURE() << built.error().display();
      return;
    }
    client.emplace(std::move(*built));
  }
  bool ready() const { return chain && cluster && client; }
  Client& c() { return client->client; }
  UserId user_id() const {
    const auto& pk = user.public_key();
    return UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size()));
  }
  std::vector<std::uint8_t> bytes(const compiler_backend::models::mir::ProgramMIR& program) {
    auto encoded = program.encode();
    EXPECT_TRUE(encoded);
    return encoded ? *encoded : std::vector<std::uint8_t>{};
  }
  // The next compute event, waited for at most `limit`.
  std::optional<ComputeEvent> next_event(std::chrono::milliseconds limit = 30s) {
    return run(rt, [&]() -> boost::asio::awaitable<std::optional<ComputeEvent>> {
      auto got = co_await cvm_runtime::util::within(client->compute_events.recv(), limit);
      if (!got || !*got) co_return std::nullopt;
      co_return std::move(**got);
    }());
  }
};

inline const T si = T::secret_integer();
inline const T su = T::secret_unsigned_integer();

// c = a + b, d = a * b over the given type, all bound to Party1.
inline compiler_backend::models::mir::ProgramMIR arithmetic(T type) {
  return ProgramBuilder{}
      .in("a", "Party1", type, 1)
      .in("b", "Party1", type, 2)
      .ops({input_ref(1, type, "a"), input_ref(2, type, "b"), two<Addition>(3, 1, 2, type),
            two<Multiplication>(4, 1, 2, type)})
      .out("c", 3, type)
      .out("d", 4, type)
      .build();
}

inline std::string text_of(const basic_types::UserValue& v) {
  if (const auto* i = v.get_if<basic_types::QuonValueKind::SecretInteger>()) return i->value().str();
  if (const auto* u = v.get_if<basic_types::QuonValueKind::SecretUnsignedInteger>()) return u->value().str();
  return v.debug();
}

}  // namespace programs_testing
