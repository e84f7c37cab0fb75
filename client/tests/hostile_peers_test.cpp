// Peers that lie: a provider that serves a forged cluster descriptor.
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

}  // namespace
