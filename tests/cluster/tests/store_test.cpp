// Store, retrieve, update, delete and permissions, driven message by message: the test plays the
// dealer. The blinding-factor shares are checked by Lagrange interpolation written here (integers
// modulo the Sophie Germain prime, bytes of GF(2^8)), so any two sets of degree + 1 nodes must agree.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "driver.hpp"
#include "math/modular/modulos.hpp"
#include "test_cluster/cluster.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {
namespace {

using test::Driver;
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

// --- The oracle: interpolation at 0 over the two fields of a ring tuple. ---
using u128 = unsigned __int128;
std::uint64_t sophie_prime() {
  const auto bytes = math::U64SophiePrime::modulus.to_le_bytes();
  std::uint64_t p = 0;
  for (int i = 7; i >= 0; --i) p = (p << 8) | bytes[i];
  return p;
}
std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>(u128(a) * b % p);
}
std::uint64_t powmod(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
  std::uint64_t r = 1;
  for (; e; e >>= 1, a = mulmod(a, a, p))
    if (e & 1) r = mulmod(r, a, p);
  return r;
}
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b >> i & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  return static_cast<std::uint8_t>(r);
}
std::uint8_t gf_inv(std::uint8_t a) {
  for (unsigned c = 1; c < 256; ++c)
    if (gf_mul(a, static_cast<std::uint8_t>(c)) == 1) return static_cast<std::uint8_t>(c);
  return 0;
}
std::uint64_t le64(const math::EncodedModularNumber& n) {
  std::uint64_t v = 0;
  for (std::size_t i = n.value.size(); i-- > 0;) v = (v << 8) | n.value[i];
  return v;
}
// (x, b) at 0 from the points (abscissa, tuple).
std::pair<std::uint64_t, std::uint8_t> interpolate(
    const std::vector<std::pair<unsigned, math::EncodedRingTuple>>& pts) {
  const std::uint64_t p = sophie_prime();
  std::uint64_t x = 0;
  std::uint8_t b = 0;
  for (const auto& [xi, ti] : pts) {
    std::uint64_t num = 1, den = 1;
    std::uint8_t gnum = 1, gden = 1;
    for (const auto& [xj, tj] : pts) {
      if (xj == xi) continue;
      num = mulmod(num, xj, p);
      den = mulmod(den, (xj + p - xi) % p, p);
      gnum = gf_mul(gnum, static_cast<std::uint8_t>(xj));
      gden = gf_mul(gden, static_cast<std::uint8_t>(xj ^ xi));
    }
    x = (x + mulmod(le64(ti.prime_element) % p, mulmod(num, powmod(den, p - 2, p), p), p)) % p;
    b ^= gf_mul(ti.binary_ext_element, gf_mul(gnum, gf_inv(gden)));
  }
  return {x, b};
}

// --- The dealer's side of the round. ---
struct Round {
  std::unique_ptr<Cluster> cluster;
  Driver driver;
  user_keypair::UserKeypair owner = *user_keypair::UserKeypair::generate();
  user_keypair::UserKeypair other = *user_keypair::UserKeypair::generate();

  explicit Round(ClusterConfig config = {}) {
    auto c = Cluster::start(std::move(config));
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return;
    }
    cluster = std::move(*c);
    for (const auto& a : cluster->bootnodes()) EXPECT_TRUE(driver.dial(a));
  }
  static UserId id_of(const user_keypair::UserKeypair& k) { return UserId::from_public_key(k.public_key()); }

  template <class T>
  AuthenticationMessage<T> sign(const user_keypair::UserKeypair& k, const T& body) {
    return *AuthenticationMessage<T>::sign(k, body);
  }
  void to_all(const TransportMessage& m) {
    for (const auto& p : cluster->peers()) EXPECT_TRUE(driver.send(p, m));
  }
  // One dealer message of operation Op and action `action` from every node, by node index.
  template <dm::Name Op>
  std::vector<std::optional<Received>> from_all(const Uuid& action, std::chrono::milliseconds wait = 20s) {
    std::vector<std::optional<Received>> out;
    for (const auto& p : cluster->peers()) {
      out.push_back(driver.next(
          [&](const Received& r) {
            if (r.from != p) return false;
            const auto* d = r.message.get_if<"Dealer">();
            if (!d) return false;
            const auto* op = d->message.get_if<Op>();
            return op && op->action_id == action;
          },
          wait));
    }
    return out;
  }
  template <dm::Name Op>
  static const auto& payload(const Received& r) {
    return r.message.get_if<"Dealer">()->message.get_if<Op>()->message;
  }

  Signed<dm::Quote> quote(const std::vector<Input>& inputs) {
    const Uuid action = boost::uuids::random_generator()();
    EXPECT_TRUE(driver.send(
        cluster->leader(),
        TransportMessage::from_coordination(co::CoordinationManagerMessage::make<"QuoteOperation">(
            action, co::QuoteRequest{cluster->id(), inputs, co::QuotedOperation::make<"StandaloneStore">()}))));
    auto got = driver.next([&](const Received& r) {
      const auto* d = r.message.get_if<"Dealer">();
      return d && d->message.get_if<"QuoteResponse">() && d->message.action_id() == action;
    });
    if (!got) return {};
    const auto* q = got->message.get_if<"Dealer">()->message.get_if<"QuoteResponse">()->message.get_if<"Quote">();
    return q ? q->message : Signed<dm::Quote>{};
  }
};
math::EncodedModularNumber number(std::uint8_t fill) {
  std::vector<std::uint8_t> b(8, fill);
  return math::EncodedModularNumber(std::span<const std::uint8_t>(b), math::EncodedModulo::U64SafePrime);
}
basic_types::EncodedParticleValue particle(std::uint8_t fill) {
  return basic_types::EncodedParticleValue::new_secret_integer(basic_types::EncodedUnitParticle{number(fill)});
}

// The failure text of every node's ActionResult ("" for a success), checked against `text`.
template <dm::Name Op>
void expect_error(const std::vector<std::optional<Received>>& got, const char* what, const std::string& text) {
  for (const auto& g : got) {
    ASSERT_TRUE(g) << what;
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
  const Uuid store = boost::uuids::random_generator()();

  // 1. Schedule: every node answers with its shares, one tuple per leaf, under its own name.
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(), store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {},
      r.quote(inputs)};
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  auto shares = r.from_all<"StoreSecret">(store);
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
    by_node.push_back(record.shares);
  }
  // Any degree + 1 nodes reconstruct the same factor; abscissas follow ascending party ids.
  std::vector<std::size_t> rank(5);
  {
    auto peers = r.cluster->peers();
    std::vector<std::size_t> order{0, 1, 2, 3, 4};
    std::sort(order.begin(), order.end(), [&](auto x, auto y) { return peers[x].bytes() < peers[y].bytes(); });
    for (std::size_t k = 0; k < 5; ++k) rank[order[k]] = k + 1;
  }
  for (const auto& ref : refs) {
    auto at = [&](std::vector<std::size_t> nodes) {
      std::vector<std::pair<unsigned, math::EncodedRingTuple>> pts;
      for (auto n : nodes) pts.emplace_back(static_cast<unsigned>(rank[n]), by_node[n].at(ref).shares.at(0));
      return interpolate(pts);
    };
    EXPECT_EQ(at({0, 1, 2}), at({2, 3, 4})) << ref.debug();
    EXPECT_EQ(at({0, 1, 2}), at({0, 3, 4})) << ref.debug();
  }

  // 2. Particles: every node keeps them and confirms with the store id.
  msgs::SetParticles set;
  set.particles.particles[{"a", 0, 0}] = particle(0x11);
  set.particles.particles[{"arr", 0, 0}] = *basic_types::EncodedParticleValue::new_array(
      basic_types::QuonType::secret_integer(), {particle(0x22), particle(0x33)});
  r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
      store, cm::StoreSecretComputeMessage::make<"StateMachine">(
                 r.sign(r.owner, msgs::StoreComputeStateMachineMessage(set))))));
  for (const auto& got : r.from_all<"StoreSecret">(store)) {
    ASSERT_TRUE(got);
    const auto* result = Round::payload<"StoreSecret">(*got).get_if<"ActionResult">();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->message.success()) << result->message.error()->display();
    EXPECT_EQ(*result->message.success(), store);
  }

  // 3. Retrieve: the owner gets each node's shares and the particle; the other user does not.
  auto retrieve = [&](const user_keypair::UserKeypair& who, const std::string& secret) {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleRetrieveSecret">(
        r.sign(who, cm::ScheduleRetrieveSecret{action, store, secret, r.cluster->id()}))));
    return r.from_all<"RetrieveSecret">(action);
  };
  auto retrieved = retrieve(r.owner, "arr");
  for (std::size_t i = 0; i < retrieved.size(); ++i) {
    ASSERT_TRUE(retrieved[i]);
    const auto* sm = Round::payload<"RetrieveSecret">(*retrieved[i]).get_if<"StateMachine">();
    ASSERT_TRUE(sm);
    const auto& answer = sm->message.payload();
    EXPECT_TRUE(msgs::same_encoding(answer.particle, set.particles.particles.at({"arr", 0, 0})));
    ASSERT_EQ(answer.shares.size(), 2u);
    EXPECT_EQ(answer.shares[0], by_node[i].at({"arr", 0, 0}));
    EXPECT_EQ(answer.shares[1], by_node[i].at({"arr", 0, 1}));
  }
  expect_error<"RetrieveSecret">(retrieve(r.other, "arr"), "retrieve by another user",
                                 "the user is not authorized to access the secret");
  expect_error<"RetrieveSecret">(retrieve(r.owner, "missing"), "retrieve of an unknown secret",
                                 "secret has not been stored");

  // 4. Permissions: the owner lets the other user retrieve; the other user may then, and reads them.
  auto granted = Permissions::default_for_user(Round::id_of(r.owner));
  granted.retrieve.insert({Round::id_of(r.other)});
  {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleUpdatePermissions">(
        r.sign(r.other, cm::ScheduleUpdatePermissions{r.cluster->id(), action, store, granted}))));
    expect_error<"UpdatePermissions">(r.from_all<"UpdatePermissions">(action), "permissions by another user",
                                      "User is not authorized to update permissions");
  }
  {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleUpdatePermissions">(
        r.sign(r.owner, cm::ScheduleUpdatePermissions{r.cluster->id(), action, store, granted}))));
    expect_error<"UpdatePermissions">(r.from_all<"UpdatePermissions">(action), "permissions by the owner", "");
  }
  for (const auto& got : retrieve(r.other, "a")) {
    ASSERT_TRUE(got);
    EXPECT_TRUE(Round::payload<"RetrieveSecret">(*got).get_if<"StateMachine">());
  }
  {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleRetrievePermissions">(
        r.sign(r.other, cm::ScheduleRetrievePermissions{r.cluster->id(), action, store}))));
    for (const auto& got : r.from_all<"RetrievePermissions">(action)) {
      ASSERT_TRUE(got);
      const auto* sm = Round::payload<"RetrievePermissions">(*got).get_if<"StateMachine">();
      ASSERT_TRUE(sm);
      EXPECT_EQ(sm->message, granted);
    }
  }

  // 5. Delete: refused for the other user, done for the owner; the secret is gone afterwards.
  auto remove = [&](const user_keypair::UserKeypair& who) {
    const Uuid action = boost::uuids::random_generator()();
    r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleDeleteSecrets">(
        r.sign(who, cm::ScheduleDeleteSecrets{r.cluster->id(), action, store}))));
    return r.from_all<"DeleteSecrets">(action);
  };
  expect_error<"DeleteSecrets">(remove(r.other), "delete by another user",
                                "the user is not authorized to delete the secret");
  expect_error<"DeleteSecrets">(remove(r.owner), "delete by the owner", "");
  expect_error<"RetrieveSecret">(retrieve(r.owner, "a"), "retrieve after delete", "secret has not been stored");
}

TEST(StoreRound, RequestsWithAForgedQuoteOrAnotherSignerAreRefused) {
  Round r;
  ASSERT_TRUE(r.cluster);
  const std::vector<Input> inputs{Input("a")};
  auto quote = r.quote(inputs);
  auto forged = quote;
  forged.signature[0] ^= 1;
  const Uuid store = boost::uuids::random_generator()();
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(), store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {}, forged};
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  for (const auto& got : r.from_all<"StoreSecret">(store)) {
    ASSERT_TRUE(got);
    const auto* result = Round::payload<"StoreSecret">(*got).get_if<"ActionResult">();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->message.error());
    EXPECT_EQ(result->message.error()->display(),
              "payment verification failed: the quote is not the leader's quote of these inputs");
  }
  // A request whose signature does not verify is dropped: no node answers it.
  schedule.action_id = boost::uuids::random_generator()();
  schedule.quote = quote;
  auto signed_schedule = r.sign(r.owner, schedule);
  signed_schedule.authentication_token[0] ^= 1;
  r.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(signed_schedule)));
  for (const auto& got : r.from_all<"StoreSecret">(schedule.action_id, 2s)) EXPECT_FALSE(got);
}

TEST(StoreRound, HostileNodesShowInTheirShares) {
  Round r(ClusterConfig{
      .behaviours = {Behaviour::Honest, Behaviour::SharesUnderOtherName, Behaviour::Honest, Behaviour::Disagree}});
  ASSERT_TRUE(r.cluster);
  const std::vector<Input> inputs{Input("a")};
  const Uuid store = boost::uuids::random_generator()();
  cm::ScheduleStoreSecret schedule{
      r.cluster->id(), store, inputs, std::nullopt, Permissions::default_for_user(Round::id_of(r.owner)), {},
      r.quote(inputs)};
  r.to_all(TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(r.sign(r.owner, schedule))));
  auto shares = r.from_all<"StoreSecret">(store);
  ASSERT_TRUE(shares[1]);
  const auto& record = Round::payload<"StoreSecret">(*shares[1]).get_if<"StateMachine">()->message.payload();
  EXPECT_EQ(record.party_id.to_base58(), r.cluster->peers()[2].to_base58()) << "node 1 names node 2";
  EXPECT_EQ(shares[1]->from, r.cluster->peers()[1]) << "while the transport still shows node 1";
  // Node 3's share is off its polynomial: sets with it disagree with sets without it.
  std::vector<std::size_t> rank(5);
  {
    auto peers = r.cluster->peers();
    std::vector<std::size_t> order{0, 1, 2, 3, 4};
    std::sort(order.begin(), order.end(), [&](auto x, auto y) { return peers[x].bytes() < peers[y].bytes(); });
    for (std::size_t k = 0; k < 5; ++k) rank[order[k]] = k + 1;
  }
  auto at = [&](std::vector<std::size_t> nodes) {
    std::vector<std::pair<unsigned, math::EncodedRingTuple>> pts;
    for (auto n : nodes) {
      const auto& sm = Round::payload<"StoreSecret">(*shares[n]).get_if<"StateMachine">()->message.payload();
      pts.emplace_back(static_cast<unsigned>(rank[n]), sm.shares.at({"a", 0, 0}).shares.at(0));
    }
    return interpolate(pts);
  };
  EXPECT_EQ(at({0, 1, 2}), at({0, 1, 4}));
  EXPECT_NE(at({0, 1, 2}), at({0, 1, 3}));
}

}  // namespace
}  // namespace test_cluster
