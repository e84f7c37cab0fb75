#include "p2p/request_response.hpp"

#include <algorithm>

#include "guarded.hpp"
#include "p2p/multistream.hpp"
#include "p2p/timeout_list.hpp"
#include "read_buffer.hpp"
#include "runtime/deadline.hpp"

namespace p2p::request_response {
namespace {

// Messages below this size are copied behind their prefix and written in one write.
constexpr std::size_t kOneWrite = 4096;
// Bodies of at least this size are read into the pool's buffers (read_buffer.hpp); smaller ones
// into a vector of their own.
constexpr std::size_t kLentBody = 64 * 1024;

std::unexpected<Error> truncated(std::size_t filled, std::size_t size) {
  return fail(ErrorKind::EndOfFile,
              "stream ended after " + std::to_string(filled) + " of " + std::to_string(size) + " bytes");
}

Task<Result<core::SharedBytes>> read_message(ByteStream& s, std::uint64_t limit, const char* empty_text) {
  auto body = co_await read_shared_frame(s, limit);
  if (body && body->empty()) co_return fail(ErrorKind::EndOfFile, empty_text);
  co_return body;
}

// Writes the protocol's proposal, the request and the end of the request, then reads the answer to
// the proposal; a refusal fails with Unsupported as a refused negotiation does.
Task<Result<void>> send_proposed(yamux::Stream& s, const std::string& protocol, std::span<const std::uint8_t> request) {
  Bytes head;
  head.reserve(64 + protocol.size() + request.size());
  multistream::propose(head, protocol);
  varint::append(head, request.size());
  head.insert(head.end(), request.begin(), request.end());
  auto sent = co_await s.write(head);
  if (sent) sent = co_await s.close_write();
  // A listener that refuses the protocol answers "na" and may reset the stream at once: the refusal,
  // when it came, is the error to report.
  auto agreed = co_await multistream::read_answer(s, protocol);
  if (!sent) {
    const bool refused = !agreed && agreed.error().kind() == ErrorKind::Unsupported;
    co_return std::unexpected(refused ? agreed.error() : sent.error());
  }
  co_return agreed;
}

// Keeps the stream's connection for the protocol's keep-alive from when it is made and again from
// when it goes, at the end of the exchange whatever its outcome.
class KeepConnection {
 public:
  KeepConnection(StreamPtr stream, std::chrono::milliseconds hold) : stream_(std::move(stream)), hold_(hold) { keep(); }
  ~KeepConnection() { keep(); }
  KeepConnection(const KeepConnection&) = delete;
  KeepConnection& operator=(const KeepConnection&) = delete;

 private:
  void keep() { stream_->keep_connection_alive_until(std::chrono::steady_clock::now() + hold_); }
  StreamPtr stream_;
  std::chrono::milliseconds hold_;
};

// Asks the handler, on the strand its configuration names.
Task<Result<Bytes>> ask(SharedHandler handler, PeerId peer, core::SharedBytes request) {
  auto r = co_await handler(peer, std::move(request));
  co_return r;
}

}  // namespace

Task<Result<core::SharedBytes>> read_shared_frame(ByteStream& s, std::uint64_t limit) {
  bool eof = false;
  auto len = co_await read_varint(s, &eof);
  if (!len) co_return std::unexpected(len.error());
  if (eof || *len == 0) co_return core::SharedBytes{};
  if (*len > limit)
    co_return fail(ErrorKind::InvalidData, "Received data size (" + std::to_string(*len) + " bytes) exceeds maximum (" +
                                               std::to_string(limit) + " bytes)");
  const std::size_t size = static_cast<std::size_t>(*len);
  // The body grows with what arrived: beyond the room it was given, it never takes more than twice
  // the bytes received (4 KiB at first), so an announced length alone takes no memory.
  auto next_room = [size](std::size_t filled) { return std::min(size, std::max<std::size_t>(2 * filled, 4096)); };
  if (size < kLentBody) {
    Bytes body;
    std::size_t filled = 0;
    while (filled < size) {
      if (filled == body.size()) body.resize(next_room(filled));
      auto n = co_await s.read_some(std::span(body.data() + filled, body.size() - filled));
      if (!n) co_return std::unexpected(n.error());
      if (*n == 0) co_return truncated(filled, size);
      filled += *n;
    }
    co_return core::SharedBytes(std::move(body));
  }
  // A large body is read into a buffer of the pool, and handed on in it.
  detail::ReadBuffer buffer = detail::ReadBuffer::take(size);
  std::size_t filled = 0;
  while (filled < size) {
    if (filled == buffer.capacity()) buffer.grow(next_room(filled), filled);
    const std::size_t room = std::min(buffer.capacity(), size) - filled;
    auto n = co_await s.read_some(std::span(buffer.data() + filled, room));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return truncated(filled, size);
    filled += *n;
    buffer.note_used(filled);
  }
  co_return detail::ReadBuffer::lend(std::move(buffer), size);
}

Task<Result<Bytes>> read_frame(ByteStream& s, std::uint64_t limit) {
  auto body = co_await read_shared_frame(s, limit);
  if (!body) co_return std::unexpected(body.error());
  co_return std::move(*body).take();
}

Task<Result<void>> write_frame(ByteStream& s, std::span<const std::uint8_t> body) {
  Bytes prefix;
  varint::append(prefix, body.size());
  if (body.size() < kOneWrite) {
    prefix.insert(prefix.end(), body.begin(), body.end());
    if (auto r = co_await s.write(prefix); !r) co_return r;
  } else {
    if (auto r = co_await s.write(prefix); !r) co_return r;
    if (auto r = co_await s.write(body); !r) co_return r;
  }
  co_return co_await s.close_write();
}

namespace {

// `write_frame` for a body shared with its sender: the stream sends it from the sender's buffer.
Task<Result<void>> write_shared_frame(yamux::Stream& s, core::SharedBytes body) {
  Bytes prefix;
  varint::append(prefix, body.size());
  if (auto r = co_await s.write(prefix); !r) co_return r;
  if (auto r = co_await s.write_shared(std::move(body)); !r) co_return r;
  co_return co_await s.close_write();
}

// What the inbound side of a protocol needs for every stream, made once: the swarm copies its
// handler for each stream it serves, and a copy of this is one shared pointer.
struct Inbound {
  Config cfg;
  SharedHandler handler;
  std::shared_ptr<detail::TimeoutList> timeouts;
  asio::any_io_executor home;
};

}  // namespace

struct RequestResponse::Outbound {
  Config cfg;
  std::shared_ptr<detail::TimeoutList> timeouts;
  std::string what;  // what an exchange is, for the log of an exception that escapes it
};

RequestResponse::RequestResponse(Swarm& swarm, Config config, Handler handler)
    : RequestResponse(
          swarm, std::move(config),
          handler ? SharedHandler([handler = std::move(handler)](const PeerId& peer, core::SharedBytes request) {
            return handler(peer, std::move(request).take());
          })
                  : SharedHandler{},
          shared_requests) {}

RequestResponse::RequestResponse(Swarm& swarm, Config config, SharedHandler handler, SharedRequests)
    : swarm_(swarm),
      config_(std::move(config)),
      timeouts_(std::make_shared<detail::TimeoutList>(swarm_.executor())),
      outbound_(std::make_shared<const Outbound>(Outbound{config_, timeouts_, "request on " + config_.protocol})) {
  swarm_.keep_new_connections_for(config_.keep_alive);
  if (!handler) return;
  auto inbound = std::make_shared<const Inbound>(Inbound{config_, std::move(handler), timeouts_, swarm_.executor()});
  swarm_.handle(
      config_.protocol,
      [inbound = std::move(inbound)](StreamPtr stream, PeerId peer) -> Task<void> {
        const auto& [cfg, handler, timeouts, home] = *inbound;
        const KeepConnection kept(stream, cfg.keep_alive);
        std::weak_ptr<yamux::Stream> weak = stream;
        const detail::TimeoutList::Limit deadline(timeouts, cfg.request_timeout, [weak] {
          if (auto s = weak.lock()) s->reset();
        });
        auto request = co_await read_message(*stream, cfg.max_request_size, "Received empty request");
        if (!request) {
          if (cfg.on_unread_request) cfg.on_unread_request(peer, request.error());
          stream->reset();
          co_return;
        }
        // The stream is served on its connection's strand; the handler is asked on the swarm's,
        // unless it may be asked here.
        std::string what = "answering a request on " + cfg.protocol;
        auto where = home;
        if (cfg.handler_on_connection) where = co_await boost::asio::this_coro::executor;
        auto response = co_await detail::run_on(where, ask(handler, peer, std::move(*request)), std::move(what), true);
        if (!response || deadline.expired()) {
          stream->reset();
          co_return;
        }
        if (auto w = co_await write_frame(*stream, *response); !w) stream->reset();
      },
      true, HandlerStrand::Connection);
}

Task<Result<Bytes>> RequestResponse::send_request(const PeerId& peer, Bytes request) const {
  return send_via(swarm_, outbound_, peer, core::SharedBytes(std::move(request)));
}

Task<Result<Bytes>> RequestResponse::send_request(const PeerId& peer, core::SharedBytes request) const {
  return send_via(swarm_, outbound_, peer, std::move(request));
}

Task<Result<Bytes>> RequestResponse::send_via(Swarm& swarm, std::shared_ptr<const Outbound> out, PeerId peer,
                                              core::SharedBytes request) {
  // The exchange runs on the strand of the connection to the peer, where its stream belongs (inside
  // the caller's coroutine when that runs there already).
  const auto there = swarm.connection_executor(peer);
  if (!there) co_return fail(ErrorKind::Closed, "no connection to " + peer.to_base58());
  std::string what = out->what;
  co_return co_await detail::run_on(*there, exchange(swarm, std::move(out), peer, std::move(request)), std::move(what),
                                    true);
}

Task<Result<Bytes>> RequestResponse::exchange(Swarm& swarm, std::shared_ptr<const Outbound> out, PeerId peer,
                                              core::SharedBytes request) {
  const Config& cfg = out->cfg;
  // A small request is sent with the protocol's proposal in front of it, without waiting for the
  // answer: the stream's opening, the proposal and the request leave in one frame, one round trip
  // less. A large one waits for the answer first, as the listener's window would hold most of it
  // back anyway, and many large requests proposed at once only fill the session's queue.
  const bool optimistic = request.size() < kOneWrite;
  // The timeout covers the whole exchange, from opening the stream to the response.
  const auto start = std::chrono::steady_clock::now();
  StreamPtr s;
  if (optimistic) {
    auto opened = co_await swarm.open_unnegotiated_stream(peer);
    if (!opened) co_return std::unexpected(opened.error());
    s = std::move(*opened);
    s->set_protocol(cfg.protocol);
  } else {
    auto stream = co_await swarm.open_stream(peer, cfg.protocol);
    if (!stream) co_return std::unexpected(stream.error());
    s = std::move(*stream);
  }
  const KeepConnection kept(s, cfg.keep_alive);
  std::weak_ptr<yamux::Stream> weak = s;
  const auto left = std::max<std::chrono::steady_clock::duration>(
      cfg.request_timeout - (std::chrono::steady_clock::now() - start), std::chrono::steady_clock::duration::zero());
  const detail::TimeoutList::Limit deadline(out->timeouts, left, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  auto timed = [&](Error e) {
    if (deadline.expired()) return Error(ErrorKind::Timeout, "request on " + cfg.protocol + " got no response in time");
    return e;
  };
  if (!optimistic) {
    if (auto w = co_await write_shared_frame(*s, std::move(request)); !w) co_return std::unexpected(timed(w.error()));
  } else if (auto sent = co_await send_proposed(*s, cfg.protocol, request.span()); !sent) {
    s->reset();
    co_return std::unexpected(sent.error().kind() == ErrorKind::Unsupported ? sent.error() : timed(sent.error()));
  }
  auto response = co_await read_message(*s, cfg.max_response_size, "Received empty response");
  if (!response) {
    s->reset();
    co_return std::unexpected(timed(response.error()));
  }
  co_return std::move(*response).take();
}

}  // namespace p2p::request_response
