// The fixture of the program, compute and permission tests: a local anvil chain with the payments
// contract, the local node cluster bound to it (node behaviours per test), and a client with a
// user key over the real stack. Stored inputs are put on the nodes by the cluster itself.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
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

// A loopback port that was free a moment ago.
inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The chain with its payments contract, the cluster bound to it, and a client with a user key. With
// `second_party`, a second client (its own user key and node key) listens on loopback first and
// the first client knows it from its bootnodes, so that it can name it as a result party.
struct Session {
  runtime::Runtime rt{4};
  std::unique_ptr<eth_testing::AnvilChain> chain;
  std::unique_ptr<test_cluster::Cluster> cluster;
  std::optional<corvane_client::detail::Constructed> client;
  std::optional<corvane_client::detail::Constructed> second;
  user_keypair::UserKeypair user = *user_keypair::UserKeypair::from_seed("programs test user");
  user_keypair::UserKeypair second_user = *user_keypair::UserKeypair::from_seed("programs test second user");
  managers::result::ResultSettings result_settings;
  std::string contract_hex;  // the payments contract's address

  explicit Session(test_cluster::ClusterConfig config = {}, bool second_party = false,
                   managers::result::ResultSettings result_settings = {})
      : result_settings(result_settings) {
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
    contract_hex = contract->to_hex();
    config.chain = test_cluster::ChainConfig{chain->url(), contract->to_hex(), kPrice};
    auto c = test_cluster::Cluster::start(std::move(config));
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return;
    }
    cluster = std::move(*c);
    std::vector<std::string> extra;
    if (second_party) {
      const std::string listen = "/ip4/127.0.0.1/tcp/" + std::to_string(free_port());
      second = build("programs test second node", second_user, p2p_transport::ConnectionMode::direct(listen), {},
                     contract->to_hex(), 2);
      if (!second) return;
      auto peer = p2p::PeerId::from_bytes(second->client.party_id().bytes());
      if (!peer) {
        ADD_FAILURE() << "the second client has no peer id";
        return;
      }
      extra.push_back(listen + "/p2p/" + peer->to_base58());
    }
    client = build("programs test node", user, p2p_transport::ConnectionMode::dialer(), extra, contract->to_hex(), 1);
  }
  std::optional<corvane_client::detail::Constructed> build(const std::string& node_seed,
                                                           const user_keypair::UserKeypair& key,
                                                           p2p_transport::ConnectionMode mode,
                                                           const std::vector<std::string>& extra_bootnodes,
                                                           const std::string& contract, std::size_t account,
                                                           p2p_transport::TransportTuning tuning = {}) {
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed(node_seed);
    for (const auto& a : cluster->bootnodes()) p.bootnodes.push_back(a.to_string());
    p.bootnodes.insert(p.bootnodes.end(), extra_bootnodes.begin(), extra_bootnodes.end());
    p.connection_mode = std::move(mode);
    p.user_key = key;
    p.payments =
        PaymentsConfig{chain->url(), eth_testing::kDevAccountKeys[account], eth_testing::kChainId, contract, ""};
    p.client_name = "programs-tests";
    p.result_settings = result_settings;
    auto built = corvane_client::detail::construct(rt, std::move(p), std::move(tuning));
    if (!built) {
      ADD_FAILURE() << built.error().display();
      return std::nullopt;
    }
    return std::move(*built);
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
  // The next compute event of the client (or of the second client), waited for at most `limit`.
  std::optional<ComputeEvent> next_event(std::chrono::milliseconds limit = 30s, bool of_second = false) {
    auto& events = of_second ? second->compute_events : client->compute_events;
    return run(rt, [&]() -> boost::asio::awaitable<std::optional<ComputeEvent>> {
      auto got = co_await cvm_runtime::util::within(events.recv(), limit);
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
  if (const auto* a = v.as_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < a->values.size(); ++i) out += (i ? ", " : "") + text_of(a->values[i]);
    return out + "]";
  }
  return v.debug();
}

// The outputs of the `Finished` event that follows a `Scheduled` one for `id`, as texts.
inline std::map<std::string, std::string> finished_outputs(Session& s, const cvm_runtime::Uuid& id,
                                                           bool of_second = false) {
  auto scheduled = s.next_event(30s, of_second);
  if (!scheduled || scheduled->index() != 0 || std::get<0>(*scheduled).compute_id != id) {
    ADD_FAILURE() << "no Scheduled event for the computation";
    return {};
  }
  auto finished = s.next_event(30s, of_second);
  if (!finished || finished->index() != 1 || std::get<1>(*finished).compute_id != id) {
    ADD_FAILURE() << "no Finished event for the computation";
    return {};
  }
  const auto& outputs = std::get<1>(*finished).outputs;
  if (!outputs) {
    ADD_FAILURE() << "the computation failed: " << outputs.error().display();
    return {};
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : *outputs) out.emplace(name, text_of(value));
  return out;
}

}  // namespace programs_testing
