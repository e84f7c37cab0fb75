// Store, retrieve, update, delete and permissions, driven message by message: the test plays the
// dealer. The blinding-factor shares are checked by Lagrange interpolation written here (integers
// modulo the Sophie Germain prime, bytes of GF(2^8)), so any two sets of degree + 1 nodes must agree.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "connected.hpp"
#include "field_oracle.hpp"
#include "math/modular/modulos.hpp"
#include "test_cluster/cluster.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {
namespace {

namespace oracle = test::oracle;

using test::TransportMessage;
using namespace std::chrono_literals;
using test::Received;
namespace co = cvm_runtime::managers::coordination::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
namespace msgs = cvm_runtime::messages;
using cvm_runtime::authentication_message::AuthenticationMessage;
using cvm_runtime::permissions::Permissions;
using cvm_runtime::users::UserId;
using Input = variables::blinding_factors::Input;
using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;
template <class T>
using Signed = cvm_runtime::signed_value::Signed<T>;

// Shares are checked modulo the Sophie Germain prime p of the 64-bit safe prime.
const std::uint64_t kPrime = oracle::modulus<math::U64SophiePrime>();

// --- The dealer's side of the round. ---
struct Round : test::Connected {
  // Two separate identities: the owner signs the stores and is named in their default permissions,
  // while the other user exists to be refused and later granted access.
  user_keypair::UserKeypair owner = *user_keypair::UserKeypair::generate();
  user_keypair::UserKeypair other = *user_keypair::UserKeypair::generate();

  using Connected::Connected;
  // Permissions name users by this id, derived from the same key pair that signs the requests;
  // that is what links a signer to a grant.
  static UserId id_of(const user_keypair::UserKeypair& k) { return UserId::from_public_key(k.public_key()); }

  template <class T>
  AuthenticationMessage<T> sign(const user_keypair::UserKeypair& k, const T& body) {
    // T is deduced from the body, so the body must already have the exact type the receiving
    // message expects. The result is dereferenced at once, on the assumption that signing with a
    // generated key succeeds.
    return *AuthenticationMessage<T>::sign(k, body);
  }
};
math::EncodedModularNumber number(std::uint8_t fill) {
  // Eight equal bytes make the value independent of byte order: 0x11 becomes 0x1111111111111111.
  // The modulus is the 64-bit safe prime, not kPrime, which serves only the share checks.
  std::vector<std::uint8_t> b(8, fill);
  return math::EncodedModularNumber(std::span<const std::uint8_t>(b), math::EncodedModulo::U64SafePrime);
}
basic_types::EncodedParticleValue particle(std::uint8_t fill) {
  return basic_types::EncodedParticleValue::new_secret_integer(basic_types::EncodedUnitParticle{number(fill)});
}

// The failure text of every node's ActionResult ("" for a success), checked against `text`.
template <dm::Name Op>
void expect_error(const std::vector<std::optional<Received>>& got, const char* what, const std::string& text) {
  // ASSERT_TRUE leaves only this helper, so a node without an answer ends the check of the
  // remaining nodes while the calling test goes on.
  for (const auto& g : got) {
    ASSERT_TRUE(g) << what;
    // The placeholder survives when the answer is of another kind, such as a StateMachine message
    // carrying data, so that answer cannot pass for a success, which is the empty string.
    std::string shown = "<no ActionResult>";
    if (const auto* a = Round::payload<Op>(*g).template get_if<"ActionResult">())
      shown = a->message.error() ? a->message.error()->display() : "";
    EXPECT_EQ(shown, text) << what;
  }
}

TEST(StoreRound, StoresRetrievesAndDeletesWithPerUserPermissions) {
  Round r;
  ASSERT_TRUE(r.cluster);
  const std::vector<Input> inputs{Input("a"), Input("arr").with_inner_elements_count(2)};
  // This id is both the action id of the two storing steps and the name by which every later step
  // finds the secrets.
  const Uuid store = boost::uuids::random_generator()();

  // 1. Schedule: every node answers with its shares, one tuple per leaf, under its own name.
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(),      store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {},
      r.store_quote(inputs)};
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  // The result holds one slot per node in the order of peers(), empty where no answer came. That
  // index is used throughout: shares[i], by_node[i] and rank[i] all belong to peer i.
  auto shares = r.dealer_messages<"StoreSecret">(store);
  // One reference per leaf: the integer gives one, the array of two gives two that differ in the
  // last field. The shares sit in an ordered map, so comparing the collected keys with this list
  // catches missing, extra and misnamed leaves at once.
  const std::vector<Reference> refs{{"a", 0, 0}, {"arr", 0, 0}, {"arr", 0, 1}};
  std::vector<std::map<Reference, variables::EncodedBlindingFactorShares>> by_node;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    ASSERT_TRUE(shares[i]) << "node " << i << " sent no shares";
    const auto* sm = Round::payload<"StoreSecret">(*shares[i]).get_if<"StateMachine">();
    ASSERT_TRUE(sm);
    const auto& record = sm->message.payload();
    EXPECT_EQ(record.party_id.bytes().size(), r.cluster->peers()[i].bytes().size());
    EXPECT_TRUE(std::equal(record.party_id.bytes().begin(), record.party_id.bytes().end(),
                           r.cluster->peers()[i].bytes().begin()));
    std::vector<Reference> keys;
    for (const auto& [k, v] : record.shares) {
      keys.push_back(k);
      EXPECT_EQ(v.shares.size(), 1u);
    }
    EXPECT_EQ(keys, refs);
    // Kept for step 3, where each node must return these same shares. The positions stay aligned
    // because a missing answer ends the test instead of being skipped.
    by_node.push_back(record.shares);
  }
  // Any degree + 1 nodes reconstruct the same factor; abscissas follow ascending party ids.
  const auto rank = r.abscissas();
  // Three points fix a polynomial of degree 2. The sets {0, 1, 2} and {2, 3, 4} together cover all
  // five nodes, so a single share off the polynomial makes at least one of the comparisons fail.
  for (const auto& ref : refs) {
    auto at = [&](std::vector<std::size_t> nodes) {
      std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>> pts;
      for (auto n : nodes) pts.emplace_back(rank[n], by_node[n].at(ref).shares.at(0));
      return oracle::interpolate(pts, kPrime);
    };
    EXPECT_EQ(at({0, 1, 2}), at({2, 3, 4})) << ref.debug();
    EXPECT_EQ(at({0, 1, 2}), at({0, 3, 4})) << ref.debug();
  }

  // 2. Particles: every node keeps them and confirms with the store id.
  msgs::SetParticles set;
  // Particles are keyed per input, while shares are keyed per leaf: the array is one particle
  // under {"arr", 0, 0}, although its shares also have an entry for {"arr", 0, 1}. The two
  // elements differ, so swapping them would show on retrieval.
  set.particles.particles[{"a", 0, 0}] = particle(0x11);
  set.particles.particles[{"arr", 0, 0}] = *basic_types::EncodedParticleValue::new_array(
      basic_types::QuonType::secret_integer(), {particle(0x22), particle(0x33)});
  // The set is wrapped in StoreComputeStateMachineMessage before signing, because sign takes its
  // type from the argument. This message continues the round opened by the schedule, so it reuses
  // the store id and follows the shares.
  r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
      store, cm::StoreSecretComputeMessage::make<"StateMachine">(
                 r.sign(r.owner, msgs::StoreComputeStateMachineMessage(set))))));
  for (const auto& got : r.dealer_messages<"StoreSecret">(store)) {
    ASSERT_TRUE(got);
    const auto* result = Round::payload<"StoreSecret">(*got).get_if<"ActionResult">();
    ASSERT_TRUE(result);
    // The streamed text is evaluated only when the assertion fails, so error() is not dereferenced
    // on success.
    ASSERT_TRUE(result->message.success()) << result->message.error()->display();
    EXPECT_EQ(*result->message.success(), store);
  }

  // 3. Retrieve: the owner gets each node's shares and the particle; the other user does not.
  auto retrieve = [&](const user_keypair::UserKeypair& who, const std::string& secret) {
    // A new action id for every call keeps the answers of successive retrievals apart, while the
    // store id stays the same.
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleRetrieveSecret">(
        r.sign(who, cm::ScheduleRetrieveSecret{action, store, secret, r.cluster->id()}))));
    return r.dealer_messages<"RetrieveSecret">(action);
  };
  auto retrieved = retrieve(r.owner, "arr");
  for (std::size_t i = 0; i < retrieved.size(); ++i) {
    ASSERT_TRUE(retrieved[i]);
    const auto* sm = Round::payload<"RetrieveSecret">(*retrieved[i]).get_if<"StateMachine">();
    ASSERT_TRUE(sm);
    const auto& answer = sm->message.payload();
    EXPECT_TRUE(msgs::same_encoding(answer.particle, set.particles.particles.at({"arr", 0, 0})));
    // This must be an ASSERT, since both elements are indexed next.
    ASSERT_EQ(answer.shares.size(), 2u);
    // A node must return the shares it handed out in step 1. Newly drawn ones could also lie on a
    // valid polynomial, but they would describe another factor, so they are compared with the
    // saved shares and not interpolated.
    EXPECT_EQ(answer.shares[0], by_node[i].at({"arr", 0, 0}));
    EXPECT_EQ(answer.shares[1], by_node[i].at({"arr", 0, 1}));
  }
  // This secret exists, so only the signer can cause the refusal. The next check reverses that:
  // the owner asks, so only the missing name can.
  expect_error<"RetrieveSecret">(retrieve(r.other, "arr"), "retrieve by another user",
                                 "the user is not authorized to access the secret");
  expect_error<"RetrieveSecret">(retrieve(r.owner, "missing"), "retrieve of an unknown secret",
                                 "secret has not been stored");

  // 4. Permissions: the owner lets the other user retrieve; the other user may then, and reads them.
  auto granted = Permissions::default_for_user(Round::id_of(r.owner));
  // Only the retrieve right is added to the owner's defaults. The other user must still be refused
  // the update below and the delete in step 5, and the owner must keep the rights that the delete
  // needs.
  granted.retrieve.insert({Round::id_of(r.other)});
  {
    const Uuid action = boost::uuids::random_generator()();
    // The body is the same as in the owner's request that follows; only the signer differs, so the
    // refusal depends on who signed.
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleUpdatePermissions">(
        r.sign(r.other, cm::ScheduleUpdatePermissions{r.cluster->id(), action, store, granted}))));
    expect_error<"UpdatePermissions">(r.dealer_messages<"UpdatePermissions">(action), "permissions by another user",
                                      "User is not authorized to update permissions");
  }
  {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleUpdatePermissions">(
        r.sign(r.owner, cm::ScheduleUpdatePermissions{r.cluster->id(), action, store, granted}))));
    expect_error<"UpdatePermissions">(r.dealer_messages<"UpdatePermissions">(action), "permissions by the owner", "");
  }
  // The same user was refused in step 3, so a StateMachine answer shows that the update took
  // effect; a refusal would have come as an ActionResult.
  for (const auto& got : retrieve(r.other, "a")) {
    ASSERT_TRUE(got);
    EXPECT_TRUE(Round::payload<"RetrieveSecret">(*got).get_if<"StateMachine">());
  }
  {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleRetrievePermissions">(
        r.sign(r.other, cm::ScheduleRetrievePermissions{r.cluster->id(), action, store}))));
    for (const auto& got : r.dealer_messages<"RetrievePermissions">(action)) {
      ASSERT_TRUE(got);
      const auto* sm = Round::payload<"RetrievePermissions">(*got).get_if<"StateMachine">();
      ASSERT_TRUE(sm);
      // The whole permission set is compared, so the owner's default rights must have survived the
      // update along with the new grant.
      EXPECT_EQ(sm->message, granted);
    }
  }

  // 5. Delete: refused for the other user, done for the owner; the secret is gone afterwards.
  auto remove = [&](const user_keypair::UserKeypair& who) {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleDeleteSecrets">(
        r.sign(who, cm::ScheduleDeleteSecrets{r.cluster->id(), action, store}))));
    return r.dealer_messages<"DeleteSecrets">(action);
  };
  // Tried before the owner's delete, while the secret still exists, so the refusal is about
  // permission. It also shows that the right to retrieve does not include the right to delete.
  expect_error<"DeleteSecrets">(remove(r.other), "delete by another user",
                                "the user is not authorized to delete the secret");
  expect_error<"DeleteSecrets">(remove(r.owner), "delete by the owner", "");
  // A deleted secret gives the same text as one that was never stored.
  expect_error<"RetrieveSecret">(retrieve(r.owner, "a"), "retrieve after delete", "secret has not been stored");
}

TEST(StoreRound, RequestsWithAForgedQuoteOrAnotherSignerAreRefused) {
  Round r;
  ASSERT_TRUE(r.cluster);
  const std::vector<Input> inputs{Input("a")};
  auto quote = r.store_quote(inputs);
  auto forged = quote;
  // Flipping one bit of the signature leaves the payload as it was, so the inputs and price still
  // match and only the signature is wrong. The change is made on a copy, since the second half of
  // the test needs the intact quote.
  forged.signature[0] ^= 1;
  const Uuid store = boost::uuids::random_generator()();
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(), store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {}, forged};
  // The request itself is correctly signed by the owner, so the nodes get as far as the quote and
  // answer with an error instead of staying silent.
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  for (const auto& got : r.dealer_messages<"StoreSecret">(store)) {
    ASSERT_TRUE(got);
    const auto* result = Round::payload<"StoreSecret">(*got).get_if<"ActionResult">();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->message.error());
    EXPECT_EQ(result->message.error()->display(),
              "payment verification failed: the quote is not the leader's quote of these inputs");
  }
  // A request whose signature does not verify is dropped: no node answers it.
  schedule.action_id = boost::uuids::random_generator()();
  // The intact quote and a new action id go in before signing again, so the token changed below is
  // the only thing wrong and no answer from the first half can match.
  schedule.quote = quote;
  auto signed_schedule = r.sign(r.owner, schedule);
  // Altered after signing on purpose: a change to the body before signing would simply be covered
  // by a valid signature.
  signed_schedule.authentication_token[0] ^= 1;
  r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(signed_schedule)));
  for (const auto& got : r.dealer_messages<"StoreSecret">(schedule.action_id, 2s)) EXPECT_FALSE(got);
}

TEST(StoreRound, HostileNodesShowInTheirShares) {
  // Behaviours go by node index: node 1 sends its shares under another name and node 3 sends a
  // wrong share. Node 4 has no entry, and the checks below rely on it acting honestly.
  Round r(ClusterConfig{
      .behaviours = {Behaviour::Honest, Behaviour::SharesUnderOtherName, Behaviour::Honest, Behaviour::Disagree}});
  ASSERT_TRUE(r.cluster);
  const std::vector<Input> inputs{Input("a")};
  const Uuid store = boost::uuids::random_generator()();
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(),      store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {},
      r.store_quote(inputs)};
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  auto shares = r.dealer_messages<"StoreSecret">(store);
  ASSERT_TRUE(shares[1]);
  const auto& record = Round::payload<"StoreSecret">(*shares[1]).get_if<"StateMachine">()->message.payload();
  EXPECT_EQ(record.party_id.to_base58(), r.cluster->peers()[2].to_base58()) << "node 1 names node 2";
  // The payload and the transport now disagree about the sender, and that mismatch is how a
  // receiver can notice the borrowed name.
  EXPECT_EQ(shares[1]->from, r.cluster->peers()[1]) << "while the transport still shows node 1";
  // Node 3's share is off its polynomial: sets with it disagree with sets without it.
  const auto rank = r.abscissas();
  // The abscissa comes from the node's index, not from the party id in its record, so node 1's
  // share is placed at its own point even though it names node 2.
  auto at = [&](std::vector<std::size_t> nodes) {
    std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>> pts;
    for (auto n : nodes) {
      const auto& sm = Round::payload<"StoreSecret">(*shares[n]).get_if<"StateMachine">()->message.payload();
      pts.emplace_back(rank[n], sm.shares.at({"a", 0, 0}).shares.at(0));
    }
    return oracle::interpolate(pts, kPrime);
  };
  // Node 1 is in both sets, so their agreement also shows that its share is correct and only the
  // name is wrong.
  EXPECT_EQ(at({0, 1, 2}), at({0, 1, 4}));
  // Only the third point differs between the sets, so the mismatch comes from node 3. In the prime
  // field, with abscissas 1, 2 and 3, the weights at zero are 3, -3 and 1, so an error e in the
  // third share moves the result by e.
  EXPECT_NE(at({0, 1, 2}), at({0, 1, 3}));
}

}  // namespace
}  // namespace test_cluster
