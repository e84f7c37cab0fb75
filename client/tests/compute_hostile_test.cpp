// Hostile nodes against the client: a node that forges its output shares, one that forges result
// announcements, a failure reported from outside the cluster, and a node that never answers. The
// client ends every operation with its defined outcome; nothing waits forever.
#include <thread>

#include "programs_fixture.hpp"

namespace {

using namespace programs_testing;
using test_cluster::Behaviour;

// Waits for the `Finished` event of `id` (Scheduled events of any computation may come first) and
// counts the Scheduled events of other computations seen on the way.
struct Finish {
  std::optional<ComputeFinished> finished;
  std::size_t others_scheduled = 0;
};
Finish wait_finished(Session& s, const cvm_runtime::Uuid& id, std::chrono::milliseconds limit = 60s) {
  Finish out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto event = s.next_event(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), 1ms)));
    if (!event) break;
    if (auto* scheduled = std::get_if<ComputeScheduled>(&*event)) {
      if (!(scheduled->compute_id == id)) ++out.others_scheduled;
      continue;
    }
    auto& finished = std::get<ComputeFinished>(*event);
    if (finished.compute_id == id) {
      out.finished = std::move(finished);
      return out;
    }
  }
  return out;
}

// A computation of 20 + 22 and 20 * 22 bound to the client; its identifier, or the failure that
// `compute` itself answered (when the result side's refusal reached the dealer before the nodes'
// successes did) with the identifier taken from the Scheduled event.
struct Started {
  cvm_runtime::Uuid id{};
  std::optional<std::string> compute_failure;
};
std::optional<Started> start_sum(Session& s, runtime::testing::LogCapture& logs) {
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  if (!stored) {
    ADD_FAILURE() << stored.error().display() << problems(logs);
    return std::nullopt;
  }
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  if (!s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(), s.user_id().text() + "/sum"),
                            {{"a", 20}, {"b", 22}})) {
    ADD_FAILURE() << "seeding failed";
    return std::nullopt;
  }
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_output_party("Party1", s.c().party_id());
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  if (id) return Started{*id, std::nullopt};
  auto scheduled = s.next_event(30s);
  if (!scheduled || scheduled->index() != 0) {
    ADD_FAILURE() << "compute failed with " << id.error().display() << " and no Scheduled event came" << problems(logs);
    return std::nullopt;
  }
  return Started{std::get<0>(*scheduled).compute_id, id.error().display()};
}

// A node whose output shares are forged (20 + 22 would come back as 37), garbled (no residues of
// the prime) or dropped. The result side never delivers outputs from them: the computation's
// Finished event carries the refusal, promptly (a dropped share at the end of the action's idle
// limit, here 3 s), whether or not `compute` had returned.
TEST(HostileNodes, BadOutputSharesEndTheComputationWithItsErrorEvent) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  struct Case {
    Behaviour behaviour;
    std::string variant;
    std::string text;  // the start of the error's display text
  };
  const std::vector<Case> cases{
      {Behaviour::ForgedComputeResult, "ResultUnexpectedError",
       "result unexpected error: the shares of the parties do not lie on one polynomial of the cluster's degree"},
      {Behaviour::GarbleOutputShares, "ResultUnexpectedError", "result unexpected error: "},
      {Behaviour::DropOutputShares, "TimedOut", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(test_cluster::behaviour_name(c.behaviour)));
    runtime::testing::LogCapture logs(spdlog::level::info);
    managers::result::ResultSettings settings;
    settings.action_idle_limit = 3s;
    Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, c.behaviour}}, false, settings);
    ASSERT_TRUE(s.ready());
    auto started = start_sum(s, logs);
    ASSERT_TRUE(started);
    if (started->compute_failure) {
      EXPECT_EQ(started->compute_failure->substr(0, c.text.size()), c.text);
    }
    const auto since = std::chrono::steady_clock::now();
    auto finish = wait_finished(s, started->id, 60s);
    ASSERT_TRUE(finish.finished) << "no Finished event for the computation" << problems(logs);
    ASSERT_FALSE(finish.finished->outputs) << "outputs were delivered from bad shares";
    const auto& error = finish.finished->outputs.error();
    EXPECT_EQ(error.variant_name(), c.variant);
    EXPECT_EQ(error.display().substr(0, c.text.size()), c.text) << error.display();
    EXPECT_LT(std::chrono::steady_clock::now() - since, 30s);
    // Nothing stored survives the refusal, and no second Finished event follows.
    for (auto event = s.next_event(1s); event; event = s.next_event(1s))
      EXPECT_NE(event->index(), 1u) << "a second Finished event";
  }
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
  // The result side may hear of the refused computation from the nodes: it then ends it with an
  // error, never with outputs.
  for (auto event = s.next_event(1s); event; event = s.next_event(1s))
    if (event->index() == 1) {
      EXPECT_FALSE(std::get<1>(*event).outputs) << "outputs were delivered";
    }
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

// A peer outside the cluster announces a flood of computations in its own name, naming the client
// as their result party. The result side starts at most its bound of actions for that peer (or in
// all), logs its refusals once, and the client's own computation goes through undisturbed.
TEST(HostileNodes, AnAnnouncementFloodIsBoundedPerPeerAndInAll) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  struct Case {
    std::size_t per_peer, total;
    std::size_t flood_started;
    std::string refusal;
  };
  // The client's own computation is running when the flood comes: it counts in the total.
  const std::vector<Case> cases{
      {4, 512, 4, "its peer runs 4 computations here already (at most 4 per peer)"},
      {512, 3, 2, "3 computations run here already (at most 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    runtime::testing::LogCapture logs(spdlog::level::info);
    managers::result::ResultSettings settings;
    settings.max_actions_per_peer = c.per_peer;
    settings.max_actions = c.total;
    Session s(
        test_cluster::ClusterConfig{
            .outsiders = 1, .behaviours = {Behaviour::AnnouncementFlood}, .flood_announcements = 50},
        false, settings);
    ASSERT_TRUE(s.ready());
    auto started = start_sum(s, logs);
    ASSERT_TRUE(started);
    ASSERT_FALSE(started->compute_failure) << *started->compute_failure;
    auto finish = wait_finished(s, started->id);
    ASSERT_TRUE(finish.finished) << problems(logs);
    ASSERT_TRUE(finish.finished->outputs) << finish.finished->outputs.error().display();
    std::map<std::string, std::string> outputs;
    for (const auto& [name, value] : *finish.finished->outputs) outputs.emplace(name, text_of(value));
    EXPECT_EQ(outputs, (std::map<std::string, std::string>{{"c", "42"}, {"d", "440"}}));
    EXPECT_EQ(logs.find(spdlog::level::info, "announced 50 computations").size(), 1u) << problems(logs);
    for (auto event = s.next_event(1s); event; event = s.next_event(1s))
      if (event->index() == 0) ++finish.others_scheduled;
    EXPECT_EQ(finish.others_scheduled, c.flood_started);
    const std::string address = s.cluster->bootnodes().back().to_string();
    const std::string outsider = address.substr(address.rfind("/p2p/") + 5);
    const auto refused = logs.find(spdlog::level::warn, "Refused the announcement of computation");
    ASSERT_EQ(refused.size(), 1u) << problems(logs);
    EXPECT_NE(refused[0].message.find("from " + outsider + ": " + c.refusal), std::string::npos) << refused[0].message;
  }
}

// A compute party reports to the result side, under the running computation, a failure whose own
// action id names another computation: it is refused, and the computation ends right.
TEST(HostileNodes, AResultNamingAnotherComputationIsRefused) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s(test_cluster::ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::MisnamedResult}});
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(sum_and_product(s, logs), kSumAndProduct);
  EXPECT_EQ(logs.find(spdlog::level::info, "sent a misnamed failure under").size(), 1u) << problems(logs);
  EXPECT_EQ(logs.find(spdlog::level::warn, "that names computation").size(), 1u) << problems(logs);
  for (auto event = s.next_event(1s); event; event = s.next_event(1s))
    ADD_FAILURE() << "an event after the computation, of index " << event->index();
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
