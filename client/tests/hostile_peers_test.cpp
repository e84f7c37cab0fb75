// Peers that lie or flood: a provider that serves a forged cluster descriptor, and a node that
// floods the client with well-formed messages nobody asked for.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <set>

#include "clients_fixture.hpp"
#include "cvm_runtime/handlers/transport.hpp"

namespace {

using namespace clients_testing;
using cvm_runtime::permissions::Permissions;

// Three peers provide the descriptor key too and answer with a descriptor that names themselves as
// the parties. Every client, whose bootnodes are the cluster's nodes, takes the nodes' descriptor.
TEST(HostilePeers, AForgedDescriptorFromAProviderOutsideTheBootnodesIsNotTaken) {
  runtime::testing::LogCapture logs(spdlog::level::info);
  constexpr std::size_t kClients = 3;
  Clients s({.descriptor_forgers = 3}, kClients);
  ASSERT_TRUE(s.ready(kClients));
  std::set<basic_types::PartyId> parties;
  for (const auto& p : s.cluster->peers()) parties.insert(basic_types::PartyId(p.bytes()));
  for (std::size_t i = 0; i < kClients; ++i) {
    auto d = run(s.rt, s.client(i).cluster_information(s.cluster->id()));
    ASSERT_TRUE(d) << d.error().display() << problems(logs);
    EXPECT_EQ(std::set<basic_types::PartyId>(d->parties.begin(), d->parties.end()), parties) << "client " << i;
  }
  EXPECT_FALSE(
      logs.find(spdlog::level::info, "Taking the value of " + s.cluster->descriptor_key() + " from the bootnode ")
          .empty());
}

// A node of the cluster answers every request with 1,000 well-formed dealer messages for actions
// that do not run. Each is refused; the client's log holds a few lines for that node, not one per
// message, and operations against the cluster still complete, during the flood and after it.
TEST(HostilePeers, AFloodOfUnsolicitedMessagesKeepsTheLogBoundedAndOperationsWork) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  test_cluster::ClusterConfig config;
  config.behaviours = {test_cluster::Behaviour::Honest, test_cluster::Behaviour::FloodUnsolicited};
  config.flood_count = 1000;
  Clients s(config, 1);
  ASSERT_TRUE(s.ready(1));
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  ASSERT_TRUE(s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(0)), {{"a", 5}}));
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    auto got = run(s.rt, s.client(0).retrieve_secret(s.cluster->id(), store, "a"));
    ASSERT_TRUE(got) << got.error().display() << problems(logs);
  }
  // Two retrieves, at least two floods (one per request the node got); wait until they are sent.
  ASSERT_TRUE(within(120s, [&] { return logs.find(spdlog::level::warn, " unsolicited messages to ").size() >= 2; }))
      << problems(logs);
  auto after = run(s.rt, s.client(0).retrieve_secret(s.cluster->id(), store, "a"));
  ASSERT_TRUE(after) << after.error().display() << problems(logs);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
  const std::string flooder = s.cluster->peers()[1].to_base58();
  std::size_t lines = 0;
  for (const auto& r : logs.records())
    if (r.target == "cvm_runtime::handlers::transport" && r.message.find(flooder) != std::string::npos) ++lines;
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, cvm_runtime::handlers::kFailureLinesPerWindow * (2 + minutes.count()));
  auto refused = logs.find(spdlog::level::warn, "Refused Dealer message from " + flooder + ": no action ");
  ASSERT_FALSE(refused.empty());
  EXPECT_NE(refused[0].message.find(" is running"), std::string::npos) << refused[0].message;
  EXPECT_TRUE(logs.find(spdlog::level::err, "Refused").empty());
  EXPECT_TRUE(logs.find(spdlog::level::warn, "is not a party of action").empty());
}

}  // namespace
