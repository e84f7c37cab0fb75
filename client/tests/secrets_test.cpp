// The secret operations end to end: a client over the real stack stores, retrieves, updates and
// deletes secrets in the local node cluster, paying on a local anvil chain whose bookings the nodes
// check. Values are compared leaf by leaf with what was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "runtime/testing/log_capture.hpp"
#include "secrets_stack.hpp"
#include "test_util.hpp"
#include "testkit/oracle.hpp"

namespace {

using namespace secrets_stack;
using basic_types::QuonType;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using test_util::fixed_hex;

core::WipedBytes bytes(std::size_t n, std::uint8_t seed) {
  core::WipedBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 31 * i);
  return out;
}

// Every kind a user stores: integers at both signs, unsigned, blobs of 0, 1 and 10 KiB bytes, an
// array and a nested tuple.
SecretMap all_kinds() {
  SecretMap s;
  s.emplace("int", UserValue::new_secret_integer(SecretInt(-1234567)));
  s.emplace("int_pos", UserValue::new_secret_integer(SecretInt(987654321)));
  s.emplace("uint", UserValue::new_secret_unsigned_integer(SecretUint(4242)));
  s.emplace("blob_0", UserValue::new_secret_blob({}));
  s.emplace("blob_1", UserValue::new_secret_blob(bytes(1, 7)));
  s.emplace("blob_10k", UserValue::new_secret_blob(bytes(10 * 1024, 9)));
  std::vector<UserValue> uints;
  for (std::uint64_t i = 0; i < 3; ++i) uints.push_back(UserValue::new_secret_unsigned_integer(SecretUint(10 + i)));
  s.emplace("array", *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(uints)));
  std::vector<UserValue> ints;
  ints.push_back(UserValue::new_secret_integer(SecretInt(-3)));
  ints.push_back(UserValue::new_secret_integer(SecretInt(3)));
  s.emplace("tuple", UserValue::new_tuple(
                         UserValue::new_secret_integer(SecretInt(-5)),
                         UserValue::new_tuple(UserValue::new_secret_unsigned_integer(SecretUint(6)),
                                              *UserValue::new_array(QuonType::secret_integer(), std::move(ints)))));
  return s;
}

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::string problems(const runtime::testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records())
    if (r.level >= spdlog::level::warn) out += "\n  " + r.target + ": " + r.message;
  return out;
}

std::size_t count(const runtime::testing::LogCapture& logs, const std::string& part) {
  std::size_t n = 0;
  for (const auto& r : logs.records())
    if (r.message.find(part) != std::string::npos) ++n;
  return n;
}

class SecretsAtEachPrime : public ::testing::TestWithParam<math::EncodedModulo> {};

TEST_P(SecretsAtEachPrime, StoreRetrieveUpdateDelete) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Stack s(test_cluster::ClusterConfig{.prime = GetParam()});
  ASSERT_TRUE(s.ready()) << s.error;
  const SecretMap stored = all_kinds();

  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, stored, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  EXPECT_EQ(count(logs, "Attempting to book service"), 1u);
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));

  for (const auto& [name, value] : stored) {
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, name));
    ASSERT_TRUE(got) << name << ": " << got.error().display() << problems(logs);
    EXPECT_EQ(fixed_hex(got->second), fixed_hex(value)) << name;
  }
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));

  // Update replaces the values it names and keeps the others.
  SecretMap replaced;
  replaced.emplace("int", UserValue::new_secret_integer(SecretInt(77)));
  replaced.emplace("blob_1", UserValue::new_secret_blob(bytes(3, 1)));
  auto update = run(s.rt, s.api().update_secrets(s.cluster_id(), *store, std::nullopt, replaced));
  ASSERT_TRUE(update) << update.error().display() << problems(logs);
  EXPECT_EQ(*update, *store);
  EXPECT_EQ(count(logs, "Attempting to book service"), 2u);
  for (const char* name : {"int", "blob_1", "uint"}) {
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, name));
    ASSERT_TRUE(got) << name << ": " << got.error().display();
    const auto& expected = replaced.contains(name) ? replaced.at(name) : stored.at(name);
    EXPECT_EQ(fixed_hex(got->second), fixed_hex(expected)) << name;
  }

  // Delete: the nodes' error comes back to a later retrieve.
  auto removed = run(s.rt, s.api().delete_secrets(s.cluster_id(), *store));
  ASSERT_TRUE(removed) << removed.error().display() << problems(logs);
  auto gone = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "int"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "secret has not been stored");
  auto again = run(s.rt, s.api().delete_secrets(s.cluster_id(), *store));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "particle not found");
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
  EXPECT_EQ(count(logs, "Attempting to book service"), 2u) << "retrieve and delete are not paid";
}

INSTANTIATE_TEST_SUITE_P(Primes, SecretsAtEachPrime,
                         ::testing::Values(math::EncodedModulo::U64SafePrime, math::EncodedModulo::U128SafePrime,
                                           math::EncodedModulo::U256SafePrime));

// A hostile node never makes an operation hang or succeed wrongly: each ends with its error. Each
// case has a cluster of its own, and the cases run side by side.
struct HostileCase {
  const char* name;
  const char* what;
  std::vector<test_cluster::Behaviour> behaviours;
  std::string expected_prefix;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class SecretsAgainstAHostileNode : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SecretsAgainstAHostileNode, EndsWithItsError) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const HostileCase& c = GetParam();
  SCOPED_TRACE(c.what);
  runtime::testing::LogCapture logs(spdlog::level::info);
  Stack s(test_cluster::ClusterConfig{.behaviours = c.behaviours});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  const auto started = std::chrono::steady_clock::now();
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(store) << "stored as " << cvm_runtime::uuid_text(*store);
  EXPECT_TRUE(store.error().display().starts_with(c.expected_prefix)) << store.error().display() << problems(logs);
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

using B = test_cluster::Behaviour;
INSTANTIATE_TEST_SUITE_P(
    Each, SecretsAgainstAHostileNode,
    ::testing::Values(HostileCase{"SharesUnderAnotherName",
                                  "shares under another party's name",
                                  {B::Honest, B::SharesUnderOtherName},
                                  "dealer unexpected error: party "},
                      HostileCase{"QuoteSignedByAnotherKey",
                                  "a leader whose quote is signed by another key",
                                  {B::ForgeIdentity},
                                  "payment verification failed: the quote is not the leader's quote of these inputs"},
                      HostileCase{"SilentNode", "a silent node", {B::Honest, B::Honest, B::NeverAnswer}, "timed out"},
                      // The client's transport refuses the frame from its announced length, so the answer never
                      // arrives: the operation ends at its idle limit.
                      HostileCase{"OversizedAnswer",
                                  "a node whose answer announces more than the client reads",
                                  {B::Honest, B::Honest, B::OversizedFrame},
                                  "timed out"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A node that answers late, within the operations' idle limit, only delays them: the store and the
// retrieve succeed with the value, no sooner than the node's delay.
TEST(SecretsAgainstHostileNodes, ALateNodeWithinTheIdleLimitOnlyDelaysTheOperations) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  using B = test_cluster::Behaviour;
  Stack s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::Honest, B::AnswerLate},
                                      .late_delay = std::chrono::milliseconds(3000)});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(-5)));
  const auto started = std::chrono::steady_clock::now();
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
  auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "a"));
  ASSERT_TRUE(got) << got.error().display() << problems(logs);
  EXPECT_EQ(fixed_hex(got->second), fixed_hex(one.at("a")));
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// A 1 MiB blob (about 34,000 field elements at 256 bits) is stored and comes back byte for byte.
TEST(SecretsAtScale, AOneMebibyteBlobComesBackWhole) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Stack s(test_cluster::ClusterConfig{.prime = math::EncodedModulo::U256SafePrime});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("blob", UserValue::new_secret_blob(bytes(1 << 20, 3)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "blob"));
  ASSERT_TRUE(got) << got.error().display() << problems(logs);
  EXPECT_TRUE(fixed_hex(got->second) == fixed_hex(one.at("blob")));  // no 4 MiB diff on failure
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// A node whose shares are off the polynomial: the store either refuses or gives back a value that
// a retrieve restores; it never gives back another value.
TEST(SecretsAgainstHostileNodes, ADisagreeingNodeNeverChangesTheValue) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  using B = test_cluster::Behaviour;
  Stack s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::Honest, B::Honest, B::Disagree}});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  if (!store) {
    EXPECT_TRUE(store.error().display().starts_with("dealer unexpected error: ")) << store.error().display();
    return;
  }
  auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "a"));
  if (got)
    EXPECT_EQ(fixed_hex(got->second), fixed_hex(one.at("a")));
  else
    EXPECT_TRUE(got.error().display().starts_with("dealer unexpected error: ")) << got.error().display();
  std::printf("disagreeing node: stored, retrieve %s\n", got ? "restored the value" : got.error().display().c_str());
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// Nodes that name the secrets under reference ids of their own (another for every node): every
// operation works, each node taking its particles under its own references.
TEST(SecretsWithNodesOwnReferenceIds, StoreRetrieveUpdateDelete) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  using B = test_cluster::Behaviour;
  Stack s(test_cluster::ClusterConfig{.behaviours = std::vector<B>(5, B::OwnReferenceIds)});
  ASSERT_TRUE(s.ready()) << s.error;
  const SecretMap stored = all_kinds();
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, stored, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  for (const auto& [name, value] : stored) {
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, name));
    ASSERT_TRUE(got) << name << ": " << got.error().display() << problems(logs);
    EXPECT_EQ(fixed_hex(got->second), fixed_hex(value)) << name;
  }
  SecretMap replaced;
  replaced.emplace("int", UserValue::new_secret_integer(SecretInt(77)));
  auto update = run(s.rt, s.api().update_secrets(s.cluster_id(), *store, std::nullopt, replaced));
  ASSERT_TRUE(update) << update.error().display() << problems(logs);
  auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "int"));
  ASSERT_TRUE(got) << got.error().display() << problems(logs);
  EXPECT_EQ(fixed_hex(got->second), fixed_hex(replaced.at("int")));
  auto removed = run(s.rt, s.api().delete_secrets(s.cluster_id(), *store));
  ASSERT_TRUE(removed) << removed.error().display() << problems(logs);
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// One node of five (degree 2) sends one wrong blinding-factor share: the operation is refused with
// a text that names it and the disagreement, no particle leaves for the nodes, and what was stored
// stays as it was.
TEST(SecretsAgainstHostileNodes, AWrongBlindingFactorShareIsRefused) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  using B = test_cluster::Behaviour;
  const std::string disagree =
      ": the parties' blinding-factor shares disagree (the shares of the parties do not lie on one polynomial of "
      "the cluster's degree)";
  struct Case {
    B behaviour;
    const char* refused;  // the operation that is refused
  };
  for (const Case& c : {Case{B::WrongStoreShare, "store secret"}, Case{B::WrongUpdateShare, "update secret"},
                        Case{B::WrongRetrieveShare, "retrieve secret"}}) {
    SCOPED_TRACE(c.refused);
    runtime::testing::LogCapture logs(spdlog::level::info);
    Stack s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::Honest, c.behaviour}});
    ASSERT_TRUE(s.ready()) << s.error;
    SecretMap one;
    one.emplace("a", UserValue::new_secret_integer(SecretInt(12345)));
    auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
    const std::string expected = "dealer unexpected error: " + std::string(c.refused) + disagree;
    if (c.behaviour == B::WrongStoreShare) {
      ASSERT_FALSE(store) << "stored as " << cvm_runtime::uuid_text(*store);
      EXPECT_EQ(store.error().display(), expected) << problems(logs);
      EXPECT_EQ(count(logs, "Particles request message has been handled successfully."), 0u);
      EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
      continue;
    }
    ASSERT_TRUE(store) << store.error().display() << problems(logs);
    if (c.behaviour == B::WrongUpdateShare) {
      SecretMap replaced;
      replaced.emplace("a", UserValue::new_secret_integer(SecretInt(-39504)));
      auto update = run(s.rt, s.api().update_secrets(s.cluster_id(), *store, std::nullopt, replaced));
      ASSERT_FALSE(update);
      EXPECT_EQ(update.error().display(), expected) << problems(logs);
      EXPECT_EQ(count(logs, "Particles request message has been handled successfully."), 1u) << "the store's only";
      auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "a"));
      ASSERT_TRUE(got) << got.error().display() << problems(logs);
      EXPECT_EQ(fixed_hex(got->second), fixed_hex(one.at("a")));
    } else {
      auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "a"));
      ASSERT_FALSE(got) << "retrieved " << fixed_hex(got->second);
      EXPECT_EQ(got.error().display(), expected) << problems(logs);
    }
    EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
  }
}

// A node that reports the retrieval's success under another id before its shares does not undo a
// value that was restored.
TEST(SecretsAgainstHostileNodes, ANodesSuccessUnderAnotherIdDoesNotFailARestoredRetrieve) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  using B = test_cluster::Behaviour;
  Stack s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::RetrieveResultUnderOtherId}});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(400632326174)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "a"));
  ASSERT_TRUE(got) << got.error().display() << problems(logs);
  EXPECT_EQ(fixed_hex(got->second), fixed_hex(one.at("a")));
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// A store that times out tells each node of its failure once.
TEST(SecretsAgainstHostileNodes, ATimedOutStoreTellsEachNodeOnce) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  using B = test_cluster::Behaviour;
  Stack s(test_cluster::ClusterConfig{.behaviours = {B::Honest, B::Honest, B::NeverAnswer}});
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().display(), "timed out");
  const std::size_t nodes = s.cluster->config().nodes;
  EXPECT_TRUE(eventually([&] { return s.cluster->store_failures_told() >= nodes; })) << problems(logs);
  // A second report would follow the first at once: none comes within a second.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (s.cluster->store_failures_told() == nodes && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.cluster->store_failures_told(), nodes);
}

// What the client can tell without the nodes is refused before the quote and the booking: the
// chain sees no transaction for any of these calls.
TEST(SecretsRefusedLocally, NeverReachTheChain) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Stack s;
  ASSERT_TRUE(s.ready()) << s.error;
  auto& anvil = *chain().anvil;
  const auto blocks = [&] {
    auto n = anvil.run(anvil.provider()->block_number());
    EXPECT_TRUE(n);
    return n ? *n : 0;
  };
  // A blob inside an array has no particle form.
  std::vector<UserValue> blobs;
  blobs.push_back(UserValue::new_secret_blob(bytes(4, 1)));
  blobs.push_back(UserValue::new_secret_blob(bytes(4, 2)));
  SecretMap blob_array;
  blob_array.emplace("blobs", *UserValue::new_array(QuonType::secret_blob(), std::move(blobs)));
  const std::string no_particle_form =
      "dealer unexpected error: failed to mask secret: not implemented: shamir particle blob is unimplemented";
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_TRUE(store) << store.error().display() << problems(logs);
  const auto before = blocks();
  const auto booked_before = count(logs, "Attempting to book service");

  auto refused_store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, blob_array, std::nullopt));
  ASSERT_FALSE(refused_store);
  EXPECT_EQ(refused_store.error().display(), no_particle_form);
  auto refused_update = run(s.rt, s.api().update_secrets(s.cluster_id(), *store, std::nullopt, blob_array));
  ASSERT_FALSE(refused_update);
  EXPECT_EQ(refused_update.error().display(), no_particle_form);

  EXPECT_EQ(blocks(), before) << "a refused call reached the chain";
  EXPECT_EQ(count(logs, "Attempting to book service"), booked_before);
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

// Without a user key nothing is signed: the requests fail with the authentication error, and the
// actions that were started end with it.
TEST(SecretsWithoutAUserKey, FailWithTheAuthenticationError) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Stack s({.nodes = 3, .polynomial_degree = 1}, false);
  ASSERT_TRUE(s.ready()) << s.error;
  auto retrieve = run(s.rt, s.api().retrieve_secret(s.cluster_id(), Uuid{}, "a"));
  ASSERT_FALSE(retrieve);
  EXPECT_EQ(retrieve.error().display(), "dealer authentication error: password authentication not supported");
  auto removed = run(s.rt, s.api().delete_secrets(s.cluster_id(), Uuid{}));
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().display().starts_with("dealer authentication error: ")) << removed.error().display();
  SecretMap none;
  auto empty = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, none, std::nullopt));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "no secrets provided");
  // A store that could only fail at signing fails before it pays.
  SecretMap one;
  one.emplace("a", UserValue::new_secret_integer(SecretInt(5)));
  auto unsigned_store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one, std::nullopt));
  ASSERT_FALSE(unsigned_store);
  EXPECT_EQ(unsigned_store.error().display(), "dealer authentication error: password authentication not supported");
  EXPECT_EQ(count(logs, "Attempting to book service"), 0u);
  auto unknown = run(s.rt, s.api().retrieve_secret(Uuid{}, Uuid{}, "a"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "schedule dealer failed: fetch discovery result error");
  EXPECT_TRUE(eventually([&] { return s.running_actions() == 0; }));
}

}  // namespace
