// Computations. The checks of a compute request made here: the cluster, the payment proof, the
// stored inputs and the user's compute permission for the program on each. Then the simulated
// computation: the nodes pool their particles and blinding-factor shares, the inputs are unmasked,
// the program is evaluated by the interpreter, and each output is Shamir-shared among the compute
// parties (one polynomial per output for all nodes, over the cluster's safe prime, abscissa = rank
// of the party id + 1); every node sends its shares to the result parties bound to the output,
// then its outcome to the dealer and to the result parties. A node that forges compute results
// sends points off the polynomials.
//
// The simulation takes stored scalar secrets only; public variables, secrets given with the
// compute request itself (which need a preprocessing round with the dealer) and compound values
// are refused with a compute error.
#include <algorithm>
#include <set>

#include "cluster/interpreter/interpreter.hpp"
#include "node.hpp"
#include "requests.hpp"
#include "serde/error.hpp"
#include "shamir/secret_sharer.hpp"
#include "sharing.hpp"
#include "test_cluster/quote_rule.hpp"
#include "variables/secrets/mask.hpp"

namespace test_cluster {

namespace dm = cvm_runtime::managers::dealer::messages;
namespace rm = cvm_runtime::managers::result::messages;
namespace ci = cluster::interpreter;
using basic_types::QuonType;
using basic_types::QuonValueKind;

// Per node (node order), per result party, that node's output shares; or the failure text.
struct ComputeOutcome {
  std::expected<std::vector<std::map<PartyId, variables::PartyEncodedOutputs>>, std::string> shares;
};

namespace {

// A public variable of a compute request: the simulation takes none (public values have no reader),
// so an entry ends the reading of the request.
struct NoPublicValue {
  template <class R>
  void serde_read(R& r) {
    r.fail(serde::Error::invalid_tag(0));
  }
};

// The whole compute request as the node reads it (the fields of the dealer's schedule body up to
// the payment proof; the signature still covers every byte).
struct ComputeRequest {
  std::vector<PartyId> result_parties;
  Uuid action_id{};
  Uuid cluster_id{};
  std::vector<Uuid> store_ids;
  std::map<std::string, NoPublicValue> public_variables;
  std::vector<variables::blinding_factors::Input> inputs;
  BindingsRecord bindings;
  std::vector<std::uint8_t> payment_proof;
  template <class Ar>
  void fields(Ar& ar) {
    ar(result_parties, action_id, cluster_id, store_ids, public_variables, inputs, bindings, payment_proof);
  }
};

std::optional<QuonValueKind> secret_kind_of_particle(QuonValueKind k) {
  switch (k) {
    case QuonValueKind::ShamirParticleInteger:
      return QuonValueKind::SecretInteger;
    case QuonValueKind::ShamirParticleUnsignedInteger:
      return QuonValueKind::SecretUnsignedInteger;
    case QuonValueKind::ShamirParticleBoolean:
      return QuonValueKind::SecretBoolean;
    default:
      return std::nullopt;
  }
}

// The type in which a scalar output travels: secret kinds as Shamir shares, public kinds as they are.
std::optional<QuonType> share_type_of(QuonValueKind k) {
  switch (k) {
    case QuonValueKind::SecretInteger:
      return QuonType::shamir_share_integer();
    case QuonValueKind::SecretUnsignedInteger:
      return QuonType::shamir_share_unsigned_integer();
    case QuonValueKind::SecretBoolean:
      return QuonType::shamir_share_boolean();
    case QuonValueKind::Integer:
      return QuonType::integer();
    case QuonValueKind::UnsignedInteger:
      return QuonType::unsigned_integer();
    case QuonValueKind::Boolean:
      return QuonType::boolean();
    default:
      return std::nullopt;
  }
}

// The plaintext of one stored secret: each node's shares of its blinding factor recover the factor,
// which unmasks the particle.
template <class M>
std::expected<ci::FieldValue, std::string> unmask(const std::vector<Node*>& nodes, const Uuid& store,
                                                  const std::string& name,
                                                  const shamir::ShamirSecretSharer<M>& sharer) {
  const auto& first = nodes.front()->records.items.at(store).secrets;
  const auto found = first.find(name);
  if (found == first.end()) return std::unexpected("secret " + name + " is not stored");
  const auto& particle = found->second.particle;
  const auto kind = secret_kind_of_particle(particle.discriminant());
  const auto* leaf = variables::detail::scalar_payload(particle);
  if (!kind || !leaf) return std::unexpected("secret " + name + " is not a scalar");
  auto masked = leaf->number.template decode<M>();
  if (!masked) return std::unexpected("secret " + name + ": particle does not decode");

  variables::mask::PartyShares<M> shares;
  for (const Node* node : nodes) {
    const auto& held = node->records.items.at(store).secrets;  // every node holds the store (checked)
    const auto it = held.find(name);
    if (it == held.end()) return std::unexpected("secret " + name + " is not stored on every node");
    const auto& secret = it->second;
    if (secret.shares.size() != 1) return std::unexpected("secret " + name + ": one share per leaf expected");
    auto decoded = variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(secret.shares[0]);
    if (!decoded) return std::unexpected("secret " + name + ": shares do not decode");
    shares.emplace(node->party(), std::move(*decoded));
  }
  auto factors = variables::mask::reconstruct_blinding_factors<M>(std::move(shares), sharer);
  if (!factors) return std::unexpected("secret " + name + ": blinding factor not recovered");
  auto plain = variables::mask::unmask_element<M>(*factors, *masked);
  if (!plain) return std::unexpected("secret " + name + ": not unmasked");
  auto value = ci::make_scalar(*kind, plain->to_biguint());
  if (!value) return std::unexpected(value.error().display());
  return std::move(*value);
}

// Evaluates the computation once and shares its outputs among `parties` (abscissa = rank of the
// party identifier + 1).
template <class M>
std::expected<std::vector<std::map<PartyId, variables::PartyEncodedOutputs>>, std::string> simulate(
    const SharedState& shared, const compiler_backend::models::mir::ProgramMIR& program, const ComputeRequest& request,
    const std::vector<Uuid>& stores) {
  const auto& nodes = shared.nodes;
  if (nodes.empty()) return std::unexpected("the cluster has no nodes");
  auto sharer =
      shamir::ShamirSecretSharer<M>::make(nodes.front()->party(), shared.config.polynomial_degree, shared.parties);
  if (!sharer) return std::unexpected("no secret sharer for the cluster");
  const auto field = ci::Field::of<M>();

  ci::Inputs inputs;
  for (const auto& store : stores) {
    for (const auto& [name, secret] : nodes.front()->records.items.at(store).secrets) {
      auto v = unmask<M>(nodes, store, name, *sharer);
      if (!v) return std::unexpected(v.error());
      inputs.insert_or_assign(name, std::move(*v));
    }
  }
  auto outputs = ci::evaluate(program, inputs, field);
  if (!outputs) return std::unexpected(outputs.error().display());

  std::vector<PartyId> sorted = shared.parties;
  std::sort(sorted.begin(), sorted.end());
  std::vector<math::ModularNumber<M>> abscissa;
  for (const auto& p : shared.parties)
    abscissa.push_back(math::ModularNumber<M>::from_u64(
        static_cast<std::uint64_t>(std::find(sorted.begin(), sorted.end(), p) - sorted.begin() + 1)));

  std::vector<std::map<PartyId, variables::PartyEncodedOutputs>> out(nodes.size());
  for (const auto& output : *outputs) {
    const auto bound = request.bindings.outputs.find(output.party);
    if (bound == request.bindings.outputs.end())
      return std::unexpected("output " + output.name + ": party " + output.party + " is not bound");
    const QuonType type = output.value.to_type();
    const auto wire_type = share_type_of(type.discriminant());
    if (!wire_type) return std::unexpected("output " + output.name + ": only scalar outputs are simulated");
    auto residues = ci::FieldValue(output.value).into_underlying_values();
    if (residues.size() != 1) return std::unexpected("output " + output.name + ": one element expected");
    auto secret = math::ModularNumber<M>::try_from_biguint(residues[0]);
    if (!secret) return std::unexpected("output " + output.name + ": outside the field");
    // A public output is a constant polynomial; a secret one has random coefficients.
    std::vector<math::ModularNumber<M>> poly(shared.config.polynomial_degree + 1, math::ModularNumber<M>::zero());
    poly[0] = *secret;
    if (*wire_type != type)
      for (std::size_t k = 1; k < poly.size(); ++k) poly[k] = random_element<M>();
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      auto y = math::ModularNumber<M>::zero();
      for (std::size_t k = poly.size(); k-- > 0;) y = y.mul(abscissa[j]).add(poly[k]);
      // A node that forges the result sends a point off the polynomial.
      if (nodes[j]->behaviour() == Behaviour::ForgedComputeResult) y = y.add(math::ModularNumber<M>::from_u64(1));
      auto leaf = basic_types::EncodedOutputValue::from_underlying_values({y.encode()}, *wire_type);
      if (!leaf) return std::unexpected("output " + output.name + ": share not encoded");
      for (const auto& party : bound->second) out[j][party].outputs.insert_or_assign(output.name, *leaf);
    }
    for (auto& c : poly) c = math::ModularNumber<M>::zero();
  }
  return out;
}

}  // namespace

Task<void> Node::on_compute(PeerId peer, msgs::ComputeManagerMessage& message) {
  auto* m = message.get_if<"ScheduleCompute">();
  if (!m) co_return;  // the dealer's particles and results of a computation we did not schedule
  using Err = cvm_runtime::actions::compute::errors::ComputeError;
  auto head = verify_as<ComputeRequestHead>(m->message);
  if (!head) co_return shared->log->warn("node {}: compute request not verified", index_);
  auto to_dealer = [&](dm::ComputeActionResult r) {
    return answer(peer, msgs::TransportMessage::from_dealer(dm::DealerManagerMessage::make<"Compute">(
                            head->second.action_id, dm::ComputeDealerMessage::from(std::move(r)))));
  };
  auto fail = [&](Err e) { return to_dealer(dm::ComputeActionResult::err(head->second.action_id, std::move(e))); };
  auto verified = verify_as<ComputeRequest>(std::move(m->message));
  if (!verified)
    co_return co_await fail(
        Err::make<"ComputeUnexpectedError">(std::string("the simulated computation takes no public variables")));
  auto& [user, body] = *verified;
  if (body.cluster_id != shared->cluster_id) co_return co_await fail(Err::make<"ComputeScheduling">());
  if (auto refused = co_await shared->payments->check(body.payment_proof))
    co_return co_await fail(Err::make<"PaymentVerification">(std::move(*refused)));
  for (const auto& store_id : body.store_ids) {
    auto item = records.items.find(store_id);
    if (item == records.items.end()) co_return co_await fail(Err::make<"SecretsNotStored">());
    const auto allowed = item->second.permissions.compute.find(user);
    if (allowed == item->second.permissions.compute.end() ||
        !allowed->second.programs.contains(body.bindings.program_id))
      co_return co_await fail(Err::make<"Unauthorized">());
  }
  const auto program = programs.find(body.bindings.program_id);
  if (program == programs.end())
    co_return co_await fail(Err::make<"ComputeUnexpectedError">("program not found: " + body.bindings.program_id));
  if (!body.inputs.empty())
    co_return co_await fail(
        Err::make<"ComputeUnexpectedError">(std::string("the simulated computation takes stored secrets only")));
  // Every node must hold every store (they were stored on all of them).
  for (const Node* node : shared->nodes)
    for (const auto& store_id : body.store_ids)
      if (!node->records.items.contains(store_id)) co_return co_await fail(Err::make<"SecretsNotStored">());

  std::unique_lock lock(shared->computations_mutex);
  auto& slot = shared->computations[body.action_id];
  if (!slot) {
    ComputeOutcome outcome;
    switch (shared->config.prime) {
      case math::EncodedModulo::U64SafePrime:
        outcome.shares = simulate<math::U64SafePrime>(*shared, program->second, body, body.store_ids);
        break;
      case math::EncodedModulo::U128SafePrime:
        outcome.shares = simulate<math::U128SafePrime>(*shared, program->second, body, body.store_ids);
        break;
      case math::EncodedModulo::U256SafePrime:
        outcome.shares = simulate<math::U256SafePrime>(*shared, program->second, body, body.store_ids);
        break;
      default:
        outcome.shares = std::unexpected(std::string("the cluster's prime is not a safe prime"));
    }
    slot = std::make_shared<const ComputeOutcome>(std::move(outcome));
  }
  const auto outcome = slot;
  lock.unlock();
  if (!outcome->shares) co_return co_await fail(Err::make<"ComputeUnexpectedError">(outcome->shares.error()));

  // The output shares to each result party, then the outcome to the dealer and the result parties.
  const auto& mine = (*outcome->shares)[index_];
  std::set<PartyId> result_parties(body.result_parties.begin(), body.result_parties.end());
  for (const auto& party : result_parties) {
    auto to = PeerId::from_bytes(party.bytes());
    if (!to) continue;
    const auto found = mine.find(party);
    rm::SetPartyOutputs outputs{found == mine.end() ? variables::PartyEncodedOutputs{} : found->second};
    co_await answer(*to, msgs::TransportMessage::from_result(rm::ResultManagerMessage::make<"Compute">(
                             body.action_id, rm::ComputeResultMessage::make<"StateMachine">(
                                                 msgs::ComputeResultStateMachineMessage(std::move(outputs))))));
  }
  const auto done = dm::ComputeActionResult::ok(body.action_id, body.action_id);
  co_await to_dealer(done);
  for (const auto& party : result_parties) {
    auto to = PeerId::from_bytes(party.bytes());
    if (!to) continue;
    co_await answer(*to, msgs::TransportMessage::from_result(rm::ResultManagerMessage::make<"Compute">(
                             body.action_id, rm::ComputeResultMessage::from(done))));
  }
}

}  // namespace test_cluster
