// Request-response over one fresh stream per exchange.
//
// Each message is one frame: an unsigned varint length (shortest form, at most 10 bytes) and the
// body. The requester opens a stream, proposes the protocol without waiting for the answer (the
// proposal and the request frame leave together), closes its sending side, then reads the answer to
// the proposal and one response frame; the responder reads the request, asks its handler, writes the response frame and
// closes. Reads refuse a length above the protocol's limit from the prefix alone, before any body byte, and refuse an
// empty message (a stream closed before any byte counts as one) with EndOfFile. Writers check no limit. Every exchange,
// on either side, is bounded by `request_timeout` (10 s by default): past it the stream is reset and the exchange fails
// with Timeout. Each exchange keeps its connection open for `keep_alive` after it (Swarm::keep_alive_until).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/shared_bytes.hpp"
#include "p2p/swarm.hpp"

namespace p2p::detail {
class TimeoutList;
}

namespace p2p::request_response {

using Bytes = std::vector<std::uint8_t>;

struct Config {
  std::string protocol;
  std::uint64_t max_request_size;
  std::uint64_t max_response_size;
  std::chrono::milliseconds request_timeout{10'000};
  // How long the protocol keeps a connection after its set-up and after each exchange on it (either
  // side, whatever the outcome), for a swarm that closes idle connections.
  std::chrono::milliseconds keep_alive{10'000};
  // Whether the handler is asked on the strand of the connection its request came on, where the
  // stream is served, instead of on the swarm's: for a handler that is safe on any thread. It saves
  // two hand-offs per request.
  bool handler_on_connection = false;
  // Told of an inbound request that could not be read (empty, over the limit, or the stream failed),
  // on the strand of its connection, before the stream is reset. Optional.
  std::function<void(const PeerId& peer, const Error& failure)> on_unread_request = {};
};

// The two protocols of the network with their read limits.
inline Config transport_message_config() { return {"/transport-message/1", 1'000'000'000, 1'000'000'000}; }
inline Config discover_message_config() { return {"/discover-message/1", 1'000'000, 500'000'000}; }

// Reads one frame with at most `limit` body bytes. An empty frame or a stream closed before any byte
// yields an empty body; the caller decides (RequestResponse refuses it).
Task<Result<Bytes>> read_frame(ByteStream& s, std::uint64_t limit);
// The same, the body handed on in the buffer it was read into: a large one (64 KiB and more) in a
// buffer lent by the process's pool of read buffers, which takes it back, wiped, once the last
// holder of the bytes lets them go. Whoever holds a large body holds that buffer.
Task<Result<core::SharedBytes>> read_shared_frame(ByteStream& s, std::uint64_t limit);
// Writes the prefix and body, then closes the sending side.
Task<Result<void>> write_frame(ByteStream& s, std::span<const std::uint8_t> body);

// Answers one request of `peer`; an error resets the stream without a response. Runs on the swarm's
// strand (the stream itself is read and written on its connection's strand), or on the connection's
// with `Config::handler_on_connection`.
using Handler = std::function<Task<Result<Bytes>>(const PeerId& peer, Bytes request)>;
// A handler handed the request in the buffer it was read into (read_shared_frame), never copied.
using SharedHandler = std::function<Task<Result<Bytes>>(const PeerId& peer, core::SharedBytes request)>;
struct SharedRequests {};
inline constexpr SharedRequests shared_requests{};

class RequestResponse {
 public:
  // Registers the inbound side on the swarm under `config.protocol` (when a handler is given).
  RequestResponse(Swarm& swarm, Config config, Handler handler = {});
  // The same with a handler of shared requests.
  RequestResponse(Swarm& swarm, Config config, SharedHandler handler, SharedRequests);

  const Config& config() const { return config_; }
  // Sends one request to a connected peer and waits for its response. Any thread; the swarm must
  // outlive the call. The exchange runs on the strand of the connection to the peer and completes
  // on the caller's executor; from a coroutine on that strand (Swarm::connection_executor) it runs
  // inside that coroutine (and is cancelled with it). The task holds what it needs of this object: it
  // may be started after this object is gone.
  Task<Result<Bytes>> send_request(const PeerId& peer, Bytes request) const;
  // The same with bytes shared with their sender: the request is read from the sender's buffer as
  // it is framed, never copied whole.
  Task<Result<Bytes>> send_request(const PeerId& peer, core::SharedBytes request) const;

 private:
  // What every outbound exchange reads, made once and shared by them (request_response.cpp).
  struct Outbound;
  static Task<Result<Bytes>> send_via(Swarm& swarm, std::shared_ptr<const Outbound> out, PeerId peer,
                                      core::SharedBytes request);
  static Task<Result<Bytes>> exchange(Swarm& swarm, std::shared_ptr<const Outbound> out, PeerId peer,
                                      core::SharedBytes request);
  Swarm& swarm_;
  Config config_;
  // The time limits of this protocol's exchanges and answers (of every connection).
  std::shared_ptr<p2p::detail::TimeoutList> timeouts_;
  std::shared_ptr<const Outbound> outbound_;
};

}  // namespace p2p::request_response
