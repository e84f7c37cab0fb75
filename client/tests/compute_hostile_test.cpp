// Hostile nodes against the client: a node that forges its output shares, one that forges result
// announcements, a failure reported from outside the cluster, and a node that never answers. The
// client ends every operation with its defined outcome; nothing waits forever.
#include <thread>

#include "programs_fixture.hpp"

namespace {

using namespace programs_testing;
using test_cluster::Behaviour;

// One node sends a forged share of the outputs (20 + 22 would come back as 37). The cluster has more
// nodes than its degree + 1, so the result side sees that the shares disagree and refuses them: no
// output is delivered, and the refusal says why.
TEST(HostileNodes, AForgedOutputShareNeverYieldsAWrongResult) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::ForgedComputeResult}});
  ASSERT_TRUE(s.ready());
  const basic_types::PartyId me = s.c().party_id();
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  ASSERT_TRUE(s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(), s.user_id().text() + "/sum"),
                                   {{"a", 20}, {"b", 22}}));
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_output_party("Party1", me);
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  // The refusal reaches the compute call when the result side reports before the last node does;
  // otherwise the call succeeded and only the result side knows.
  const std::string refusal = "the shares of the parties do not lie on one polynomial of the cluster's degree";
  if (!id) {
    EXPECT_EQ(id.error().display(), "result unexpected error: " + refusal) << problems(logs);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (logs.find(spdlog::level::err, refusal).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(logs.find(spdlog::level::err, refusal).empty()) << problems(logs);
  // Only `Scheduled` may come; outputs never do.
  for (auto event = s.next_event(1s); event; event = s.next_event(1s))
    EXPECT_NE(event->index(), 1u) << "outputs were delivered from a forged share";
}

// Runs 20 + 22 and 20 * 22 with the client as the result party; the outputs by name, as texts.
std::map<std::string, std::string> sum_and_product(Session& s, runtime::testing::LogCapture& logs) {
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  EXPECT_TRUE(stored) << stored.error().display() << problems(logs);
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  EXPECT_TRUE(s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(), s.user_id().text() + "/sum"),
                                   {{"a", 20}, {"b", 22}}));
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_output_party("Party1", s.c().party_id());
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  if (!id) {
    ADD_FAILURE() << id.error().display() << problems(logs);
    return {};
  }
  return finished_outputs(s, *id);
}

const std::map<std::string, std::string> kSumAndProduct{{"c", "42"}, {"d", "440"}};

// A node announces to the client the running computation as dealt by the client but signed by
// another user (with itself as the only compute party), and a computation never asked in another
// node's name. Both are refused: the result is the honest one and no other event comes.
TEST(HostileNodes, ForgedResultAnnouncementsAreIgnored) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::ForgedAnnouncement}});
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(sum_and_product(s, logs), kSumAndProduct);
  for (auto event = s.next_event(2s); event; event = s.next_event(2s))
    ADD_FAILURE() << "an event from a forged announcement, of index " << event->index();
  // Neither comes from the dealer it names: both stop at the router.
  const auto refused = logs.find(spdlog::level::warn, "names the dealer");
  EXPECT_EQ(refused.size(), 2u) << problems(logs);
}

// A peer outside the cluster (reachable, but no party of it) reports a failure of the running
// computation to the dealer and to the result side: neither takes it, the computation ends right,
// and nothing waits for it.
TEST(HostileNodes, AFailureFromOutsideTheClusterChangesNothing) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.outsiders = 1, .behaviours = {Behaviour::FailureFromOutside}});
  ASSERT_TRUE(s.ready());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sum_and_product(s, logs), kSumAndProduct);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  // The outsider's two reports reached the client before the node went on, and both were refused.
  EXPECT_EQ(logs.find(spdlog::level::info, "sent a failure of").size(), 2u) << problems(logs);
  const std::string address = s.cluster->bootnodes().back().to_string();
  const std::string outsider = address.substr(address.rfind("/p2p/") + 5);
  EXPECT_EQ(logs.find(spdlog::level::warn, "message from " + outsider).size(), 2u) << problems(logs);
  for (auto event = s.next_event(1s); event; event = s.next_event(1s))
    ADD_FAILURE() << "an event after the computation, of index " << event->index();
}

// 20 + 22 and 20 * 22 with both inputs given with the request (no store); the call's outcome.
std::expected<cvm_runtime::Uuid, std::string> sum_of_request_secrets(Session& s, runtime::testing::LogCapture& logs,
                                                                     SecretMap secrets = {}) {
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  EXPECT_TRUE(stored) << stored.error().display() << problems(logs);
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_input_party("a", s.c().party_id());
  bindings.add_input_party("b", s.c().party_id());
  bindings.add_output_party("Party1", s.c().party_id());
  if (secrets.empty()) {
    secrets.emplace("a", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(20)));
    secrets.emplace("b", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(22)));
  }
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {}, secrets, {}));
  if (!id) return std::unexpected(id.error().display());
  return *id;
}

// Nodes that name the request's secrets under reference ids of their own (another for every node)
// compute on them: each takes its particles under its own references.
TEST(Compute, NodesWithTheirOwnReferenceIdsComputeOnTheRequestsSecrets) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = std::vector<Behaviour>(5, Behaviour::OwnReferenceIds)});
  ASSERT_TRUE(s.ready());
  auto id = sum_of_request_secrets(s, logs);
  ASSERT_TRUE(id) << id.error() << problems(logs);
  EXPECT_EQ(finished_outputs(s, *id), kSumAndProduct) << problems(logs);
}

// One node of five (degree 2) sends a wrong share of a request secret's blinding factor: the
// computation is refused before any particle leaves, and says why.
TEST(HostileNodes, AWrongBlindingFactorShareOfARequestSecretIsRefused) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::WrongComputeShare}});
  ASSERT_TRUE(s.ready());
  auto id = sum_of_request_secrets(s, logs);
  ASSERT_FALSE(id) << "computation " << cvm_runtime::uuid_text(*id) << " scheduled";
  EXPECT_EQ(id.error(),
            "dealer unexpected error: compute: the parties' blinding-factor shares disagree (the shares of the parties "
            "do not lie on one polynomial of the cluster's degree)")
      << problems(logs);
  EXPECT_TRUE(logs.find(spdlog::level::info, "Particles request message has been handled successfully").empty());
  for (auto event = s.next_event(1s); event; event = s.next_event(1s))
    EXPECT_NE(event->index(), 1u) << "outputs were delivered";
}

// A computation whose own secret has no particle form is refused before the quote and the booking:
// the chain sees no transaction.
TEST(Compute, ASecretWithoutAParticleFormNeverReachesTheChain) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  const auto blocks = [&] {
    auto n = s.chain->run(s.chain->provider()->block_number());
    EXPECT_TRUE(n);
    return n ? *n : 0;
  };
  std::vector<basic_types::UserValue> blobs;
  blobs.push_back(basic_types::UserValue::new_secret_blob(core::WipedBytes(3)));
  SecretMap secrets;
  secrets.emplace("a", *basic_types::UserValue::new_array(T::secret_blob(), std::move(blobs)));
  secrets.emplace("b", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(22)));
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const auto before = blocks();
  const auto booked = logs.find(spdlog::level::info, "Attempting to book service").size();
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_output_party("Party1", s.c().party_id());
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {}, secrets, {}));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(),
            "dealer unexpected error: failed to mask secret: not implemented: shamir particle blob is unimplemented");
  EXPECT_EQ(blocks(), before) << "the refused computation reached the chain";
  EXPECT_EQ(logs.find(spdlog::level::info, "Attempting to book service").size(), booked);
}

// A node that announces itself twice to a program upload gets the program once; the upload
// succeeds.
TEST(Programs, ANodeThatAnnouncesItselfTwiceGetsTheProgramOnce) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::AnnounceTwice}});
  ASSERT_TRUE(s.ready());
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const std::size_t nodes = s.cluster->config().nodes;
  EXPECT_EQ(s.cluster->program_uploads(), nodes);
  // A second upload would follow the first at once: none comes within a second.
  const auto settle = std::chrono::steady_clock::now() + 1s;
  while (s.cluster->program_uploads() == nodes && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.cluster->program_uploads(), nodes) << problems(logs);
}

TEST(HostileNodes, ANodeThatNeverAnswersEndsTheOperationWithTimedOut) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::Honest, Behaviour::NeverAnswer}});
  ASSERT_TRUE(s.ready());
  const auto started = std::chrono::steady_clock::now();
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

}  // namespace
