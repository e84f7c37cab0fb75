// Computations announced to a client by someone other than the client: an outsider's flood in its
// own name (`Behaviour::AnnouncementFlood`), and a computation dealt by node 0 the way a dealer that
// reads the protocol to the letter deals it (`Cluster::deal_computation`): the announcement's degree
// field is the constant 1, and the dealer is done once every result party has reported success,
// the report of its result side's start included.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>

#include "node.hpp"
#include "sharing.hpp"
#include "user_keypair/user_keypair.hpp"

namespace test_cluster {

namespace asio = boost::asio;
namespace dm = cvm_runtime::managers::dealer::messages;
namespace rm = cvm_runtime::managers::result::messages;
using Announcement = cvm_runtime::authentication_message::AuthenticationMessage<rm::ScheduleComputeResult>;

namespace {

std::optional<Announcement> signed_by(const char* seed, const rm::ScheduleComputeResult& announcement) {
  const auto key = user_keypair::UserKeypair::from_seed(seed);
  auto signed_announcement = Announcement::sign(key ? std::optional(*key) : std::nullopt, announcement);
  if (!signed_announcement) return std::nullopt;
  return std::move(*signed_announcement);
}

msgs::TransportMessage announcing(Announcement announcement) {
  return msgs::TransportMessage::from_result(
      rm::ResultManagerMessage::make<"ScheduleComputeResult">(std::move(announcement)));
}

// Sends from `node`'s own swarm.
Task<bool> send_from(Node& node, PeerId to, msgs::TransportMessage message) {
  co_return co_await asio::co_spawn(node.executor(), node.send(std::move(to), std::move(message)), asio::use_awaitable);
}

// As `send_from`, tried again every 100 ms for up to 10 s: a client that has just started may
// still be connecting to the nodes (it dials them; they cannot dial it).
Task<bool> send_when_connected(Node& node, PeerId to, const msgs::TransportMessage& message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    if (co_await send_from(node, to, message)) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Every node's shares of `outputs` (secret integers), on one random polynomial of the cluster's
// degree per output (abscissa = rank of the party identifier + 1); U64 safe prime only.
std::vector<variables::PartyEncodedOutputs> output_shares(const SharedState& shared,
                                                          const std::map<std::string, std::uint64_t>& outputs) {
  using M = math::U64SafePrime;
  using Number = math::ModularNumber<M>;
  std::vector<PartyId> sorted = shared.parties;
  std::sort(sorted.begin(), sorted.end());
  std::vector<variables::PartyEncodedOutputs> out(shared.parties.size());
  for (const auto& [name, value] : outputs) {
    std::vector<Number> poly(shared.config.polynomial_degree + 1, Number::zero());
    poly[0] = Number::from_u64(value);
    for (std::size_t k = 1; k < poly.size(); ++k) poly[k] = random_element<M>();
    for (std::size_t j = 0; j < shared.parties.size(); ++j) {
      const auto x = Number::from_u64(
          static_cast<std::uint64_t>(std::find(sorted.begin(), sorted.end(), shared.parties[j]) - sorted.begin() + 1));
      auto y = Number::zero();
      for (std::size_t k = poly.size(); k-- > 0;) y = y.mul(x).add(poly[k]);
      auto share = basic_types::EncodedOutputValue::from_underlying_values(
          {y.encode()}, basic_types::QuonType::shamir_share_integer());
      if (share) out[j].outputs.insert_or_assign(name, std::move(*share));
    }
    for (auto& c : poly) c = Number::zero();
  }
  return out;
}

// The nodes' part of a dealt computation: `compute_time` later, every node sends its shares of the
// outputs to the result party, then its success.
Task<void> compute_dealt(std::shared_ptr<SharedState> shared, Uuid id, PeerId client,
                         std::map<std::string, std::uint64_t> outputs, std::chrono::milliseconds compute_time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, compute_time);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (shared->nodes.empty()) co_return;  // the cluster stopped meanwhile
  auto shares = output_shares(*shared, outputs);
  const auto done = dm::ComputeActionResult::ok(id, id);
  for (std::size_t j = 0; j < shared->nodes.size() && j < shares.size(); ++j) {
    Node& node = *shared->nodes[j];
    // Named, not temporaries: they live in the frame across the sends' suspensions.
    const auto outputs_message = msgs::TransportMessage::from_result(rm::ResultManagerMessage::make<"Compute">(
        id, rm::ComputeResultMessage::make<"StateMachine">(
                msgs::ComputeResultStateMachineMessage(rm::SetPartyOutputs{std::move(shares[j])}))));
    const auto done_message = msgs::TransportMessage::from_result(
        rm::ResultManagerMessage::make<"Compute">(id, rm::ComputeResultMessage::from(done)));
    co_await send_when_connected(node, client, outputs_message);
    co_await send_when_connected(node, client, done_message);
  }
}

}  // namespace

Task<void> Node::flood_announcements(PeerId client) {
  const PartyId target = party_of(client);
  for (Node* outsider : shared->outsiders) {
    std::size_t sent = 0;
    for (std::size_t i = 0; i < shared->config.flood_announcements; ++i) {
      auto announcement = signed_by(
          "an outsider's user key",
          rm::ScheduleComputeResult::new_(boost::uuids::random_generator()(), outsider->party(), shared->parties,
                                          {target}, shared->config.polynomial_degree, shared->config.prime));
      if (announcement && co_await send_from(*outsider, client, announcing(std::move(*announcement)))) ++sent;
    }
    shared->log->info("node {}: outsider {} announced {} computations", index_, outsider->index(), sent);
  }
}

void SharedState::record_dealt_result(const PartyId& from, dm::ComputeActionResult result) {
  std::lock_guard lock(dealt_mutex);
  auto it = dealt.find(result.action_id);
  if (it != dealt.end()) it->second.emplace_back(from, std::move(result));
}

Task<std::expected<Uuid, std::string>> deal_computation(std::shared_ptr<SharedState> shared, PeerId client,
                                                        std::map<std::string, std::uint64_t> outputs,
                                                        std::chrono::milliseconds compute_time,
                                                        std::chrono::milliseconds limit) {
  if (shared->nodes.empty()) co_return std::unexpected(std::string("the cluster has no nodes"));
  if (shared->config.prime != math::EncodedModulo::U64SafePrime)
    co_return std::unexpected(std::string("dealt computations are simulated over the U64 safe prime only"));
  Node& dealer = *shared->nodes.front();
  const Uuid id = boost::uuids::random_generator()();
  const PartyId result_party = party_of(client);
  {
    std::lock_guard lock(shared->dealt_mutex);
    shared->dealt[id];
  }
  constexpr std::uint64_t kAnnouncedDegree = 1;
  auto announcement = signed_by("a dealer's user key",
                                rm::ScheduleComputeResult::new_(id, dealer.party(), shared->parties, {result_party},
                                                                kAnnouncedDegree, shared->config.prime));
  if (!announcement) co_return std::unexpected(std::string("the announcement was not signed"));
  const auto announcement_message = announcing(std::move(*announcement));
  if (!co_await send_when_connected(dealer, client, announcement_message))
    co_return std::unexpected(std::string("the announcement was not acknowledged"));
  asio::co_spawn(co_await asio::this_coro::executor,
                 compute_dealt(shared, id, client, std::move(outputs), compute_time), asio::detached);

  // Done when every result party (here one) has reported success; failed at the first failure.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(shared->dealt_mutex);
      for (const auto& [party, result] : shared->dealt[id]) {
        if (!(party == result_party)) continue;
        if (const auto* error = result.error()) co_return std::unexpected(error->display());
        co_return id;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return std::unexpected(std::string("timed out"));
    poll.expires_after(std::chrono::milliseconds(10));
    co_await poll.async_wait(asio::use_awaitable);
  }
}

}  // namespace test_cluster
