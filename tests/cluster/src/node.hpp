// One simulated node: its swarm with Identify, Kademlia, the discover protocol and the transport
// protocol, and the node's own records (stored secrets, programs, shares of blinding factors).
// Everything of a node runs on its swarm's strand.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "basic_types/party.hpp"
#include "compiler_backend/models/mir/program.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "p2p/identify.hpp"
#include "p2p/kad/kademlia.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "payment.hpp"
#include "records.hpp"
#include "runtime/log.hpp"
#include "test_cluster/cluster.hpp"

namespace test_cluster {

namespace msgs = cvm_runtime::messages;
using basic_types::PartyId;
using p2p::PeerId;
using p2p::Task;

// The dealer-manager message of operation Op about the action, as a node sends it to the client.
template <cvm_runtime::managers::dealer::messages::Name Op, class Message>
msgs::TransportMessage to_dealer(const Uuid& action, Message m) {
  return msgs::TransportMessage::from_dealer(
      cvm_runtime::managers::dealer::messages::DealerManagerMessage::make<Op>(action, std::move(m)));
}

struct SharedState;
struct ComputeOutcome;

class Node {
 public:
  Node(const boost::asio::any_io_executor& ex, std::size_t index, Behaviour behaviour,
       std::shared_ptr<SharedState> shared);
  ~Node();

  // Binds the listener; fails when the address is taken.
  p2p::Result<p2p::Multiaddr> listen(std::uint16_t port);
  // Kademlia entries for the other nodes, then provides the descriptor key. On the strand.
  Task<void> join(std::vector<std::pair<PeerId, p2p::Multiaddr>> others, std::string key);
  // Closes the swarm and cuts the late answers' delays short; what the node's handlers were doing
  // ends on its own (every wait they make is bounded), so the node is kept until `idle()`.
  void close();
  bool idle() const { return in_flight_->load() == 0; }

  const PeerId& peer_id() const { return peer_; }
  const PartyId& party() const { return party_; }
  Behaviour behaviour() const { return behaviour_; }
  std::size_t index() const { return index_; }
  // The reference id this node names secrets under: 0, or its own (OwnReferenceIds).
  std::uint64_t reference_id() const;
  const p2p::identity::Keypair& key() const { return key_; }
  const p2p::Multiaddr& address() const { return address_; }
  boost::asio::any_io_executor executor() const { return swarm_.executor(); }

  // Sends one transport message to `to` as a request of its own and waits for the acknowledgement;
  // the outcome is logged.
  Task<bool> send(PeerId to, msgs::TransportMessage message);
  // As `send`, after the delay of the node's behaviour (AnswerLate), or never (NeverAnswer).
  Task<void> answer(PeerId to, msgs::TransportMessage message);

 private:
  Task<p2p::Result<p2p::request_response::Bytes>> on_transport(const PeerId& peer, p2p::request_response::Bytes b);
  // Counts a handler from its spawning to the end of its frame, run or not.
  class InFlight {
   public:
    explicit InFlight(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) { ++*count_; }
    InFlight(InFlight&& other) noexcept = default;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
      if (count_) --*count_;
    }

   private:
    std::shared_ptr<std::atomic<std::size_t>> count_;
  };
  Task<void> handle(PeerId peer, p2p::request_response::Bytes bytes, InFlight counted);
  Task<void> pump_events();
  Task<void> send_oversized(PeerId to);
  Task<void> flood_unsolicited(PeerId to, InFlight counted);

 public:
  // The handlers of the messages a client sends; each in its own file.
  Task<void> on_quote(PeerId peer, cvm_runtime::Uuid action_id,
                      cvm_runtime::managers::coordination::messages::QuoteRequest request);
  Task<void> on_compute_manager(PeerId peer, msgs::ComputeManagerMessage message);
  // Store-program messages; false for any other message.
  Task<bool> on_program_message(PeerId peer, msgs::ComputeManagerMessage& message);
  Task<void> on_compute(PeerId peer, msgs::ComputeManagerMessage& message);
  Task<void> on_compute_particles(PeerId peer, Uuid action,
                                  cvm_runtime::authentication_message::AuthenticationMessage<msgs::SetParticles> m);
  // Evaluates the computation (once for the cluster) and sends this node's output shares and outcome.
  Task<void> finish_compute(PeerId peer, ComputeRequest body, const msgs::SetParticles* particles);
  Task<void> misbehave_on_compute(PeerId dealer, const ComputeRequest& body);
  // Each outsider announces computations to `client` in its own name (`Behaviour::AnnouncementFlood`).
  Task<void> flood_announcements(PeerId client);
  Task<void> on_particles(
      PeerId peer, Uuid action,
      cvm_runtime::authentication_message::AuthenticationMessage<msgs::StoreComputeStateMachineMessage> particles,
      bool update);
  Task<void> keep_particles(PeerId peer, Uuid action, cvm_runtime::users::UserId user, msgs::SetParticles set,
                            bool update);

  std::shared_ptr<SharedState> shared;
  Records records;
  std::map<std::string, compiler_backend::models::mir::ProgramMIR> programs;
  bool has_program(const std::string& id) const { return programs.contains(id); }

 private:
  std::size_t index_;
  Behaviour behaviour_;
  p2p::identity::Keypair key_;
  PeerId peer_;
  PartyId party_;
  p2p::Swarm swarm_;
  std::unique_ptr<p2p::identify::Identify> identify_;
  std::unique_ptr<p2p::kad::Kademlia> kad_;
  std::unique_ptr<p2p::request_response::RequestResponse> transport_;
  std::unique_ptr<p2p::request_response::RequestResponse> discover_;
  p2p::Multiaddr address_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<std::size_t>> in_flight_ = std::make_shared<std::atomic<std::size_t>>(0);
  // The delays of late answers under way; on the node's strand.
  std::set<boost::asio::steady_timer*> late_timers_;
};

// What every node of the cluster knows: fixed once the cluster has started.
struct SharedState {
  ClusterConfig config;
  Uuid cluster_id{};
  std::string descriptor_key;
  std::vector<std::uint8_t> descriptor;
  std::vector<std::uint8_t> forged_descriptor;  // what the descriptor forgers answer
  std::vector<PartyId> parties;                 // in node order
  PartyId leader;
  // Every paid request's proof goes through this before the node does any work for it.
  std::shared_ptr<const PaymentCheck> payments;
  std::shared_ptr<spdlog::logger> log = runtime::log::get("test_cluster");
  // The nodes, in node order, for the simulated computation that pools their records (all nodes
  // run on the cluster's one worker thread).
  std::vector<Node*> nodes;
  // Peers that run like nodes but are no party of the cluster (`ClusterConfig::outsiders`).
  std::vector<Node*> outsiders;
  // Per computation, what each node sends to each result party (or the failure text): evaluated
  // once, at the first node that asks, so that every node sends shares of the same polynomials.
  std::map<Uuid, std::shared_ptr<const ComputeOutcome>> computations;
  std::mutex computations_mutex;
  // The failed results of stores that the nodes received from the dealer.
  std::atomic<std::size_t> store_failures_told{0};
  // The signed programs that the nodes received, in all.
  std::atomic<std::size_t> program_uploads{0};
  // Per computation dealt by node 0 (`Cluster::deal_computation`), the results reported to it.
  std::map<Uuid, std::vector<std::pair<PartyId, cvm_runtime::managers::dealer::messages::ComputeActionResult>>> dealt;
  std::mutex dealt_mutex;
  void record_dealt_result(const PartyId& from, cvm_runtime::managers::dealer::messages::ComputeActionResult result);

  // The shares of node `index` of the `count` blinding factors drawn for `action` (drawn once, at
  // the first node that asks).
  std::vector<math::EncodedRingTuple> blinding_factor_shares(const Uuid& action, std::size_t index, std::size_t count);

 private:
  std::mutex mutex_;
  std::map<Uuid, std::vector<std::vector<math::EncodedRingTuple>>> drawn_;
};

PartyId party_of(const PeerId& peer);

// Node 0 deals a computation to `client` (see `Cluster::deal_computation`); on the cluster's worker.
Task<std::expected<Uuid, std::string>> deal_computation(std::shared_ptr<SharedState> shared, PeerId client,
                                                        std::map<std::string, std::uint64_t> outputs,
                                                        std::chrono::milliseconds compute_time,
                                                        std::chrono::milliseconds limit);

// Node `index`'s shares of fresh blinding factors for the secrets of a store, an update or a
// computation (drawn once per action for all nodes), under `reference_id`; a node that disagrees
// hands out shares of other polynomials.
std::map<Reference, variables::EncodedBlindingFactorShares> take_shares(
    SharedState& shared, std::size_t index, const Uuid& action,
    const std::vector<variables::blinding_factors::Input>& inputs, bool disagree, std::uint64_t reference_id = 0);

// Flips one bit of the first share of `shares` (a wrong share that still decodes).
void corrupt_first_share(std::vector<variables::EncodedBlindingFactorShares>& shares);

}  // namespace test_cluster
