// The cluster as a whole: start-up, its JSON line, its descriptor and how a client finds it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/uuid/random_generator.hpp>

#include "core/hex.hpp"
#include "driver.hpp"
#include "test_cluster/cluster.hpp"

namespace test_cluster {
namespace {

using test::Driver;
using namespace std::chrono_literals;

TEST(Cluster, StartsFiveNodesWithTheirOwnIdentitiesAndPrintsThemAsOneJsonLine) {
  auto cluster = Cluster::start();
  ASSERT_TRUE(cluster) << cluster.error().display();
  const auto line = (*cluster)->json_line();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["cluster_id"], cvm_runtime::uuid_text((*cluster)->id()));
  ASSERT_EQ(j["peer_ids"].size(), 5u);
  ASSERT_EQ(j["bootnodes"].size(), 5u);
  std::set<std::string> distinct;
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string addr = j["bootnodes"][i];
    const std::string peer = j["peer_ids"][i];
    distinct.insert(peer);
    EXPECT_TRUE(addr.starts_with("/ip4/127.0.0.1/tcp/")) << addr;
    EXPECT_TRUE(addr.ends_with("/p2p/" + peer)) << addr;
  }
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(j["leader"], j["peer_ids"][0]);
  EXPECT_EQ(j["polynomial_degree"], 2);
}

// The stored form, byte by byte from its layout: id, parties as base58 texts, leader, prime index,
// degree, kappa and the ten batch sizes, all in the compact encoding.
TEST(Cluster, DescriptorBytesFollowTheStoredLayout) {
  ClusterConfig config;
  config.nodes = 3;
  config.polynomial_degree = 1;
  config.prime = math::EncodedModulo::U128SafePrime;
  auto cluster = Cluster::start(config);
  ASSERT_TRUE(cluster) << cluster.error().display();
  const auto& c = **cluster;
  std::vector<std::uint8_t> expected{16};
  expected.insert(expected.end(), c.id().begin(), c.id().end());
  auto text = [&](const std::string& s) {
    ASSERT_LT(s.size(), 128u);
    expected.push_back(static_cast<std::uint8_t>(s.size()));
    expected.insert(expected.end(), s.begin(), s.end());
  };
  expected.push_back(3);
  for (const auto& p : c.peers()) text(p.to_base58());
  text(c.leader().to_base58());
  expected.push_back(3);   // U128SafePrime
  expected.push_back(1);   // degree
  expected.push_back(40);  // kappa
  for (int i = 0; i < 10; ++i) expected.push_back(64);
  EXPECT_EQ(core::to_hex(c.descriptor()), core::to_hex(expected));
  EXPECT_EQ(c.descriptor_key(), "ClusterDescriptor_" + cvm_runtime::uuid_text(c.id()));
}

// A client given one bootnode finds a provider of the descriptor key on Kademlia and asks it for
// the value over the discover protocol; an unknown key gets no value.
TEST(Cluster, ClientFindsTheDescriptorThroughAnyBootnode) {
  auto cluster = Cluster::start();
  ASSERT_TRUE(cluster) << cluster.error().display();
  const auto& c = **cluster;
  for (std::size_t i : {std::size_t{0}, std::size_t{3}}) {
    Driver driver;
    auto found = driver.providers(c.peers()[i], c.bootnodes()[i], c.descriptor_key());
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_FALSE(found->providers.empty());
    const auto provider = found->providers.front().id;
    const auto peers = c.peers();
    EXPECT_NE(std::find(peers.begin(), peers.end(), provider), peers.end());
    ASSERT_TRUE(driver.dial(c.bootnodes()[i]));
    auto value = driver.discover(c.peers()[i], c.descriptor_key());
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(*value, c.descriptor());
    EXPECT_FALSE(driver.discover(c.peers()[i], "ClusterDescriptor_00000000-0000-0000-0000-000000000000"));
  }
}

TEST(Cluster, StartingTwiceOnTheSamePortsFailsWithAClearError) {
  // A free range: the system's choice for one port, the next one hopefully free as well; a few
  // tries, since other tests take ports meanwhile.
  ClusterConfig config;
  config.nodes = 2;
  config.polynomial_degree = 1;
  std::expected<std::unique_ptr<Cluster>, ClusterError> first = std::unexpected(ClusterError{"not started"});
  for (int attempt = 0; attempt < 5 && !first; ++attempt) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = probe.local_endpoint().port();
    probe.close();
    if (port >= 65000) continue;
    config.base_port = port;
    first = Cluster::start(config);
  }
  ASSERT_TRUE(first) << first.error().display();
  auto second = Cluster::start(config);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().display().find("node 0 cannot listen on 127.0.0.1 port " + std::to_string(config.base_port)),
            std::string::npos)
      << second.error().display();
  (*first)->stop();
  auto third = Cluster::start(config);
  EXPECT_TRUE(third) << (third ? "" : third.error().display());
}

// Stopping while nodes are still at work on a client's messages: their handlers end before the
// nodes go, without waiting out the delays of the nodes' behaviours. Many answers in flight at once
// spread their ends over many turns of the nodes' loop, past the stop's own steps.
TEST(Cluster, StopsWhileNodesAreStillAnsweringMessages) {
  namespace co = cvm_runtime::managers::coordination::messages;
  struct Case {
    const char* what;
    Behaviour leader;
    bool hold_acknowledgements;
    std::size_t quotes;
  };
  const Case cases[] = {
      {"the leader's answers wait for the client's acknowledgements", Behaviour::Honest, true, 64},
      {"the leader's answer waits out its late delay", Behaviour::AnswerLate, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cluster = Cluster::start(ClusterConfig{.behaviours = {c.leader}, .late_delay = 60s});
    ASSERT_TRUE(cluster) << cluster.error().display();
    Driver driver;
    ASSERT_TRUE(driver.dial((*cluster)->bootnodes().front()));
    if (c.hold_acknowledgements) driver.hold_acknowledgements();
    for (std::size_t i = 0; i < c.quotes; ++i) {
      auto quote = cvm_runtime::messages::TransportMessage::from_coordination(
          co::CoordinationManagerMessage::make<"QuoteOperation">(
              boost::uuids::random_generator()(), co::QuoteRequest{(*cluster)->id(),
                                                                   {variables::blinding_factors::Input("a")},
                                                                   co::QuotedOperation::make<"StandaloneStore">()}));
      ASSERT_TRUE(driver.send((*cluster)->leader(), quote));
    }
    if (c.hold_acknowledgements) {
      for (std::size_t i = 0; i < c.quotes; ++i) ASSERT_TRUE(driver.next([](const auto&) { return true; }));
    }
    const auto started = std::chrono::steady_clock::now();
    (*cluster)->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the stop waited out the late delay";
  }
}

TEST(Cluster, RefusesADegreeThatTheNodesCannotReconstruct) {
  ClusterConfig config;
  config.nodes = 2;
  config.polynomial_degree = 2;
  auto cluster = Cluster::start(config);
  ASSERT_FALSE(cluster);
  EXPECT_EQ(cluster.error().display(), "the polynomial degree must be below the number of nodes");
}

}  // namespace
}  // namespace test_cluster
