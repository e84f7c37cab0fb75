#include "p2p/request_response.hpp"

#include "runtime/deadline.hpp"

namespace p2p::request_response {
namespace {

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
  // The body grows as it arrives, so an announced length alone never reserves memory.
  Bytes body;
  constexpr std::size_t kChunk = 1 << 20;
  while (body.size() < *len) {
    const std::size_t at = body.size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(*len - at, kChunk));
    body.resize(at + n);
    if (auto r = co_await read_exact(s, std::span(body).subspan(at)); !r) co_return std::unexpected(r.error());
  }
  co_return body;
}

Task<Result<void>> write_frame(ByteStream& s, std::span<const std::uint8_t> body) {
  Bytes prefix;
  varint::append(prefix, body.size());
  if (body.size() < 4096) {  // one write for small messages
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
  const auto cfg = config_;
  // The timeout covers the whole exchange, from opening the stream to the response.
  const auto start = std::chrono::steady_clock::now();
  auto stream = co_await swarm_.open_stream(peer, cfg.protocol);
  if (!stream) co_return std::unexpected(stream.error());
  StreamPtr s = std::move(*stream);
  std::weak_ptr<yamux::Stream> weak = s;
  const auto left = std::max<std::chrono::steady_clock::duration>(
      cfg.request_timeout - (std::chrono::steady_clock::now() - start), std::chrono::steady_clock::duration::zero());
  Deadline deadline(swarm_.executor(), left, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  auto timed = [&](Error e) {
    if (deadline.expired()) return Error(ErrorKind::Timeout, "request on " + cfg.protocol + " got no response in time");
    return e;
  };
  if (auto w = co_await write_frame(*s, request); !w) co_return std::unexpected(timed(w.error()));
  auto response = co_await read_message(*s, cfg.max_response_size, "Received empty response");
  if (!response) {
    s->reset();
    co_return std::unexpected(timed(response.error()));
  }
  co_return response;
}

}  // namespace p2p::request_response
