#include "p2p/request_response.hpp"

#include <algorithm>

#include "guarded.hpp"
#include "p2p/multistream.hpp"
#include "runtime/deadline.hpp"

namespace p2p::request_response {
namespace {

// Messages below this size are copied behind their prefix and written in one write.
constexpr std::size_t kOneWrite = 4096;

Task<Result<Bytes>> read_message(ByteStream& s, std::uint64_t limit, const char* empty_text) {
  auto body = co_await read_frame(s, limit);
  if (body && body->empty()) co_return fail(ErrorKind::EndOfFile, empty_text);
  co_return body;
}

}  // namespace

Task<Result<Bytes>> read_frame(ByteStream& s, std::uint64_t limit) {
  bool eof = false;
  auto len = co_await read_varint(s, &eof);
  if (!len) co_return std::unexpected(len.error());
  if (eof || *len == 0) co_return Bytes{};
  if (*len > limit)
    co_return fail(ErrorKind::InvalidData, "Received data size (" + std::to_string(*len) + " bytes) exceeds maximum (" +
                                               std::to_string(limit) + " bytes)");
  // The body grows with what arrived: it never holds more than twice the bytes received (4 KiB at
  // first), so an announced length alone takes no memory.
  Bytes body;
  std::size_t filled = 0;
  while (filled < *len) {
    if (filled == body.size())
      body.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*len, std::max<std::size_t>(2 * filled, 4096))));
    auto n = co_await s.read_some(std::span(body).subspan(filled));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0)
      co_return fail(ErrorKind::EndOfFile,
                     "stream ended after " + std::to_string(filled) + " of " + std::to_string(*len) + " bytes");
    filled += *n;
  }
  co_return body;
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

RequestResponse::RequestResponse(Swarm& swarm, Config config, Handler handler)
    : swarm_(swarm), config_(std::move(config)) {
  if (!handler) return;
  swarm_.handle(config_.protocol,
                [cfg = config_, handler = std::move(handler), ex = swarm_.executor()](StreamPtr stream,
                                                                                      PeerId peer) -> Task<void> {
                  std::weak_ptr<yamux::Stream> weak = stream;
                  Deadline deadline(ex, cfg.request_timeout, [weak] {
                    if (auto s = weak.lock()) s->reset();
                  });
                  auto request = co_await read_message(*stream, cfg.max_request_size, "Received empty request");
                  if (!request) {
                    stream->reset();
                    co_return;
                  }
                  auto response = co_await handler(peer, std::move(*request));
                  if (!response || deadline.expired()) {
                    stream->reset();
                    co_return;
                  }
                  if (auto w = co_await write_frame(*stream, *response); !w) stream->reset();
                });
}

Task<Result<Bytes>> RequestResponse::send_request(const PeerId& peer, Bytes request) {
  // The exchange runs on the swarm's strand, where its stream belongs (inside the caller's coroutine
  // when that runs there already).
  co_return co_await detail::run_on(swarm_.executor(), exchange(swarm_, config_, peer, std::move(request)),
                                    "request on " + config_.protocol, true);
}

Task<Result<Bytes>> RequestResponse::exchange(Swarm& swarm, Config cfg, PeerId peer, Bytes request) {
  // The timeout covers the whole exchange, from opening the stream to the response.
  auto opened = swarm.open_unnegotiated_stream(peer);
  if (!opened) co_return std::unexpected(opened.error());
  StreamPtr s = std::move(*opened);
  s->set_protocol(cfg.protocol);
  std::weak_ptr<yamux::Stream> weak = s;
  Deadline deadline(swarm.executor(), cfg.request_timeout, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  auto timed = [&](Error e) {
    if (deadline.expired()) return Error(ErrorKind::Timeout, "request on " + cfg.protocol + " got no response in time");
    return e;
  };
  // The protocol is proposed in front of the request, without waiting for the answer: the stream's
  // opening, the proposal and a small request leave in one frame. The answer is read first, before
  // the response; a refusal fails the request as a refused negotiation does.
  Bytes head;
  head.reserve(64 + cfg.protocol.size() + std::min<std::size_t>(request.size(), kOneWrite));
  multistream::propose(head, cfg.protocol);
  varint::append(head, request.size());
  if (request.size() < kOneWrite) head.insert(head.end(), request.begin(), request.end());
  auto sent = co_await s->write(head);
  if (sent && request.size() >= kOneWrite) sent = co_await s->write(request);
  if (sent) sent = co_await s->close_write();
  if (!sent) {
    // A listener that refuses the protocol answers "na" and then resets the stream, which stops a
    // request still being written: the refusal, when it came, is the error to report.
    auto agreed = co_await multistream::read_answer(*s, cfg.protocol);
    s->reset();
    if (!agreed && agreed.error().kind() == ErrorKind::Unsupported) co_return std::unexpected(agreed.error());
    co_return std::unexpected(timed(sent.error()));
  }
  if (auto agreed = co_await multistream::read_answer(*s, cfg.protocol); !agreed) {
    s->reset();
    co_return std::unexpected(timed(agreed.error()));
  }
  auto response = co_await read_message(*s, cfg.max_response_size, "Received empty response");
  if (!response) {
    s->reset();
    co_return std::unexpected(timed(response.error()));
  }
  co_return response;
}

}  // namespace p2p::request_response
