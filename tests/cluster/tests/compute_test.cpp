// A computation end to end at the wire level: the test plays the dealer and the result party. It
// stores secrets whose particles it masks itself (x · 20^(−r) mod q, with r interpolated from the
// nodes' shares), stores a program, schedules the computation with itself as result party, and
// reconstructs each output from the nodes' output shares by its own Lagrange interpolation: every
// set of degree + 1 nodes must give the plaintext result. Also: the compute permission per
// program, the payment proof, and a node that forges its output shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <set>

#include "connected.hpp"
#include "field_oracle.hpp"
#include "math/modular/modulos.hpp"
#include "program_fixtures.hpp"
#include "test_cluster/cluster.hpp"

namespace test_cluster {
namespace {

using test::Received;
using test::TransportMessage;
using namespace std::chrono_literals;
using namespace compiler_backend::testing;
namespace co = cvm_runtime::managers::coordination::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
namespace msgs = cvm_runtime::messages;
using cvm_runtime::authentication_message::AuthenticationMessage;
using cvm_runtime::permissions::Permissions;
using cvm_runtime::users::UserId;
using Input = variables::blinding_factors::Input;
using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;

// --- The oracle: the 64-bit safe prime q = 2p + 1 and GF(2^8). ---
using namespace test::oracle;
std::uint64_t safe_prime() { return modulus<math::U64SafePrime>(); }
// The blinding factor in [0, 2p) of the tuples (x modulo p, b in GF(2^8)) at the abscissas.
std::uint64_t blinding_factor(const std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>>& pts) {
  const std::uint64_t p = (safe_prime() - 1) / 2;
  const auto [x, b] = interpolate(pts, p);
  return ((x & 1) ^ (b & 1)) ? x + p : x;  // x modulo p, parity from the GF(2^8) part
}
std::uint64_t residue(std::int64_t v) {
  const std::uint64_t q = safe_prime();
  return v >= 0 ? static_cast<std::uint64_t>(v) % q : q - (0 - static_cast<std::uint64_t>(v)) % q;
}
basic_types::EncodedParticleValue particle(std::uint64_t masked) {
  std::vector<std::uint8_t> b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(masked >> (8 * i));
  return basic_types::EncodedParticleValue::new_shamir_particle_integer(basic_types::EncodedUnitParticle{
      math::EncodedModularNumber(std::span<const std::uint8_t>(b), math::EncodedModulo::U64SafePrime)});
}

struct Dealer : test::Connected {
  user_keypair::UserKeypair user = *user_keypair::UserKeypair::generate();
  std::string program(const std::string& name) const { return test::program_id(user, name); }
  std::vector<std::uint64_t> abscissa;  // per node: rank of its party id + 1

  explicit Dealer(ClusterConfig config = {}) : Connected(std::move(config)) {
    if (cluster) abscissa = abscissas();
  }
  basic_types::PartyId party() const { return basic_types::PartyId(driver.peer_id().bytes()); }
  // Stores the named integers as one store; its id.
  Uuid store(const std::vector<std::pair<std::string, std::int64_t>>& secrets, const std::string& program) {
    std::vector<Input> inputs;
    for (const auto& [name, v] : secrets) inputs.emplace_back(name);
    const auto quote = store_quote(inputs);
    if (quote.signature.empty()) return {};  // reported by store_quote
    const Uuid id = boost::uuids::random_generator()();
    cm::ScheduleStoreSecret schedule{cluster->id(),
                                     id,
                                     inputs,
                                     std::nullopt,
                                     Permissions::default_for_user(UserId::from_public_key(user.public_key()), program),
                                     {},
                                     quote};
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreSecret">(
        *AuthenticationMessage<cm::ScheduleStoreSecret>::sign(user, schedule))));
    std::vector<std::map<Reference, variables::EncodedBlindingFactorShares>> by_node;
    for (const auto& got : dealer_messages<"StoreSecret">(id)) {
      EXPECT_TRUE(got);
      if (!got) return {};
      const auto* sm = payload<"StoreSecret">(*got).get_if<"StateMachine">();
      EXPECT_TRUE(sm);
      if (!sm) return {};
      by_node.push_back(sm->message.payload().shares);
    }
    msgs::SetParticles set;
    const std::uint64_t q_ = safe_prime();
    for (const auto& [name, v] : secrets) {
      const Reference ref{name, 0, 0};
      std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>> pts;
      for (std::size_t n = 0; n < 3; ++n) pts.emplace_back(abscissa[n], by_node[n].at(ref).shares.at(0));
      const std::uint64_t r = blinding_factor(pts);
      set.particles.particles[ref] = particle(mulmod(residue(v), powmod(20, q_ - 1 - r, q_), q_));
    }
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
        id, cm::StoreSecretComputeMessage::make<"StateMachine">(
                *AuthenticationMessage<msgs::StoreComputeStateMachineMessage>::sign(
                    user, msgs::StoreComputeStateMachineMessage(set))))));
    for (const auto& got : dealer_messages<"StoreSecret">(id)) {
      const auto* result = got ? payload<"StoreSecret">(*got).get_if<"ActionResult">() : nullptr;
      EXPECT_TRUE(result && result->message.success());
    }
    return id;
  }

  void store_program(const std::string& program_id, compiler_backend::models::mir::ProgramMIR p) {
    const Uuid action = boost::uuids::random_generator()();
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreProgram">(
        *AuthenticationMessage<cm::ScheduleStoreProgram>::sign(user, {cluster->id(), program_id, action}))));
    dealer_messages<"StoreProgram">(action);
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreProgram">(
        action, cm::StoreProgramComputeMessage::make<"StateMachine">(
                    *AuthenticationMessage<cm::StoreProgramMessageBody>::sign(user, {std::move(p)})))));
    for (const auto& got : dealer_messages<"StoreProgram">(action)) {
      const auto* r = got ? payload<"StoreProgram">(*got).get_if<"ActionResult">() : nullptr;
      EXPECT_TRUE(r && r->message.success());
    }
  }

  // Schedules a computation with this party as the only result party. Per node: its output shares
  // (output name → the share's kind and number), and the failure text of its outcome ("" for
  // success).
  struct NodeAnswer {
    std::map<std::string, std::pair<basic_types::QuonValueKind, std::uint64_t>> shares;
    std::string outcome = "<none>";
  };
  std::vector<NodeAnswer> compute(const std::string& program_id, std::vector<Uuid> stores,
                                  std::vector<std::uint8_t> proof = {}) {
    cm::ScheduleCompute body;
    body.result_parties = {party()};
    body.action_id = boost::uuids::random_generator()();
    body.cluster_id = cluster->id();
    body.store_ids = std::move(stores);
    body.bindings = basic_types::ProgramBindings(program_id);
    body.bindings.add_output_party("Party1", party());
    body.payment_proof = std::move(proof);
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleCompute">(
        *AuthenticationMessage<cm::ScheduleCompute>::sign(user, body))));
    std::vector<NodeAnswer> out(cluster->peers().size());
    const auto outcomes = dealer_messages<"Compute">(body.action_id);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto* r = outcomes[i] ? payload<"Compute">(*outcomes[i]).get_if<"ActionResult">() : nullptr;
      if (r) out[i].outcome = r->message.error() ? r->message.error()->display() : "";
    }
    // Shares are sent only by nodes that succeed (before their outcome); wait for them only then.
    if (!std::all_of(out.begin(), out.end(), [](const NodeAnswer& a) { return a.outcome.empty(); })) return out;
    const auto shares = from_all([&](const Received& r) {
      const auto* res = r.message.get_if<"Result">();
      const auto* c = res ? res->message.get_if<"Compute">() : nullptr;
      return c && c->action_id == body.action_id && c->message.get_if<"StateMachine">();
    });
    // The result party also hears each node's outcome.
    const auto announced = from_all([&](const Received& r) {
      const auto* res = r.message.get_if<"Result">();
      const auto* c = res ? res->message.get_if<"Compute">() : nullptr;
      return c && c->action_id == body.action_id && c->message.get_if<"ActionResult">();
    });
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_TRUE(announced[i]) << "node " << i << " announced no outcome to the result party";
      EXPECT_TRUE(shares[i]) << "node " << i << " sent no shares";
      if (!shares[i]) continue;
      const auto& sm = shares[i]->message.get_if<"Result">()->message.get_if<"Compute">()->message;
      for (const auto& [name, value] : sm.get_if<"StateMachine">()->message.payload().outputs.outputs) {
        const auto numbers = basic_types::EncodedOutputValue(value).into_underlying_values();
        EXPECT_EQ(numbers.size(), 1u);
        if (!numbers.empty()) out[i].shares[name] = {value.discriminant(), le64(numbers[0].value)};
      }
    }
    return out;
  }
  // The output reconstructed from the shares of the nodes `which`.
  std::uint64_t reconstruct(const std::vector<NodeAnswer>& answers, const std::string& name,
                            const std::vector<std::size_t>& which) const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pts;
    for (auto n : which) pts.emplace_back(abscissa[n], answers[n].shares.at(name).second);
    return lagrange(pts, safe_prime());
  }
  // Per set of degree + 1 nodes (all of them, in lexicographic order), the reconstructed output.
  std::map<std::vector<std::size_t>, std::uint64_t> by_subset(const std::vector<NodeAnswer>& answers,
                                                              const std::string& name) const {
    const std::size_t n = answers.size(), k = cluster->config().polynomial_degree + 1;
    std::map<std::vector<std::size_t>, std::uint64_t> out;
    std::vector<bool> pick(n, false);
    std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(k), true);
    do {
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < n; ++i)
        if (pick[i]) which.push_back(i);
      out[which] = reconstruct(answers, name, which);
    } while (std::prev_permutation(pick.begin(), pick.end()));
    return out;
  }
};

const T si = T::secret_integer();
const T sb = T::secret_boolean();

// a + b * c over three secret integers of Party1.
ProgramMIR sum_of_product() {
  return ProgramBuilder{}
      .in("a", "Party1", si, 1)
      .in("b", "Party1", si, 2)
      .in("c", "Party1", si, 3)
      .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), input_ref(3, si, "c"), two<Multiplication>(4, 2, 3, si),
            two<Addition>(5, 1, 4, si)})
      .out("out", 5, si)
      .build();
}

// less = a < b and smaller = less ? a : b.
ProgramMIR smaller_of_two() {
  return ProgramBuilder{}
      .in("a", "Party1", si, 1)
      .in("b", "Party1", si, 2)
      .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), two<LessThan>(3, 1, 2, sb), IfElse{4, 3, 1, 2, si, at(4)}})
      .out("less", 3, sb)
      .out("smaller", 4, si)
      .build();
}

TEST(Compute, EveryNodeSetReconstructsThePlaintextResult) {
  Dealer d;
  ASSERT_TRUE(d.cluster);
  d.store_program("sum", sum_of_product());
  d.store_program("min", smaller_of_two());
  const std::uint64_t q = safe_prime();
  using K = basic_types::QuonValueKind;

  // a and b in one store, c in another: negative values, and products that wrap past the prime.
  struct Sum {
    std::int64_t a, b, c;
  };
  for (const auto& [a, b, c] : std::vector<Sum>{{7, 6, 5}, {-40, 3, -2}, {1, INT64_MAX, 4}, {INT64_MIN, -1, -1}}) {
    const Uuid ab = d.store({{"a", a}, {"b", b}}, d.program("sum"));
    const Uuid cs = d.store({{"c", c}}, d.program("sum"));
    const auto answers = d.compute(d.program("sum"), {ab, cs});
    for (const auto& n : answers) ASSERT_EQ(n.outcome, "");
    for (const auto& n : answers) EXPECT_EQ(n.shares.at("out").first, K::ShamirShareInteger);
    const std::uint64_t expected = addmod(residue(a), mulmod(residue(b), residue(c), q), q);
    for (const auto& [which, value] : d.by_subset(answers, "out"))
      EXPECT_EQ(value, expected) << a << " + " << b << " * " << c << " from " << which[0] << which[1] << which[2];
    EXPECT_EQ(d.reconstruct(answers, "out", {0, 1, 2, 3, 4}), expected);
  }

  // A comparison and an if-else, with operands in the signed range [-(q-1)/2, (q-1)/2]; the boolean
  // travels as a boolean share.
  struct Min {
    std::int64_t a, b;
  };
  for (const auto& [a, b] :
       std::vector<Min>{{3, 9}, {9, 3}, {-5, 2}, {4, 4}, {-(1ll << 62), 1ll << 62}, {1ll << 62, -(1ll << 62)}}) {
    const Uuid ab = d.store({{"a", a}, {"b", b}}, d.program("min"));
    const auto answers = d.compute(d.program("min"), {ab});
    for (const auto& n : answers) ASSERT_EQ(n.outcome, "");
    for (const auto& n : answers) EXPECT_EQ(n.shares.at("less").first, K::ShamirShareBoolean);
    for (const auto& [which, value] : d.by_subset(answers, "less")) EXPECT_EQ(value, a < b ? 1u : 0u) << a << " " << b;
    for (const auto& [which, value] : d.by_subset(answers, "smaller")) EXPECT_EQ(value, residue(std::min(a, b)));
  }
}

TEST(Compute, RefusedWithoutThePermissionForTheProgramOrWithoutItsInputs) {
  Dealer d;
  ASSERT_TRUE(d.cluster);
  d.store_program("sum", sum_of_product());
  d.store_program("min", smaller_of_two());
  const Uuid ab = d.store({{"a", 1}, {"b", 2}}, d.program("sum"));
  const Uuid c = d.store({{"c", 3}}, d.program("sum"));
  const Uuid c_for_min = d.store({{"c", 3}}, d.program("min"));
  // The store allows compute with another program only; every node refuses.
  for (const auto& n : d.compute(d.program("sum"), {ab, c_for_min})) EXPECT_EQ(n.outcome, "User is not authorized");
  for (const auto& n : d.compute(d.program("min"), {ab})) EXPECT_EQ(n.outcome, "User is not authorized");
  // Another user has no compute permission at all, even for the program the store names.
  {
    const auto owner = d.user;
    d.user = *user_keypair::UserKeypair::generate();
    for (const auto& n : d.compute(d.program("sum"), {ab, c})) EXPECT_EQ(n.outcome, "User is not authorized");
    d.user = owner;
  }
  // A missing input (only one store) fails with the interpreter's text.
  for (const auto& n : d.compute(d.program("sum"), {ab}))
    EXPECT_TRUE(n.outcome.starts_with("compute unexpected error: "));
  // The owner with both stores is served.
  for (const auto& n : d.compute(d.program("sum"), {ab, c})) EXPECT_EQ(n.outcome, "");
}

TEST(Compute, ANodeThatForgesItsOutputShowsInTheSubsetsThatHoldIt) {
  Dealer d(ClusterConfig{.behaviours = {Behaviour::Honest, Behaviour::Honest, Behaviour::Honest, Behaviour::Honest,
                                        Behaviour::ForgedComputeResult}});
  ASSERT_TRUE(d.cluster);
  d.store_program("sum", sum_of_product());
  const Uuid ab = d.store({{"a", 7}, {"b", 6}}, d.program("sum"));
  const Uuid c = d.store({{"c", 5}}, d.program("sum"));
  const auto answers = d.compute(d.program("sum"), {ab, c});
  // The forging node announces success like the others.
  for (const auto& n : answers) ASSERT_EQ(n.outcome, "");
  std::set<std::uint64_t> values;
  for (const auto& [which, value] : d.by_subset(answers, "out")) {
    values.insert(value);
    if (which.back() != 4) {
      EXPECT_EQ(value, 37u) << which[0] << which[1] << which[2];
    }
  }
  // The sets that hold node 4 disagree with the honest ones: the forgery is detected.
  EXPECT_GT(values.size(), 1u);
  EXPECT_NE(d.reconstruct(answers, "out", {0, 1, 4}), 37u);
}

TEST(Compute, APaymentProofThatDoesNotHoldIsRefusedBeforeTheComputation) {
  // A chain that cannot be reached: no proof holds, the refusal comes within the request timeout.
  Dealer d(
      ClusterConfig{.request_timeout = 3s, .chain = ChainConfig{"http://127.0.0.1:9", "0x" + std::string(40, '1')}});
  ASSERT_TRUE(d.cluster);
  for (const auto& n : d.compute(d.program("sum"), {}, {1, 2, 3}))
    EXPECT_TRUE(n.outcome.starts_with("payment verification failed: ")) << n.outcome;
}

}  // namespace
}  // namespace test_cluster
