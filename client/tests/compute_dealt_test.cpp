// Computations that another dealer deals to this client, a dealer that reads the protocol to the
// letter: its announcement's degree field is the constant 1, and it is done once every result
// party has reported success, the start of its result side included, within its own limit.
#include "programs_fixture.hpp"

namespace {

using namespace programs_testing;

// The client has used the cluster before (its descriptor is in the discovery cache, and it is
// connected to every node). Node 0 deals it a computation that takes longer than the dealer's
// limit: the dealer still completes, on the result side's start report, and the outputs, shared
// on polynomials of the cluster's degree 2 though the announcement says 1, come out right.
TEST(DealtElsewhere, ALongComputationCompletesAndItsOutputsComeOutRight) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  auto known = run(s.rt, s.c().cluster_information(s.cluster->id()));
  ASSERT_TRUE(known) << known.error().display();
  ASSERT_EQ(known->polynomial_degree, 2u);
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  auto peer = p2p::PeerId::from_bytes(s.c().party_id().bytes());
  ASSERT_TRUE(peer);

  // The computation takes 3 s, the dealer waits at most 1.5 s.
  auto dealt = s.cluster->deal_computation(*peer, {{"c", 42}, {"d", 440}}, 3s, 1500ms);
  ASSERT_TRUE(dealt) << "the dealer ended with: " << dealt.error().display() << problems(logs);
  EXPECT_EQ(finished_outputs(s, *dealt), (std::map<std::string, std::string>{{"c", "42"}, {"d", "440"}}))
      << problems(logs);
}

// A cluster the client has never looked up (it only dialed its bootnodes): its degree is unknown, so the result side
// reconstructs from every compute party's share (right for honest shares of any degree) and says that it could not
// check them.
TEST(DealtElsewhere, AComputationOnAnUnknownClusterIsReconstructedFromEveryShare) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  auto peer = p2p::PeerId::from_bytes(s.c().party_id().bytes());
  ASSERT_TRUE(peer);
  auto dealt = s.cluster->deal_computation(*peer, {{"c", 7}}, 0ms, 30s);
  ASSERT_TRUE(dealt) << dealt.error().display() << problems(logs);
  EXPECT_EQ(finished_outputs(s, *dealt), (std::map<std::string, std::string>{{"c", "7"}})) << problems(logs);
  EXPECT_EQ(logs.find(spdlog::level::warn, "without checking that they agree").size(), 1u) << problems(logs);
}

}  // namespace
