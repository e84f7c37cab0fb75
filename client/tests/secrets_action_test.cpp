// The store-secret and update-secret dealer actions against a recording transport: what they do
// with each party's shares, whom they send the particles to and when they answer.
#include <gtest/gtest.h>

#include "../src/managers/dealer/secrets/common.hpp"
#include "actask/task_channels.hpp"
#include "client/managers/dealer/secrets.hpp"
#include "cvm_sm/factory/factory.hpp"
#include "fakes.hpp"
#include "runtime/testing/log_capture.hpp"
#include "serde/serde.hpp"

// Named, not anonymous: the test's types are template arguments of the library's templates.
namespace client_secrets_action_test {

using namespace cvm_runtime_test;
using namespace corvane_client::managers::dealer;
namespace da = corvane_client::managers::dealer::actions;
namespace msgs = cvm_runtime::messages;
namespace cm = cvm_runtime::managers::compute::messages;
using basic_types::PartyMessage;
using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;

std::size_t lines(const runtime::testing::LogCapture& logs, spdlog::level::level_enum level, const std::string& part) {
  std::size_t n = 0;
  for (const auto& r : logs.records())
    if (r.level == level && r.message.find(part) != std::string::npos) ++n;
  return n;
}

std::string problems(const runtime::testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records())
    if (r.level >= spdlog::level::warn) out += "\n  " + r.message;
  return out;
}

// What tells the two particle dealers apart: their messages, their machine and their log line for
// a party's shares. Store shares carry the sender's name; update shares do not.
struct Store {
  using Action = da::StoreSecretDealer;
  using Message = dm::StoreSecretDealerMessage;
  using Particles = msgs::StoreComputeStateMachineMessage;
  using Answer = corvane_client::managers::dealer::messages::ScheduleStoreSecret::Response;
  static constexpr protocols::Name variant = "StoreSecret";
  static constexpr const char* handling = "Handling message from party ";
  static auto machine(cvm_sm::factory::StateMachineFactory& f, variables::particle::Secrets s,
                      const std::vector<PartyId>& parties) {
    return f.build_store_secret_dealer(std::move(s), parties);
  }
  static Message shares(const PartyId& named, msgs::SharesBySecret by_secret) {
    return Message::make<"StateMachine">(
        msgs::StoreDealerStateMachineMessage(msgs::SetPartySharesRecord{named, std::move(by_secret)}));
  }
  static Message ok(Uuid id, Uuid value) { return Message::from(dm::StoreSecretActionResult::ok(id, value)); }
};

struct Update {
  using Action = da::UpdateSecretDealer;
  using Message = dm::UpdateSecretDealerMessage;
  using Particles = msgs::UpdateComputeStateMachineMessage;
  using Answer = corvane_client::managers::dealer::messages::ScheduleUpdateSecret::Response;
  static constexpr protocols::Name variant = "UpdateSecret";
  static constexpr const char* handling = "Handling compute message from party ";
  static auto machine(cvm_sm::factory::StateMachineFactory& f, variables::particle::Secrets s,
                      const std::vector<PartyId>& parties) {
    return f.build_update_secret_dealer(std::move(s), parties);
  }
  static Message shares(const PartyId&, msgs::SharesBySecret by_secret) {
    return Message::make<"StateMachine">(
        msgs::UpdateDealerStateMachineMessage(msgs::SetPartyShares{std::move(by_secret)}));
  }
  static Message ok(Uuid id, Uuid value) { return Message::from(dm::UpdateSecretActionResult::ok(id, value)); }
};

// Three parties (given out of order), degree 1, one integer secret "a".
template <class Op>
struct Bench {
  using Action = typename Op::Action;
  using Answer = typename Op::Answer;
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  actask::task::TaskChannels<Action> channels = actask::task::TaskChannels<Action>::make(16);
  PartyId dealer = party(100);
  std::vector<PartyId> parties{party(3), party(1), party(2)};
  UserKey key =
      std::make_shared<const std::optional<user_keypair::UserKeypair>>(*user_keypair::UserKeypair::generate());
  std::size_t tuples = 1;
  std::optional<runtime::oneshot::Receiver<Answer>> waiting;
  std::optional<Action> action;
  Uuid id = fresh_id();

  Bench() {
    api::ClearSecrets secrets;
    secrets.emplace("a", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(5)));
    auto input = api::build_quote_input(secrets, math::EncodedModulo::U64SafePrime);
    EXPECT_TRUE(input);
    tuples = std::max<std::uint64_t>(1, input->inputs.at(0).underlying_type_size);
    auto factory = cvm_sm::factory::factory_for(math::EncodedModulo::U64SafePrime);
    EXPECT_TRUE(factory->initialize(dealer, 1, parties));
    auto context = da::ActionBase<Action>::context_for(dealer, parties, transport);
    variables::particle::Secrets machine_input;
    for (auto& [name, encoded] : input->encoded_secrets) machine_input.emplace(Reference{name, 0, 0}, encoded);
    auto machine = Op::machine(*factory, std::move(machine_input), context->parties);
    EXPECT_TRUE(machine);
    auto [tx, rx] = runtime::oneshot::channel<Answer>();
    waiting.emplace(std::move(rx));
    action.emplace(id, da::ActionBase<Action>{channels.sender, std::move(*context)},
                   actask::Reply<Answer>("test request", std::move(tx), std::source_location::current()),
                   std::move(*machine), key, actask::system_clock());
  }

  // Party `from` sends shares, named for `named` where the operation names them, under reference
  // id `reference_id`. Every party sends the same shares (`fill`, then `fill` + 1, ...): the points of
  // a constant polynomial, which lie on one polynomial of any degree; `wrong` moves the first one
  // off it.
  void shares(const PartyId& from, const PartyId& named, std::uint8_t fill = 10, std::uint64_t reference_id = 0,
              bool wrong = false) {
    variables::EncodedBlindingFactorShares s;
    for (std::size_t i = 0; i < tuples; ++i) {
      std::vector<std::uint8_t> b(8, static_cast<std::uint8_t>(fill + i));
      if (wrong && i == 0) b[0] ^= 1;
      s.shares.push_back(math::EncodedRingTuple{
          math::EncodedModularNumber(std::span<const std::uint8_t>(b), math::EncodedModulo::U64SophiePrime), fill});
    }
    msgs::SharesBySecret by_secret;
    by_secret.emplace(Reference{"a", reference_id, 0}, std::move(s));
    run(action->handle({from, Op::shares(named, std::move(by_secret))}));
  }
  // The particles sent to each party, in the order sent, with their signatures verified.
  std::vector<std::pair<PartyId, variables::EncodedParticles>> particles_sent() {
    std::vector<std::pair<PartyId, variables::EncodedParticles>> out;
    for (const auto& m : transport->snapshot()) {
      const auto* compute = m.message.template get_if<"Compute">();
      const auto* operation = compute ? compute->message->template get_if<Op::variant>() : nullptr;
      const auto* signed_particles = operation ? operation->message.template get_if<"StateMachine">() : nullptr;
      if (!signed_particles) continue;
      auto verified =
          cvm_runtime::authentication_message::AuthenticationMessage<typename Op::Particles>(signed_particles->message)
              .verify();
      EXPECT_TRUE(verified);
      if (verified) out.emplace_back(m.party, verified->second.set_particles().particles);
    }
    return out;
  }
  void ok_from(const PartyId& p, Uuid value) { run(action->handle({p, Op::ok(id, value)})); }
  std::optional<Answer> answer() {
    auto r = waiting->try_receive();
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }
};

template <class Op>
class ParticleDealer : public ::testing::Test {};
using Operations = ::testing::Types<Store, Update>;
TYPED_TEST_SUITE(ParticleDealer, Operations);

TYPED_TEST(ParticleDealer, WaitsForEveryPartyThenSendsSignedParticlesInPartyOrder) {
  using Op = TypeParam;
  runtime::testing::LogCapture logs(spdlog::level::info);
  Bench<Op> b;
  b.shares(party(2), party(2));
  b.shares(party(3), party(3));
  EXPECT_EQ(lines(logs, spdlog::level::info, "The node is still waiting more blinding factors shares."), 2u)
      << problems(logs);
  // An unlisted party's shares change nothing: still waiting, nothing sent.
  b.shares(party(9), party(9));
  EXPECT_EQ(lines(logs, spdlog::level::warn, "Received message from unexpected party "), 1u);
  EXPECT_TRUE(b.transport->snapshot().empty());
  EXPECT_FALSE(b.answer());
  EXPECT_EQ(lines(logs, spdlog::level::info, Op::handling), 2u);

  b.shares(party(1), party(1));
  auto sent = b.transport->snapshot();
  ASSERT_EQ(sent.size(), 3u);
  const auto user = cvm_runtime::users::UserId::from_public_key((*b.key)->public_key());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].party, party(static_cast<std::uint8_t>(i + 1))) << "ascending party order";
    const auto* compute = sent[i].message.template get_if<"Compute">();
    ASSERT_TRUE(compute);
    const auto* operation = compute->message->template get_if<Op::variant>();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->action_id, b.id);
    const auto* signed_particles = operation->message.template get_if<"StateMachine">();
    ASSERT_TRUE(signed_particles);
    auto verified =
        cvm_runtime::authentication_message::AuthenticationMessage<typename Op::Particles>(signed_particles->message)
            .verify();
    ASSERT_TRUE(verified) << verified.error().display();
    EXPECT_EQ(verified->first, user);
    EXPECT_EQ(verified->second.set_particles().particles.particles.size(), 1u);
  }
  EXPECT_EQ(lines(logs, spdlog::level::info, "Particles request message has been handled successfully."), 1u);

  // The store id is answered once every listed party confirmed it.
  const Uuid store_id = fresh_id();
  b.ok_from(party(1), store_id);
  b.ok_from(party(9), store_id);
  b.ok_from(party(2), store_id);
  EXPECT_FALSE(b.answer());
  b.ok_from(party(3), store_id);
  auto answer = b.answer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error().display();
  EXPECT_EQ(**answer, store_id);
}

// Each node may name the secret under a reference id of its own: the shares are matched by name
// and offset, and each node gets the particles under the reference it chose.
TYPED_TEST(ParticleDealer, TakesEachPartysReferenceIdsAndSendsItsParticlesUnderThem) {
  using Op = TypeParam;
  runtime::testing::LogCapture logs(spdlog::level::info);
  Bench<Op> b;
  b.shares(party(1), party(1), 10, 7);
  b.shares(party(2), party(2), 10, 0);
  b.shares(party(3), party(3), 10, 0xffffffffffffffffull);
  const auto sent = b.particles_sent();
  ASSERT_EQ(sent.size(), 3u) << problems(logs);
  const std::uint64_t chosen[] = {7, 0, 0xffffffffffffffffull};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].first, party(static_cast<std::uint8_t>(i + 1)));
    ASSERT_EQ(sent[i].second.particles.size(), 1u);
    EXPECT_EQ(sent[i].second.particles.begin()->first, (Reference{"a", chosen[i], 0})) << i;
    // The same particle for every party, only its key differs.
    EXPECT_EQ(serde::compact::encode(sent[i].second.particles.begin()->second),
              serde::compact::encode(sent[0].second.particles.begin()->second));
  }
  EXPECT_FALSE(b.answer());

  // Two reference ids for one secret from one party are refused.
  Bench<Op> twice;
  variables::EncodedBlindingFactorShares s;
  std::vector<std::uint8_t> bytes(8, 1);
  s.shares.push_back(math::EncodedRingTuple{
      math::EncodedModularNumber(std::span<const std::uint8_t>(bytes), math::EncodedModulo::U64SophiePrime), 1});
  msgs::SharesBySecret by_secret;
  by_secret.emplace(Reference{"a", 1, 0}, s);
  by_secret.emplace(Reference{"a", 2, 1}, s);
  run(twice.action->handle({party(1), Op::shares(party(1), std::move(by_secret))}));
  auto refused = twice.answer();
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().display(), "dealer unexpected error: share decoding");
  EXPECT_EQ(lines(logs, spdlog::level::warn, "secret a is named under more than one reference id"), 1u)
      << problems(logs);
}

// One party's share off the polynomial of the others: the operation fails, naming itself and the
// disagreement, and no particle leaves.
TYPED_TEST(ParticleDealer, RefusesSharesThatDoNotLieOnOnePolynomial) {
  using Op = TypeParam;
  for (std::uint8_t wrong = 1; wrong <= 3; ++wrong) {
    SCOPED_TRACE(wrong);
    runtime::testing::LogCapture logs(spdlog::level::info);
    Bench<Op> b;
    for (std::uint8_t p = 1; p <= 3; ++p) b.shares(party(p), party(p), 10, 0, p == wrong);
    auto answer = b.answer();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    const std::string operation = std::is_same_v<Op, Store> ? "store secret" : "update secret";
    EXPECT_EQ(answer->error().display(),
              "dealer unexpected error: " + operation +
                  ": the parties' blinding-factor shares disagree (the shares of the parties do not lie on one "
                  "polynomial of the cluster's degree)");
    EXPECT_TRUE(b.particles_sent().empty());
  }
}

TEST(StoreSecretDealer, RefusesSharesUnderAnotherNameAndDisagreeingStoreIds) {
  {
    Bench<Store> b;
    b.shares(party(2), party(3), 10);
    auto answer = b.answer();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().display(), "dealer unexpected error: party " + party(2).to_base58() +
                                             " sent shares under the name of " + party(3).to_base58());
    // The parties are told, and no particles left.
    for (const auto& m : b.transport->snapshot()) {
      const auto* compute = m.message.get_if<"Compute">();
      const auto* store = compute ? compute->message->get_if<"StoreSecret">() : nullptr;
      EXPECT_FALSE(store && store->message.get_if<"StateMachine">());
    }
  }
  {
    Bench<Store> b;
    b.ok_from(party(1), fresh_id());
    b.ok_from(party(2), fresh_id());
    auto answer = b.answer();
    ASSERT_TRUE(answer);
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().display().starts_with("dealer unexpected error: nodes disagree on the result"))
        << answer->error().display();
  }
}

// The factory of a cluster view is initialised once and shared by the operations on it; another
// party list, degree, own party or prime is another view; a prime without a factory is refused.
TEST(SecretOperationFactory, OneInitialisedFactoryPerClusterView) {
  namespace ds = corvane_client::managers::dealer::secrets;
  api::DiscoveryResult view{{party(3), party(1), party(2)}, party(3), 1, math::EncodedModulo::U64SafePrime};
  auto first = ds::initialized_factory(view, party(1), view.parties);
  auto again = ds::initialized_factory(view, party(1), view.parties);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_TRUE((*again)->build_retrieve_secret_dealer().has_value());

  auto others = [&](api::DiscoveryResult v, const PartyId& own) {
    auto f = ds::initialized_factory(v, own, v.parties);
    return f && f->get() != first->get() && (*f)->modulo() == v.prime;
  };
  auto more = view;
  more.parties.push_back(party(4));
  EXPECT_TRUE(others(more, party(1)));
  auto degree = view;
  degree.polynomial_degree = 2;
  EXPECT_TRUE(others(degree, party(1)));
  EXPECT_TRUE(others(view, party(2)));
  auto wider = view;
  wider.prime = math::EncodedModulo::U128SafePrime;
  EXPECT_TRUE(others(wider, party(1)));

  auto refused = view;
  refused.prime = math::EncodedModulo::U64SemiPrime;
  for (int i = 0; i < 2; ++i) {
    auto f = ds::initialized_factory(refused, party(1), refused.parties);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "not a safe prime");
  }
}

}  // namespace client_secrets_action_test
