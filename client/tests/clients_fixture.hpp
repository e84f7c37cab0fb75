// The local node cluster and several clients over the real stack, each with its own node key and
// user key, for tests that load the cluster or meet hostile peers. No chain: the cluster trusts
// every payment proof, and the tests run only operations that are not paid.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/client.hpp"
#include "client/detail/construction.hpp"
#include "runtime/spawn.hpp"
#include "runtime/testing/log_capture.hpp"
#include "test_cluster/cluster.hpp"

namespace clients_testing {

using namespace corvane_client;
using namespace std::chrono_literals;

template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> body) {
  auto r = runtime::block_on(rt, std::move(body));
  if (!r) throw std::runtime_error("test body did not finish");
  return std::move(*r);
}

// Polls `done` until it holds or `limit` has passed.
inline bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

inline std::string problems(const runtime::testing::LogCapture& logs, std::size_t at_most = 20) {
  std::string out;
  for (const auto& r : logs.records()) {
    if (r.level < spdlog::level::warn) continue;
    if (at_most-- == 0) break;
    out += "\n  " + r.target + ": " + r.message;
  }
  return out;
}

struct Clients {
  runtime::Runtime rt{4};
  std::unique_ptr<test_cluster::Cluster> cluster;
  std::deque<corvane_client::detail::Constructed> clients;
  std::vector<user_keypair::UserKeypair> users;

  // `bootnodes` empty: the cluster's own.
  Clients(test_cluster::ClusterConfig config, std::size_t count, std::vector<p2p::Multiaddr> bootnodes = {}) {
    auto started = test_cluster::Cluster::start(std::move(config));
    if (!started) {
      ADD_FAILURE() << started.error().display();
      return;
    }
    cluster = std::move(*started);
    if (bootnodes.empty()) bootnodes = cluster->bootnodes();
    for (std::size_t i = 0; i < count; ++i) {
      ClientParameters p;
      p.node_key = p2p_transport::NodePrivateKey::seed("clients fixture node " + std::to_string(i));
      for (const auto& a : bootnodes) p.bootnodes.push_back(a.to_string());
      p.connection_mode = p2p_transport::ConnectionMode::dialer();
      users.push_back(*user_keypair::UserKeypair::from_seed("clients fixture user " + std::to_string(i)));
      p.user_key = users.back();
      p.payments = PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337,
                                  "0x" + std::string(40, '1'), "not used"};
      p.client_name = "clients-fixture";
      auto built = corvane_client::detail::construct(rt, std::move(p));
      if (!built) {
        ADD_FAILURE() << built.error().display();
        return;
      }
      clients.push_back(std::move(*built));
    }
  }
  bool ready(std::size_t count) const { return cluster && clients.size() == count; }
  Client& client(std::size_t i) { return clients[i].client; }
  cvm_runtime::users::UserId user_id(std::size_t i) const {
    const auto& pk = users[i].public_key();
    return cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size()));
  }
};

}  // namespace clients_testing
