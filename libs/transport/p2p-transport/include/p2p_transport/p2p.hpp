// The transport task: the client's one actor on the peer-to-peer network.
//
// It sends the runtime's messages to nodes ("/transport-message/1") and answers each sender once
// the node has acknowledged the message; it puts every message a node sends into the client's
// inbound queue and acknowledges it once the queue has taken it; it looks up values by key
// (a Kademlia provider lookup, then "/discover-message/1" to a provider); it joins the network
// through its bootnodes, listens as its connection mode says and searches for nodes on a timer.
//
// Every request it takes is answered exactly once, on every path: with its answer, an error, or
// "transport stopped" when the task stops first (pending sends and queries, retries waiting on
// their timers, and requests still queued in the mailbox). Retries of a message are bounded (20
// attempts, 200 ms × attempt between sends, 600 ms × lookup between lookups that found nothing) and
// timed by the injectable clock.
//
// Threads: the framework owns the task value (spawn it with actask::rt::try_spawn and `make`);
// its hooks and handlers run on the swarm's strand, one at a time. Outside code reaches it only
// through its `TaskSender`. A node's message goes into the inbound queue where its stream is served,
// and is acknowledged there, without a trip through the task; when the queue is full it waits, with
// every later one, for a delivery task of its own, so a full queue holds up only the
// acknowledgements of the messages waiting for it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/rt.hpp"
#include "actask/task_runner.hpp"
#include "actask/task_sender.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "p2p/peer_id.hpp"
#include "p2p_transport/behaviour.hpp"
#include "p2p_transport/discovery.hpp"
#include "p2p_transport/params.hpp"

namespace p2p_transport {

using SendTransportMessage = cvm_runtime::services::transport::provider::SendTransportMessage;
using ReceiveTransportMessage = cvm_runtime::services::transport::provider::ReceiveTransportMessage;
using SendResponse = SendTransportMessage::Response;

}  // namespace p2p_transport

namespace p2p_transport {

// Settings that are not parameters of the client: the clock of retries and ticks, and limits.
struct TransportTuning {
  std::shared_ptr<actask::Clock> clock = actask::system_clock();
  std::chrono::milliseconds discovery_interval{2000};
  std::chrono::milliseconds send_retry_step{200};
  std::chrono::milliseconds query_retry_step{600};
  std::chrono::milliseconds request_timeout{10'000};
  // The request-response keep-alive: a connection closes once it has carried no stream for this long
  // after its set-up or its last request or answer, unless a relay reservation holds it.
  std::chrono::milliseconds connection_keep_alive{10'000};
  // Messages waiting for room in the inbound queue; past it a node's message is not acknowledged
  // (the node sends it again) and a message to ourselves is refused.
  std::size_t delivery_capacity = 1024;
  // Requests to one peer awaiting its acknowledgement at once, at most (0: no bound). A later send
  // to that peer waits here, in order, until one of them is answered, and only then starts its
  // request and its request time-out: a peer that acknowledges a few thousand messages slowly
  // (a loaded machine) is not taken for one that does not answer, and the time-outs of the queue's
  // tail do not send it the same messages again.
  std::size_t requests_in_flight_per_peer = 128;
  // Where the connections run (p2p::SwarmConfig::connection_executors): unset, beside the swarm on
  // the transport's executor, as in the client, whose tasks share one worker; a node on several
  // workers spreads its connections over them so that sends to different peers run in parallel.
  std::function<boost::asio::any_io_executor()> connection_executors;
};

// The transport loop's own error: its loop can only fail for want of a swarm to drive.
struct SwarmNotInitialized {
  std::string display() const { return "swarm not initialized"; }
};

class P2PTransport {
 public:
  using Error = actask::GeneralError;
  using runner = actask::task_runner::Own<SwarmNotInitialized>;
  using Params = BasicP2PTransportParams<actask::TaskSender<P2PTransport>>;
  using SendReply = actask::Reply<SendResponse>;
  using QueryReply = actask::Reply<discovery::msg::Query::Response>;
  static constexpr std::string_view full_type_name = "p2p_transport::p2p::P2PTransport";
  template <class M>
  using Outcome = boost::asio::awaitable<
      std::expected<actask::task_sender::RetryOutcome<M, actask::task_sender::Response<M>>, Error>>;

  // Builds the transport from its parameters; the swarm runs on a strand of `ex`. Listens and
  // dials nothing: `start` does.
  static std::expected<P2PTransport, Error> make(Params params, const boost::asio::any_io_executor& ex,
                                                 TransportTuning tuning = {});
  P2PTransport(P2PTransport&&) noexcept;
  P2PTransport& operator=(P2PTransport&&) noexcept;
  ~P2PTransport();

  // "P2PTransport<listen: ...>", "P2PTransport<not listening, relay client>" or "... dialer client>"
  std::string fmt() const;
  const p2p::PeerId& peer_id() const;

  // Hooks.
  boost::asio::awaitable<std::expected<void, Error>> start();
  boost::asio::awaitable<std::optional<actask::TaskRunnerError<Error, SwarmNotInitialized>>> run(
      actask::task_runner::Mailbox<P2PTransport>& mailbox, actask::task_runner::StopChannel& stop,
      const std::string& name);
  boost::asio::awaitable<std::expected<void, Error>> stop();

  // Handlers.
  Outcome<SendTransportMessage> handle_with_response_and_retry(SendTransportMessage msg, std::uint64_t retries,
                                                               SendReply reply);
  actask::task::HandleResult<P2PTransport> on_retries_exhausted(SendTransportMessage msg, SendReply reply);
  Outcome<discovery::msg::Query> handle_with_response_and_retry(discovery::msg::Query msg, std::uint64_t retries,
                                                                QueryReply reply);
  actask::task::HandleResult<P2PTransport> on_retries_exhausted(discovery::msg::Query msg, QueryReply reply);
  actask::task::HandleResult<P2PTransport> handle(discovery::msg::FindProviders msg,
                                                  actask::Reply<discovery::msg::FindProviders::Response> reply);
  actask::task::HandleResult<P2PTransport> handle(discovery::msg::AskProvider msg,
                                                  actask::Reply<discovery::msg::AskProvider::Response> reply);
  actask::task::HandleResult<P2PTransport> handle(discovery::msg::ScheduleNodeDiscovery msg);
  actask::task::HandleResult<P2PTransport> handle(discovery::NodeDiscoveryEvent ev);
  actask::task::HandleResult<P2PTransport> handle(behaviour::NetworkEvent ev);

  actask::TaskSender<P2PTransport>& task_sender();

  // Closes the network from outside the task, for an owner whose wait for the task's end has given
  // up (its run is stuck or slow): starts `p2p::Swarm::stop` on the swarm's strand, which closes the
  // listeners and connections and wakes every exchange, stream opening and write that waits on one
  // with its error, so that a runtime destroyed next finds nothing of them waiting. Any thread may
  // call the function, more than once and while the run's own stop is running; it does not wait,
  // holds no part of the transport and does nothing once the swarm is gone. Take it before the
  // task is spawned (the task owns the transport).
  std::function<void()> forced_stop() const;

  struct State;

 private:
  explicit P2PTransport(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace p2p_transport

// The envelopes of the messages other components post to the task, and its supervision (the life
// `actask::rt::spawn` starts), are instantiated once, in the library.
extern template class actask::task_sender::RetryRequestEnvelope<p2p_transport::P2PTransport,
                                                                p2p_transport::SendTransportMessage>;
extern template class actask::task_sender::RetryRequestEnvelope<p2p_transport::P2PTransport,
                                                                p2p_transport::discovery::msg::Query>;
extern template class actask::task_sender::RequestEnvelope<p2p_transport::P2PTransport,
                                                           p2p_transport::discovery::msg::FindProviders>;
extern template class actask::task_sender::RequestEnvelope<p2p_transport::P2PTransport,
                                                           p2p_transport::discovery::msg::AskProvider>;
extern template class actask::task_sender::Envelope<p2p_transport::P2PTransport,
                                                    p2p_transport::discovery::msg::ScheduleNodeDiscovery>;
extern template void actask::rt::spawn_task_future<p2p_transport::P2PTransport>(
    ::runtime::Runtime&, p2p_transport::P2PTransport, actask::task::TaskReceivers<p2p_transport::P2PTransport>);
