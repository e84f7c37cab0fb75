// The compute-manager messages a client sends: the signed scheduling requests of every operation
// but compute, and the dealer's signed particles of a store or an update.
//
// Every request is verified over the bytes received; its signer's user id is the one whose
// permissions count. The store id of a store is its action id. A request that fails a check is
// answered with the operation's failed ActionResult; one whose signature does not verify carries
// no trustworthy action id and is dropped.
#include <algorithm>
#include <expected>
#include <optional>

#include "node.hpp"
#include "requests.hpp"
#include "test_cluster/quote_rule.hpp"

namespace test_cluster {

namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
using Input = variables::blinding_factors::Input;

namespace {

// A missing count and a count of zero both mean one leaf: nullopt gives 1, 0 gives 1, 3 gives 3.
std::size_t leaves_of(const Input& in) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, in.inner_elements_count.value_or(1)));
}
// A blob leaf needs one factor per chunk: none for an empty blob.
std::size_t tuples_per_leaf(const Input& in) { return static_cast<std::size_t>(in.underlying_type_size); }

// The item a request names, once the cluster it names is this one; else the error to answer.
template <class Err, class Body>
std::expected<StoredItem*, Err> stored_item(const SharedState& shared, Records& records, const Body& body,
                                            Err not_stored) {
  // The cluster is compared before the lookup, so a request for another cluster gets
  // ComputeScheduling whatever its store id. The pointer returned leads into `records.items` and
  // holds until that item is erased.
  if (body.cluster_id != shared.cluster_id) return std::unexpected(Err::template make<"ComputeScheduling">());
  auto item = records.items.find(body.store_id);
  if (item == records.items.end()) return std::unexpected(std::move(not_stored));
  return &item->second;
}

// Why a paid request is refused: its quote is not the leader's quote of its inputs, or its payment
// is not booked; nothing when both hold.
template <class Err, class Body>
Task<std::optional<Err>> refuse_unpaid(const SharedState& shared, const Body& body) {
  // The leader's public key is taken from its party id, whose bytes are read as a peer id. If
  // either step yields nothing, `key` stays empty and the request is refused below.
  auto leader = PeerId::from_bytes(shared.leader.bytes());
  std::optional<p2p::identity::PublicKey> key;
  if (leader) key = leader->public_key();
  auto quote = key ? verify_quote(body.quote, *key) : std::nullopt;
  // The signed quote must equal one computed afresh from the request's inputs; `false` leaves out
  // the Alpha element. For example, one input of 3 elements with type size 2 must be quoted as
  // Lambda 6 and nothing else.
  if (!quote || *quote != quote_for(body.inputs, false))
    co_return Err::template make<"PaymentVerification">("the quote is not the leader's quote of these inputs");
  // Comes after the quote check, so a request with a wrong quote costs no chain access.
  if (auto refused = co_await shared.payments->check(body.payment_proof))
    co_return Err::template make<"PaymentVerification">(std::move(*refused));
  co_return std::nullopt;
}

}  // namespace

// Draws all factors of the action at once and deals them out by input, then leaf, then factor. The
// nodes have to walk the inputs in this same order, since the tuple at a given position belongs to
// the same factor on every node.
std::map<Reference, variables::EncodedBlindingFactorShares> take_shares(SharedState& shared, std::size_t index,
                                                                        const Uuid& action,
                                                                        const std::vector<Input>& inputs, bool disagree,
                                                                        std::uint64_t reference_id) {
  std::size_t count = 0;
  // Two leaves of size 3 and one leaf of size 1 make 2 x 3 + 1 x 1 = 7 tuples: 0 to 2 and 3 to 5
  // go to the first input's leaves, 6 to the second input. An empty blob adds none here, although
  // the quote rule counts one element for it.
  for (const auto& in : inputs) count += leaves_of(in) * tuples_per_leaf(in);
  auto tuples = shared.blinding_factor_shares(action, index, count);
  std::map<Reference, variables::EncodedBlindingFactorShares> out;
  std::size_t next = 0;
  for (const auto& in : inputs) {
    for (std::size_t leaf = 0; leaf < leaves_of(in); ++leaf) {
      variables::EncodedBlindingFactorShares s;
      for (std::size_t t = 0; t < tuples_per_leaf(in) && next < tuples.size(); ++t) {
        auto tuple = tuples[next++];
        // A node that disagrees hands out a share of another polynomial.
        if (disagree && !tuple.prime_element.value.empty()) tuple.prime_element.value[0] ^= 1;
        s.shares.push_back(std::move(tuple));
      }
      // A leaf without any tuples gets its entry too: `keep_particles` learns the names of the
      // secrets from these keys, so an empty blob would otherwise be lost.
      out[Reference{in.name, reference_id, leaf}] = std::move(s);
    }
  }
  return out;
}

// Unpacks each leaf in turn, changes the first tuple that has bytes and packs that leaf again.
// Leaves without such a tuple are passed over, and if there is none at all, nothing changes.
void corrupt_first_share(std::vector<variables::EncodedBlindingFactorShares>& shares) {
  for (auto& leaf : shares) {
    std::vector<math::EncodedRingTuple> tuples(leaf.shares.begin(), leaf.shares.end());
    for (auto& tuple : tuples)
      if (!tuple.prime_element.value.empty()) {
        // Toggles the lowest bit of the first byte, so 0x06 becomes 0x07 and the length stays the
        // same.
        tuple.prime_element.value[0] ^= 1;
        leaf.shares = math::PackedRingTuples(std::span<const math::EncodedRingTuple>(tuples));
        // Leaves both loops, so the other shares stay right.
        return;
      }
  }
}

// With OwnReferenceIds, node 2 names its secrets under 1002 and node 3 under 1003. Shares are
// handed out and particles looked up under this same value, so it must not change while an
// operation is pending.
std::uint64_t Node::reference_id() const { return behaviour_ == Behaviour::OwnReferenceIds ? 1000 + index_ : 0; }

// Tries one message kind after another; the branch that matches verifies the request, checks it,
// answers and returns. Branches move the content out of `message`, so none may fall through to a
// later one after its match.
Task<void> Node::on_compute_manager(PeerId peer, msgs::ComputeManagerMessage message) {
  const bool disagree = behaviour_ == Behaviour::Disagree;
  // Takes the message by reference but moves from it just where it returns true, so after false
  // the message is still whole for the branches below.
  if (co_await on_program_message(peer, message)) co_return;
  if (message.get_if<"ScheduleCompute">() || message.get_if<"Compute">()) co_return co_await on_compute(peer, message);

  // Store and update: check, then hand the dealer this node's shares of fresh blinding factors.
  if (auto* m = message.get_if<"ScheduleStoreSecret">()) {
    auto verified = verify_as<StoreRequest>(std::move(m->message));
    if (!verified) co_return shared->log->warn("node {}: store request not verified", index_);
    // Both names refer into `verified`, which lives in the coroutine's frame, so they and the
    // lambda that captures them stay usable across the awaits below.
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::store_secret::errors::StoreSecretError;
    // Builds the message at once and returns the task of `answer`; nothing is sent until the
    // caller awaits it.
    auto fail = [&](Err e) {
      return answer(peer, to_dealer<"StoreSecret">(
                              body.action_id, dm::StoreSecretDealerMessage::from(
                                                  dm::StoreSecretActionResult::err(body.action_id, std::move(e)))));
    };
    if (body.cluster_id != shared->cluster_id) co_return co_await fail(Err::make<"ComputeScheduling">());
    if (body.inputs.empty()) co_return co_await fail(Err::make<"EmptySecrets">());
    // The last check, since it may wait for the chain, and still ahead of `take_shares`, so that
    // no factors are drawn for an unpaid request.
    if (auto refused = co_await refuse_unpaid<Err>(*shared, body)) co_return co_await fail(std::move(*refused));
    PendingStore pending{user, body.permissions, std::nullopt,
                         take_shares(*shared, index_, body.action_id, body.inputs,
                                     disagree || behaviour_ == Behaviour::WrongStoreShare, reference_id())};
    // Filled from `pending.shares` before `pending` is moved into the records below; the other way
    // round it would find them moved away.
    msgs::SetPartySharesRecord record{party_, pending.shares};
    // Names the next node in place of this one, the last wrapping round to the first: with 3
    // nodes, index 2 names index 0.
    if (behaviour_ == Behaviour::SharesUnderOtherName)
      record.party_id = shared->parties[(index_ + 1) % shared->parties.size()];
    // Must be recorded before the answer is awaited: the dealer's particles can arrive while this
    // coroutine is suspended, and `keep_particles` drops those with no pending entry. A second
    // request with the same action id replaces the entry.
    records.pending[body.action_id] = std::move(pending);
    co_await answer(
        peer, to_dealer<"StoreSecret">(body.action_id, dm::StoreSecretDealerMessage::make<"StateMachine">(
                                                           msgs::StoreDealerStateMachineMessage(std::move(record)))));
    co_return;
  }
  if (auto* m = message.get_if<"ScheduleUpdateSecret">()) {
    auto verified = verify_as<UpdateRequest>(std::move(m->message));
    if (!verified) co_return shared->log->warn("node {}: update request not verified", index_);
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::update_secret::errors::UpdateSecretError;
    auto fail = [&](Err e) {
      return answer(peer, to_dealer<"UpdateSecret">(
                              body.action_id, dm::UpdateSecretDealerMessage::from(
                                                  dm::UpdateSecretActionResult::err(body.action_id, std::move(e)))));
    };
    if (body.cluster_id != shared->cluster_id) co_return co_await fail(Err::make<"ComputeScheduling">());
    if (body.inputs.empty()) co_return co_await fail(Err::make<"EmptySecrets">());
    auto item = stored_item(*shared, records, body, Err::make<"ParticleNotFound">());
    if (!item) co_return co_await fail(std::move(item.error()));
    if (!(*item)->permissions.update.contains({user})) co_return co_await fail(Err::make<"Unauthorized">());
    // `item` is not used beyond this await, during which another handler may delete it. The
    // pending entry keeps the store id instead, and `keep_particles` looks the item up again.
    if (auto refused = co_await refuse_unpaid<Err>(*shared, body)) co_return co_await fail(std::move(*refused));
    // The permissions stay empty, as an update leaves those of the stored item alone.
    PendingStore pending{user,
                         {},
                         body.store_id,
                         take_shares(*shared, index_, body.action_id, body.inputs,
                                     disagree || behaviour_ == Behaviour::WrongUpdateShare, reference_id())};
    msgs::SetPartyShares shares{pending.shares};
    records.pending[body.action_id] = std::move(pending);
    co_await answer(
        peer, to_dealer<"UpdateSecret">(body.action_id, dm::UpdateSecretDealerMessage::make<"StateMachine">(
                                                            msgs::UpdateDealerStateMachineMessage(std::move(shares)))));
    co_return;
  }

  // The dealer's particles of a store or an update.
  if (auto* m = message.get_if<"StoreSecret">()) {
    if (auto* sm = m->message.get_if<"StateMachine">()) {
      co_await on_particles(peer, m->action_id, std::move(sm->message), false);
    } else if (auto* result = m->message.get_if<"ActionResult">(); result && !result->message.is_ok()) {
      // Counts failures only; a successful result passes without effect.
      ++shared->store_failures_told;
    }
    co_return;  // the dealer's ActionResults need no answer
  }
  if (auto* m = message.get_if<"UpdateSecret">()) {
    if (auto* sm = m->message.get_if<"StateMachine">()) {
      auto verified = std::move(sm->message).verify();
      if (!verified) co_return shared->log->warn("node {}: update particles not verified", index_);
      // The signer's user id goes along, so that `keep_particles` can compare it with the user who
      // scheduled the update.
      co_await keep_particles(peer, m->action_id, verified->first, std::move(verified->second.set_particles()), true);
    }
    co_return;
  }

  if (auto* m = message.get_if<"ScheduleRetrieveSecret">()) {
    auto verified = std::move(m->message).verify();
    if (!verified) co_return shared->log->warn("node {}: retrieve request not verified", index_);
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::retrieve_secret::errors::RetrieveSecretError;
    auto fail = [&](Err e) {
      return answer(peer, to_dealer<"RetrieveSecret">(
                              body.action_id, dm::RetrieveSecretDealerMessage::from(
                                                  dm::RetrieveSecretActionResult::err(body.action_id, std::move(e)))));
    };
    auto item = stored_item(*shared, records, body, Err::make<"SecretNotStored">());
    if (!item) co_return co_await fail(std::move(item.error()));
    // Checked before the secret's name is looked up, so a user without the permission gets
    // Unauthorized whether or not the name exists.
    if (!(*item)->permissions.retrieve.contains({user})) co_return co_await fail(Err::make<"Unauthorized">());
    auto secret = (*item)->secrets.find(body.secret_id);
    if (secret == (*item)->secrets.end()) co_return co_await fail(Err::make<"SecretNotStored">());
    msgs::SetBlindingFactorsAndParticle answer_message{secret->second.shares, secret->second.particle};
    if (behaviour_ == Behaviour::WrongRetrieveShare) corrupt_first_share(answer_message.shares);
    if (behaviour_ == Behaviour::RetrieveResultUnderOtherId) {
      Uuid other = body.action_id;
      // Inverting a whole byte guarantees a different id, for instance 0x00 becomes 0xff. This
      // result is sent ahead of the shares, under the request's true action id.
      other.data[0] ^= 0xff;
      co_await answer(peer, to_dealer<"RetrieveSecret">(
                                body.action_id, dm::RetrieveSecretDealerMessage::from(
                                                    dm::RetrieveSecretActionResult::ok(body.action_id, other))));
    }
    co_await answer(peer, to_dealer<"RetrieveSecret">(
                              body.action_id, dm::RetrieveSecretDealerMessage::make<"StateMachine">(
                                                  msgs::RetrieveDealerStateMachineMessage(std::move(answer_message)))));
    co_return;
  }
  if (auto* m = message.get_if<"ScheduleDeleteSecrets">()) {
    auto verified = std::move(m->message).verify();
    if (!verified) co_return shared->log->warn("node {}: delete request not verified", index_);
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::delete_secrets::errors::DeleteSecretsError;
    // The lambda runs at once and awaits nothing, so no other handler on the node's strand can
    // come between the lookup, the permission check and the erasure.
    auto result = [&]() -> dm::DeleteSecretsActionResult {
      auto item = stored_item(*shared, records, body, Err::make<"ParticleNotFound">());
      if (!item) return dm::DeleteSecretsActionResult::err(body.action_id, std::move(item.error()));
      if (!(*item)->permissions.delete_.contains({user}))
        return dm::DeleteSecretsActionResult::err(body.action_id, Err::make<"Unauthorized">());
      // Drops the permissions together with all secrets of the item and ends the life of what
      // `item` points to. A repeated delete, or an update whose particles arrive later, then gets
      // ParticleNotFound.
      records.items.erase(body.store_id);
      return dm::DeleteSecretsActionResult::ok(body.action_id);
    }();
    co_await answer(peer, to_dealer<"DeleteSecrets">(body.action_id, dm::DeleteSecretsDealerMessage::from(result)));
    co_return;
  }
  if (auto* m = message.get_if<"ScheduleRetrievePermissions">()) {
    auto verified = std::move(m->message).verify();
    if (!verified) co_return shared->log->warn("node {}: permissions request not verified", index_);
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::retrieve_permissions::errors::RetrievePermissionsError;
    auto fail = [&](Err e) {
      return answer(peer, to_dealer<"RetrievePermissions">(body.action_id, dm::RetrievePermissionsDealerMessage::from(
                                                                               dm::RetrievePermissionsActionResult::err(
                                                                                   body.action_id, std::move(e)))));
    };
    auto item = stored_item(*shared, records, body, Err::make<"SecretNotStored">());
    if (!item) co_return co_await fail(std::move(item.error()));
    const auto& p = (*item)->permissions;
    // The owner may read the permissions even when absent from the retrieve set; other users need
    // to be in it.
    if (p.owner != user && !p.retrieve.contains({user})) co_return co_await fail(Err::make<"Unauthorized">());
    co_await answer(peer, to_dealer<"RetrievePermissions">(
                              body.action_id, dm::RetrievePermissionsDealerMessage::make<"StateMachine">(p)));
    co_return;
  }
  if (auto* m = message.get_if<"ScheduleUpdatePermissions">()) {
    auto verified = std::move(m->message).verify();
    if (!verified) co_return shared->log->warn("node {}: permissions update not verified", index_);
    auto& [user, body] = *verified;
    using Err = cvm_runtime::actions::update_permissions::errors::UpdatePermissionsError;
    // Run in one go like the deletion, without an await between check and change. The record is
    // replaced as a whole, owner included, so later requests are judged by the new owner.
    auto result = [&]() -> dm::UpdatePermissionsActionResult {
      auto item = stored_item(*shared, records, body, Err::make<"ParticleNotFound">());
      if (!item) return dm::UpdatePermissionsActionResult::err(body.action_id, std::move(item.error()));
      // Only the owner changes who may do what.
      if ((*item)->permissions.owner != user)
        return dm::UpdatePermissionsActionResult::err(body.action_id, Err::make<"Unauthorized">());
      (*item)->permissions = body.permissions;
      return dm::UpdatePermissionsActionResult::ok(body.action_id, body.store_id);
    }();
    co_await answer(peer,
                    to_dealer<"UpdatePermissions">(body.action_id, dm::UpdatePermissionsDealerMessage::from(result)));
    co_return;
  }
  // Reached when no branch matched; the sender gets no answer from here, just the log entry.
  shared->log->warn("node {}: {} from {} is not served", index_, message.debug(), peer.to_base58());
}

Task<void> Node::on_particles(
    PeerId peer, Uuid action,
    cvm_runtime::authentication_message::AuthenticationMessage<msgs::StoreComputeStateMachineMessage> signed_particles,
    bool) {
  auto verified = std::move(signed_particles).verify();
  if (!verified) co_return shared->log->warn("node {}: store particles not verified", index_);
  co_await keep_particles(peer, action, verified->first, std::move(verified->second.set_particles()), false);
}

// Completes a store or an update: takes the pending entry, groups its shares by secret, joins each
// secret with its particle and writes the result if none is missing. Particles without a matching
// entry are logged and get no ActionResult.
Task<void> Node::keep_particles(PeerId peer, Uuid action, cvm_runtime::users::UserId user, msgs::SetParticles set,
                                bool update) {
  auto pending = records.pending.find(action);
  // Particles of an operation this node was not scheduled for, or signed by another user.
  if (pending == records.pending.end() || pending->second.user != user)
    co_return shared->log->warn("node {}: particles for an unknown operation", index_);
  // The entry is used up before the particles are looked at, so a second delivery counts as
  // unknown, and after an incomplete one the operation has to be scheduled again.
  PendingStore p = std::move(pending->second);
  records.pending.erase(pending);

  std::map<std::string, StoredSecret> secrets;
  bool complete = true;
  // Turns one entry per leaf into one per secret: leaves 0 and 1 of "a" and leaf 0 of "b" give "a"
  // two shares and "b" one, in the order of the map's keys.
  for (const auto& [reference, shares] : p.shares) {
    auto& secret = secrets[reference.input_name];
    secret.shares.push_back(shares);
  }
  for (auto& [name, secret] : secrets) {
    // Under the reference this node named the secret with.
    auto it = set.particles.particles.find(Reference{name, reference_id(), 0});
    if (it == set.particles.particles.end()) {
      // One missing particle fails the whole operation; `secrets` is still local here, so nothing
      // has been stored in part.
      complete = false;
      break;
    }
    secret.particle = it->second;
  }
  if (update) {
    using Err = cvm_runtime::actions::update_secret::errors::UpdateSecretError;
    // Looked up anew, since the item may have been deleted between the scheduling and the arrival
    // of the particles.
    auto item = records.items.find(*p.store_id);
    dm::UpdateSecretActionResult r = dm::UpdateSecretActionResult::ok(action, *p.store_id);
    if (!complete) {
      r = dm::UpdateSecretActionResult::err(action, Err::make<"ParticleNotFound">());
    } else if (item == records.items.end()) {
      r = dm::UpdateSecretActionResult::err(action, Err::make<"ParticleNotFound">());
    } else {
      // Replaces or adds the named secrets and keeps the rest: an item with "a" and "b", updated
      // with "b" and "c", ends with the old "a" and the new "b" and "c".
      for (auto& [name, secret] : secrets) item->second.secrets[name] = std::move(secret);
    }
    co_await answer(peer, to_dealer<"UpdateSecret">(action, dm::UpdateSecretDealerMessage::from(r)));
    co_return;
  }
  using Err = cvm_runtime::actions::store_secret::errors::StoreSecretError;
  dm::StoreSecretActionResult r = dm::StoreSecretActionResult::ok(action, action);
  if (!complete) {
    r = dm::StoreSecretActionResult::err(action, Err::make<"ParticleNotFound">());
  } else {
    // The action id becomes the store id under which later requests find the item; an item already
    // there is replaced.
    records.items[action] = StoredItem{std::move(p.permissions), std::move(secrets)};
  }
  // Sent after the item is in place, so a client that acts on the success at once finds its
  // secrets on this node.
  co_await answer(peer, to_dealer<"StoreSecret">(action, dm::StoreSecretDealerMessage::from(r)));
}

}  // namespace test_cluster
