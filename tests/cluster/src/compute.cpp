// Computations. The checks of a compute request made here: the cluster, the payment proof, the
// stored inputs and the user's compute permission for the program on each. A request that carries
// secrets of its own first gets the node's shares of their blinding factors to the dealer and waits
// for the dealer's particles. Then the simulated computation: the nodes pool their particles and
// blinding-factor shares, the inputs are unmasked, the public variables join them, the program is
// evaluated by the interpreter, and every leaf of each output is Shamir-shared among the compute
// parties (one polynomial per leaf for all nodes, over the cluster's safe prime, abscissa = rank of
// the party id + 1); every node sends its shares to the result parties bound to the output, then
// its outcome to the dealer and to the result parties. A node that forges compute results sends
// points off the polynomials.
//
// Secrets are scalars (stored or given with the request); outputs are scalars or arrays and tuples
// of them. Blobs are refused with a compute error.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <set>

#include "cluster/interpreter/interpreter.hpp"
#include "node.hpp"
#include "requests.hpp"
#include "serde/error.hpp"
#include "shamir/secret_sharer.hpp"
#include "sharing.hpp"
#include "test_cluster/quote_rule.hpp"
#include "user_keypair/user_keypair.hpp"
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

// The type in which an output travels (every leaf as `share_type_of` gives it, arrays and tuples
// keep their shape), and per leaf in order whether it is secret (shared on a random polynomial).
std::optional<QuonType> wire_type_of(const QuonType& type, std::vector<bool>& secret_leaves) {
  if (const auto array = type.as_array()) {
    std::vector<bool> inner_leaves;
    auto inner = wire_type_of(array->inner_type, inner_leaves);
    if (!inner) return std::nullopt;
    for (std::uint64_t i = 0; i < array->size; ++i)
      secret_leaves.insert(secret_leaves.end(), inner_leaves.begin(), inner_leaves.end());
    return QuonType::new_array(std::move(*inner), array->size);
  }
  if (const auto tuple = type.as_tuple()) {
    auto left = wire_type_of(tuple->left_type, secret_leaves);
    auto right = left ? wire_type_of(tuple->right_type, secret_leaves) : std::nullopt;
    if (!right) return std::nullopt;
    return QuonType::new_tuple(std::move(*left), std::move(*right));
  }
  auto leaf = share_type_of(type.discriminant());
  if (leaf) secret_leaves.push_back(*leaf != type);
  return leaf;
}

// The plaintext of one secret: the parties' shares of its blinding factor recover the factor,
// which unmasks the particle.
template <class M>
std::expected<ci::FieldValue, std::string> unmask(
    const std::string& name, const basic_types::EncodedParticleValue& particle,
    const std::vector<std::pair<PartyId, const std::vector<variables::EncodedBlindingFactorShares>*>>& held,
    const shamir::ShamirSecretSharer<M>& sharer) {
  const auto kind = secret_kind_of_particle(particle.discriminant());
  const auto* leaf = variables::detail::scalar_payload(particle);
  if (!kind || !leaf) return std::unexpected("secret " + name + " is not a scalar");
  auto masked = leaf->number.template decode<M>();
  if (!masked) return std::unexpected("secret " + name + ": particle does not decode");

  variables::mask::PartyShares<M> shares;
  for (const auto& [party, leaves] : held) {
    if (!leaves || leaves->size() != 1) return std::unexpected("secret " + name + ": one share per leaf expected");
    auto decoded = variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(leaves->front());
    if (!decoded) return std::unexpected("secret " + name + ": shares do not decode");
    shares.emplace(party, std::move(*decoded));
  }
  auto factors = variables::mask::reconstruct_blinding_factors<M>(std::move(shares), sharer);
  if (!factors) return std::unexpected("secret " + name + ": blinding factor not recovered");
  auto plain = variables::mask::unmask_element<M>(*factors, *masked);
  if (!plain) return std::unexpected("secret " + name + ": not unmasked");
  auto value = ci::make_scalar(*kind, plain->to_biguint());
  if (!value) return std::unexpected(value.error().display());
  return std::move(*value);
}

// The plaintext inputs of a computation: the stored secrets, the secrets given with the request
// (whose particles are `particles`, whose shares every node keeps pending) and the public variables.
template <class M>
std::expected<ci::Inputs, std::string> gather_inputs(const SharedState& shared, const ComputeRequest& request,
                                                     const msgs::SetParticles* particles,
                                                     const shamir::ShamirSecretSharer<M>& sharer) {
  const auto& nodes = shared.nodes;
  const auto field = ci::Field::of<M>();
  using Held = std::vector<std::pair<PartyId, const std::vector<variables::EncodedBlindingFactorShares>*>>;
  ci::Inputs inputs;
  for (const auto& store : request.store_ids) {
    for (const auto& [name, secret] : nodes.front()->records.items.at(store).secrets) {
      Held held;
      for (const Node* node : nodes) {
        const auto& stored = node->records.items.at(store).secrets;  // every node holds the store (checked)
        const auto it = stored.find(name);
        if (it == stored.end()) return std::unexpected("secret " + name + " is not stored on every node");
        held.emplace_back(node->party(), &it->second.shares);
      }
      auto v = unmask<M>(name, secret.particle, held, sharer);
      if (!v) return std::unexpected(v.error());
      inputs.insert_or_assign(name, std::move(*v));
    }
  }
  // Each node's shares of a request secret, one leaf each, kept where the node keeps them.
  std::vector<std::vector<variables::EncodedBlindingFactorShares>> kept(nodes.size());
  for (const auto& input : request.inputs) {
    if (input.inner_elements_count) return std::unexpected("secret " + input.name + " is not a scalar");
    const Reference reference{input.name, 0, 0};
    if (!particles) return std::unexpected("secret " + input.name + " has no particle");
    const auto particle = particles->particles.particles.find(reference);
    if (particle == particles->particles.particles.end())
      return std::unexpected("secret " + input.name + " has no particle");
    Held held;
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      const auto pending = nodes[j]->records.pending_computes.find(request.action_id);
      if (pending == nodes[j]->records.pending_computes.end())
        return std::unexpected("secret " + input.name + ": a node holds no shares of it");
      const auto share = pending->second.shares.find(Reference{input.name, nodes[j]->reference_id(), 0});
      if (share == pending->second.shares.end())
        return std::unexpected("secret " + input.name + ": a node holds no shares of it");
      kept[j] = {share->second};
      held.emplace_back(nodes[j]->party(), &kept[j]);
    }
    auto v = unmask<M>(input.name, particle->second, held, sharer);
    if (!v) return std::unexpected(v.error());
    inputs.insert_or_assign(input.name, std::move(*v));
  }
  for (const auto& [name, variable] : request.public_variables) {
    auto v = ci::from_public(variable.value, field);
    if (!v) return std::unexpected("public variable " + name + ": " + v.error().display());
    inputs.insert_or_assign(name, std::move(*v));
  }
  return inputs;
}

// Evaluates the computation once and shares its outputs among `parties` (abscissa = rank of the
// party identifier + 1).
template <class M>
std::expected<std::vector<std::map<PartyId, variables::PartyEncodedOutputs>>, std::string> simulate(
    const SharedState& shared, const compiler_backend::models::mir::ProgramMIR& program, const ComputeRequest& request,
    const msgs::SetParticles* particles) {
  const auto& nodes = shared.nodes;
  if (nodes.empty()) return std::unexpected("the cluster has no nodes");
  auto sharer =
      shamir::ShamirSecretSharer<M>::make(nodes.front()->party(), shared.config.polynomial_degree, shared.parties);
  if (!sharer) return std::unexpected("no secret sharer for the cluster");
  const auto field = ci::Field::of<M>();

  auto inputs = gather_inputs<M>(shared, request, particles, *sharer);
  if (!inputs) return std::unexpected(inputs.error());
  auto outputs = ci::evaluate(program, *inputs, field);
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
    std::vector<bool> secret_leaves;
    const auto wire_type = wire_type_of(output.value.to_type(), secret_leaves);
    if (!wire_type) return std::unexpected("output " + output.name + ": blobs are not simulated");
    auto residues = ci::FieldValue(output.value).into_underlying_values();
    if (residues.size() != secret_leaves.size())
      return std::unexpected("output " + output.name + ": its elements do not match its type");
    // Per node, its share of every leaf.
    std::vector<std::vector<math::EncodedModularNumber>> points(nodes.size());
    for (std::size_t leaf = 0; leaf < residues.size(); ++leaf) {
      auto value = math::ModularNumber<M>::try_from_biguint(residues[leaf]);
      if (!value) return std::unexpected("output " + output.name + ": outside the field");
      // A public leaf is a constant polynomial; a secret one has random coefficients.
      std::vector<math::ModularNumber<M>> poly(shared.config.polynomial_degree + 1, math::ModularNumber<M>::zero());
      poly[0] = *value;
      if (secret_leaves[leaf])
        for (std::size_t k = 1; k < poly.size(); ++k) poly[k] = random_element<M>();
      for (std::size_t j = 0; j < nodes.size(); ++j) {
        auto y = math::ModularNumber<M>::zero();
        for (std::size_t k = poly.size(); k-- > 0;) y = y.mul(abscissa[j]).add(poly[k]);
        // A node that forges the result sends a point off the polynomial.
        if (nodes[j]->behaviour() == Behaviour::ForgedComputeResult) y = y.add(math::ModularNumber<M>::from_u64(1));
        auto point = y.encode();
        // A node that garbles its shares sends numbers one byte short of the prime's width.
        if (nodes[j]->behaviour() == Behaviour::GarbleOutputShares)
          point = math::EncodedModularNumber(std::span<const std::uint8_t>(point.value.data(), point.value.size() - 1),
                                             point.modulo);
        points[j].push_back(std::move(point));
      }
      for (auto& c : poly) c = math::ModularNumber<M>::zero();
    }
    for (std::size_t j = 0; j < nodes.size(); ++j) {
      auto shares = basic_types::EncodedOutputValue::from_underlying_values(std::move(points[j]), *wire_type);
      if (!shares) return std::unexpected("output " + output.name + ": share not encoded");
      for (const auto& party : bound->second) out[j][party].outputs.insert_or_assign(output.name, *shares);
    }
  }
  return out;
}

}  // namespace

Task<void> Node::on_compute(PeerId peer, msgs::ComputeManagerMessage& message) {
  if (auto* m = message.get_if<"Compute">()) {
    auto* sm = m->message.get_if<"StateMachine">();
    auto* set = sm ? sm->message.get_if<"SetParticles">() : nullptr;
    if (!set) co_return;  // the parties' outcomes need no answer
    co_return co_await on_compute_particles(peer, m->action_id, std::move(set->message));
  }
  auto* m = message.get_if<"ScheduleCompute">();
  if (!m) co_return;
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
        Err::make<"ComputeUnexpectedError">("the compute request does not read: " + verified.error().display()));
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
  if (!programs.contains(body.bindings.program_id))
    co_return co_await fail(Err::make<"ComputeUnexpectedError">("program not found: " + body.bindings.program_id));
  // Every node must hold every store (they were stored on all of them).
  for (const Node* node : shared->nodes)
    for (const auto& store_id : body.store_ids)
      if (!node->records.items.contains(store_id)) co_return co_await fail(Err::make<"SecretsNotStored">());
  co_await misbehave_on_compute(peer, body);

  if (body.inputs.empty()) co_return co_await finish_compute(peer, std::move(body), nullptr);
  // The request's own secrets: this node's shares of their blinding factors go to the dealer, whose
  // particles come back in a message of their own.
  const Uuid action = body.action_id;
  auto drawn =
      take_shares(*shared, index_, action, body.inputs,
                  behaviour_ == Behaviour::Disagree || behaviour_ == Behaviour::WrongComputeShare, reference_id());
  msgs::SetPartyShares shares{drawn};
  PendingCompute pending{user, std::move(body), std::move(drawn)};
  records.pending_computes.insert_or_assign(action, std::move(pending));
  co_await answer(peer, msgs::TransportMessage::from_dealer(dm::DealerManagerMessage::make<"Compute">(
                            action, dm::ComputeDealerMessage::make<"StateMachine">(
                                        msgs::ComputeDealerStateMachineMessage(std::move(shares))))));
}

Task<void> Node::on_compute_particles(
    PeerId peer, Uuid action, cvm_runtime::authentication_message::AuthenticationMessage<msgs::SetParticles> m) {
  auto verified = std::move(m).verify();
  if (!verified) co_return shared->log->warn("node {}: compute particles not verified", index_);
  auto pending = records.pending_computes.find(action);
  // Particles of a computation this node is not waiting for, or signed by another user.
  if (pending == records.pending_computes.end() || pending->second.user != verified->first)
    co_return shared->log->warn("node {}: particles for an unknown computation", index_);
  // Only the particles under the references this node named the secrets with are taken (and read
  // as the cluster's own, with reference id 0).
  msgs::SetParticles own;
  for (const auto& [reference, particle] : verified->second.particles.particles)
    if (reference.reference_id == reference_id())
      own.particles.particles.emplace(Reference{reference.input_name, 0, reference.offset}, particle);
  // Evaluated here, before this node drops its shares, when it is the first node to get its particles.
  co_await finish_compute(peer, pending->second.request, &own);
}

Task<void> Node::finish_compute(PeerId peer, ComputeRequest body, const msgs::SetParticles* particles) {
  using Err = cvm_runtime::actions::compute::errors::ComputeError;
  auto to_dealer = [&](dm::ComputeActionResult r) {
    return answer(peer, msgs::TransportMessage::from_dealer(dm::DealerManagerMessage::make<"Compute">(
                            body.action_id, dm::ComputeDealerMessage::from(std::move(r)))));
  };
  const auto program = programs.find(body.bindings.program_id);
  std::unique_lock lock(shared->computations_mutex);
  auto& slot = shared->computations[body.action_id];
  if (!slot) {
    ComputeOutcome outcome;
    if (program == programs.end()) {
      outcome.shares = std::unexpected("program not found: " + body.bindings.program_id);
    } else {
      switch (shared->config.prime) {
        case math::EncodedModulo::U64SafePrime:
          outcome.shares = simulate<math::U64SafePrime>(*shared, program->second, body, particles);
          break;
        case math::EncodedModulo::U128SafePrime:
          outcome.shares = simulate<math::U128SafePrime>(*shared, program->second, body, particles);
          break;
        case math::EncodedModulo::U256SafePrime:
          outcome.shares = simulate<math::U256SafePrime>(*shared, program->second, body, particles);
          break;
        default:
          outcome.shares = std::unexpected(std::string("the cluster's prime is not a safe prime"));
      }
    }
    slot = std::make_shared<const ComputeOutcome>(std::move(outcome));
  }
  const auto outcome = slot;
  lock.unlock();
  records.pending_computes.erase(body.action_id);
  if (!outcome->shares)
    co_return co_await to_dealer(
        dm::ComputeActionResult::err(body.action_id, Err::make<"ComputeUnexpectedError">(outcome->shares.error())));

  // The output shares to each result party, then the outcome to the dealer and the result parties.
  const auto& mine = (*outcome->shares)[index_];
  std::set<PartyId> result_parties(body.result_parties.begin(), body.result_parties.end());
  for (const auto& party : result_parties) {
    auto to = PeerId::from_bytes(party.bytes());
    if (!to) continue;
    if (behaviour_ == Behaviour::DropOutputShares) {
      shared->log->info("node {}: dropping its output shares of {}", index_, cvm_runtime::uuid_text(body.action_id));
      break;
    }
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

// The hostile extras of a compute request, before the node goes on honestly.
Task<void> Node::misbehave_on_compute(PeerId dealer, const ComputeRequest& body) {
  if (behaviour_ == Behaviour::ForgedAnnouncement) {
    static const auto forger = user_keypair::UserKeypair::from_seed("a node's own user key");
    const PartyId client = party_of(dealer);
    // The running computation as dealt by the client, but signed by another user and with this node
    // as its only compute party; and a computation never asked, in the name of another node.
    const std::vector<rm::ScheduleComputeResult> forged{
        rm::ScheduleComputeResult::new_(body.action_id, client, {party_}, {client}, 0, shared->config.prime),
        rm::ScheduleComputeResult::new_(boost::uuids::random_generator()(),
                                        shared->parties[(index_ + 1) % shared->parties.size()], shared->parties,
                                        {client}, shared->config.polynomial_degree, shared->config.prime)};
    for (const auto& announcement : forged) {
      auto signed_announcement =
          cvm_runtime::authentication_message::AuthenticationMessage<rm::ScheduleComputeResult>::sign(
              forger ? std::optional(*forger) : std::nullopt, announcement);
      if (!signed_announcement) continue;
      co_await send(dealer, msgs::TransportMessage::from_result(rm::ResultManagerMessage::make<"ScheduleComputeResult">(
                                std::move(*signed_announcement))));
    }
  }
  if (behaviour_ == Behaviour::AnnouncementFlood) co_await flood_announcements(dealer);
  if (behaviour_ == Behaviour::MisnamedResult) {
    using Err = cvm_runtime::actions::compute::errors::ComputeError;
    const auto misnamed = dm::ComputeActionResult::err(boost::uuids::random_generator()(),
                                                       Err::make<"ComputeUnexpectedError">(std::string("misnamed")));
    for (const auto& party : body.result_parties) {
      auto to = PeerId::from_bytes(party.bytes());
      if (!to) continue;
      const bool sent =
          co_await send(*to, msgs::TransportMessage::from_result(rm::ResultManagerMessage::make<"Compute">(
                                 body.action_id, rm::ComputeResultMessage::from(misnamed))));
      shared->log->info("node {}: sent a misnamed failure under {}: {}", index_, cvm_runtime::uuid_text(body.action_id),
                        sent);
    }
  }
  if (behaviour_ == Behaviour::FailureFromOutside) {
    using Err = cvm_runtime::actions::compute::errors::ComputeError;
    const auto failure = dm::ComputeActionResult::err(
        body.action_id, Err::make<"ComputeUnexpectedError">(std::string("failed outside the cluster")));
    for (Node* outsider : shared->outsiders) {
      // To the dealer's action and to the client's result side, each from the outsider's own swarm.
      std::vector<msgs::TransportMessage> messages;
      messages.push_back(msgs::TransportMessage::from_dealer(
          dm::DealerManagerMessage::make<"Compute">(body.action_id, dm::ComputeDealerMessage::from(failure))));
      messages.push_back(msgs::TransportMessage::from_result(
          rm::ResultManagerMessage::make<"Compute">(body.action_id, rm::ComputeResultMessage::from(failure))));
      for (auto& message : messages) {
        const bool sent = co_await boost::asio::co_spawn(
            outsider->executor(), outsider->send(dealer, std::move(message)), boost::asio::use_awaitable);
        shared->log->info("node {}: outsider {} sent a failure of {}: {}", index_, outsider->index(),
                          cvm_runtime::uuid_text(body.action_id), sent);
      }
    }
  }
}

}  // namespace test_cluster
