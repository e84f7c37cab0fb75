#include "p2p/yamux.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <limits>

#include "guarded.hpp"

namespace p2p::yamux {
namespace {

enum Type : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum Flag : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };
enum GoAwayCode : std::uint32_t { kNormal = 0, kProtocolError = 1 };
constexpr std::size_t kHeaderSize = 12;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

Error protocol_error(std::string cause) { return Error(ErrorKind::InvalidData, "yamux: " + std::move(cause)); }

asio::strand<asio::any_io_executor> strand_of(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return *s;
  return asio::make_strand(ex);
}

}  // namespace

// ---- Stream ----

Stream::Stream(std::shared_ptr<Session> session, std::uint32_t id, std::uint32_t max_window)
    : session_(std::move(session)),
      id_(id),
      max_window_(std::max(max_window, kInitialWindow)),
      readable_(session_->ex_),
      writable_(session_->ex_) {}

Stream::~Stream() {
  session_->buffered_total_ -= buffered_;
  if (!finished() && !session_->is_closed()) {
    acknowledge();
    session_->queue_frame(kWindowUpdate, kRst, id_, 0);
  }
  session_->forget(id_, this);
}

Task<Result<std::size_t>> Stream::read_some(std::span<std::uint8_t> out) {
  // Called inside the strand with something to answer (bytes that arrived, the end, an error): the
  // read is answered here, without the coroutines of a read that may wait. A stream's reader takes
  // its length prefixes a byte at a time, so most reads are of this kind.
  if (session_->strand_.running_in_this_thread()) {
    if (auto ready = read_ready(out)) co_return std::move(*ready);
  }
  co_return co_await detail::run_there(session_->ex_, read_here(out));
}

Task<Result<void>> Stream::write(std::span<const std::uint8_t> data) {
  co_return co_await detail::run_there(session_->ex_, write_here(data));
}

Task<Result<void>> Stream::write_shared(core::SharedBytes data) {
  const auto bytes = data.span();
  co_return co_await detail::run_there(session_->ex_, write_here(bytes, std::move(data)));
}

Task<Result<void>> Stream::close_write() { co_return co_await detail::run_there(session_->ex_, close_write_here()); }

void Stream::reset() {
  // A stream nobody owns any more is being destroyed, which resets it if it is not finished.
  auto self = weak_from_this().lock();
  if (!self) return;
  asio::dispatch(session_->strand_, [self = std::move(self)] { self->reset_here(); });
}

std::optional<Result<std::size_t>> Stream::read_ready(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (buffered_ > 0) {
    std::size_t n = 0;
    while (n < out.size() && !chunks_.empty()) {
      auto& c = chunks_.front();
      const std::size_t k = std::min(out.size() - n, c.size - chunk_pos_);
      std::memcpy(out.data() + n, c.bytes.get() + chunk_pos_, k);
      n += k;
      chunk_pos_ += k;
      if (chunk_pos_ == c.size) {
        session_->return_chunk(std::move(c));
        chunks_.pop_front();
        chunk_pos_ = 0;
      }
    }
    buffered_ -= n;
    session_->buffered_total_ -= n;
    maybe_send_window_update();
    return n;
  }
  if (remote_closed_) return 0;
  if (reset_) return fail(ErrorKind::Closed, "stream reset");
  if (session_->closed_) return std::unexpected(session_->closed_->context("connection closed"));
  return std::nullopt;
}

Task<Result<std::size_t>> Stream::read_here(std::span<std::uint8_t> out) {
  auto self = shared_from_this();
  for (;;) {
    if (auto ready = read_ready(out)) co_return std::move(*ready);
    co_await readable_.wait();
  }
}

std::size_t Stream::peek(std::span<std::uint8_t> out) const {
  std::size_t n = 0, pos = chunk_pos_;
  for (auto it = chunks_.begin(); it != chunks_.end() && n < out.size(); ++it, pos = 0) {
    const std::size_t k = std::min(out.size() - n, it->size - pos);
    std::memcpy(out.data() + n, it->bytes.get() + pos, k);
    n += k;
  }
  return n;
}

void Stream::acknowledge() {
  if (!ack_pending_) return;
  ack_pending_ = false;
  // A stream the peer has reset is over: nothing more is sent for it.
  if (!reset_ && !session_->closed_) session_->queue_frame(kWindowUpdate, kAck, id_, max_window_ - kInitialWindow);
}

bool Stream::reading_would_grant() const {
  return !reset_ && !remote_closed_ && !session_->closed_ && recv_window_ <= max_window_ / 2;
}

void Stream::maybe_send_window_update() {
  if (reset_ || remote_closed_ || session_->closed_) return;
  acknowledge();
  const std::size_t used = std::size_t(recv_window_) + buffered_;
  if (used >= max_window_) return;
  const std::uint32_t room = static_cast<std::uint32_t>(max_window_ - used);
  if (room < max_window_ / 2) return;
  recv_window_ += room;
  session_->queue_frame(kWindowUpdate, 0, id_, room);
}

Task<Result<void>> Stream::write_here(std::span<const std::uint8_t> data, core::SharedBytes owner) {
  auto self = shared_from_this();
  // However this write ends, the next writer in line gets the room that is left.
  struct PassTurn {
    Session& session;
    ~PassTurn() { session.wake_next_writer(); }
  } pass_turn{*session_};
  acknowledge();
  std::vector<std::uint8_t> joined;
  if (!first_.empty() && !reset_ && !local_closed_ && !session_->closed_) {
    joined = std::move(first_);
    first_.clear();
    joined.insert(joined.end(), data.begin(), data.end());
    data = joined;
    owner = {};
  }
  while (!data.empty()) {
    for (;;) {
      if (session_->closed_) co_return std::unexpected(session_->closed_->context("connection closed"));
      if (reset_) co_return fail(ErrorKind::Closed, "stream reset");
      if (local_closed_) co_return fail(ErrorKind::Closed, "stream closed for writing");
      if (send_window_ == 0) {
        session_->wake_next_writer();
        co_await writable_.wait();
      } else if (session_->queued_size() >= session_->config_.max_queued_bytes) {
        waiting_for_room_ = true;
        session_->room_waiters_.push_back(self);
        co_await writable_.wait();
        waiting_for_room_ = false;
      } else {
        break;
      }
    }
    const std::size_t n = std::min({data.size(), std::size_t(send_window_), session_->config_.max_data_frame});
    session_->queue_frame(kData, 0, id_, static_cast<std::uint32_t>(n), data.first(n),
                          owner.empty() ? nullptr : &owner);
    send_window_ -= static_cast<std::uint32_t>(n);
    data = data.subspan(n);
  }
  co_return Result<void>{};
}

Task<Result<void>> Stream::close_write_here() {
  auto self = shared_from_this();
  if (session_->closed_) co_return std::unexpected(session_->closed_->context("connection closed"));
  if (reset_) co_return fail(ErrorKind::Closed, "stream reset");
  acknowledge();
  if (!first_.empty() && !local_closed_) {
    if (auto r = co_await write_here({}); !r) co_return r;
  }
  if (!local_closed_) {
    local_closed_ = true;
    session_->queue_frame(kWindowUpdate, kFin, id_, 0);
    if (finished()) session_->forget(id_, this);
  }
  co_return Result<void>{};
}

void Stream::reset_here() {
  if (finished()) return;
  acknowledge();
  reset_ = true;
  first_.clear();
  if (!session_->closed_) session_->queue_frame(kWindowUpdate, kRst, id_, 0);
  readable_.notify();
  writable_.notify();
  session_->forget(id_, this);
}

// ---- Session ----

Session::Session(std::shared_ptr<ByteStream> io, bool client, Config config, const asio::any_io_executor& ex)
    : io_(std::move(io)),
      client_(client),
      config_(config),
      strand_(strand_of(ex)),
      ex_(strand_),
      next_id_(client ? 1 : 2),
      accept_signal_(ex_),
      write_signal_(ex_) {}

Session::~Session() = default;

std::shared_ptr<Session> Session::start(std::shared_ptr<ByteStream> io, bool client, Config config,
                                        const asio::any_io_executor& ex) {
  std::shared_ptr<Session> s(new Session(std::move(io), client, config, ex));
  // An exception in either coroutine ends this session only.
  auto end_session = [weak = std::weak_ptr<Session>(s)](const std::string& what) {
    if (auto self = weak.lock())
      self->fail_session(Error(ErrorKind::Other, "yamux session failed: " + what), std::nullopt);
  };
  detail::spawn_guarded(s->ex_, s->reader(), "yamux reader", end_session);
  detail::spawn_guarded(s->ex_, s->writer(), "yamux writer", end_session);
  return s;
}

std::shared_ptr<Stream> Session::make_stream(std::uint32_t id) {
  return std::shared_ptr<Stream>(new Stream(shared_from_this(), id, config_.max_stream_window), [](Stream* s) {
    // The destructor updates the session: it runs on the strand.
    auto strand = s->session_->strand_;
    if (strand.running_in_this_thread())
      delete s;
    else
      asio::post(strand, [owned = std::unique_ptr<Stream>(s)] {});
  });
}

void Session::on_closed(std::function<void(const Error&)> f) {
  asio::dispatch(strand_, [self = shared_from_this(), f = std::move(f)]() mutable {
    if (self->closed_)
      f(*self->closed_);
    else
      self->on_closed_ = std::move(f);
  });
}

void Session::queue_frame(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                          std::span<const std::uint8_t> payload, const core::SharedBytes* owner) {
  if (closed_) return;
  if (queued_size() + kHeaderSize + payload.size() > config_.max_outgoing_bytes) {
    // The peer does not read what we send (stream writers wait for room; frames of our own cannot).
    fail_session(
        Error(ErrorKind::InvalidData, "yamux: peer does not read; more than " +
                                          std::to_string(config_.max_outgoing_bytes) + " bytes waiting to be sent"),
        std::nullopt);
    return;
  }
  const std::uint8_t h[kHeaderSize] = {0,
                                       type,
                                       static_cast<std::uint8_t>(flags >> 8),
                                       static_cast<std::uint8_t>(flags),
                                       static_cast<std::uint8_t>(id >> 24),
                                       static_cast<std::uint8_t>(id >> 16),
                                       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id),
                                       static_cast<std::uint8_t>(length >> 24),
                                       static_cast<std::uint8_t>(length >> 16),
                                       static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)};
  queued_.insert(queued_.end(), h, h + kHeaderSize);
  if (owner && !payload.empty()) {
    queued_shared_.push_back(SharedPiece{queued_.size(), payload, *owner});
    queued_shared_bytes_ += payload.size();
  } else {
    queued_.insert(queued_.end(), payload.begin(), payload.end());
  }
  write_signal_.notify();
}

Result<std::shared_ptr<Stream>> Session::open_stream() {
  if (closed_) return std::unexpected(closed_->context("connection closed"));
  if (going_away_) return fail(ErrorKind::Closed, "peer is going away");
  if (streams_.size() >= config_.max_streams) return fail(ErrorKind::Denied, "too many streams on this connection");
  if (next_id_ > std::numeric_limits<std::uint32_t>::max() - 2) return fail(ErrorKind::Closed, "stream ids exhausted");
  const std::uint32_t id = next_id_;
  next_id_ += 2;
  auto s = make_stream(id);
  const std::uint32_t delta = s->max_window_ - kInitialWindow;
  s->recv_window_ += delta;
  streams_[id] = s;
  count_streams();
  queue_frame(kWindowUpdate, kSyn, id, delta);
  return s;
}

Task<Result<std::shared_ptr<Stream>>> Session::accept_stream(bool acknowledge) {
  co_return co_await detail::run_there(ex_, accept_here(acknowledge));
}

Task<Result<std::shared_ptr<Stream>>> Session::accept_here(bool acknowledge) {
  auto self = shared_from_this();
  for (;;) {
    if (!accept_queue_.empty()) {
      auto s = std::move(accept_queue_.front());
      accept_queue_.pop_front();
      if (acknowledge) s->acknowledge();
      co_return s;
    }
    if (closed_) co_return std::unexpected(*closed_);
    co_await accept_signal_.wait();
  }
}

std::shared_ptr<Stream> Session::inbound(std::uint32_t id) {
  // A closed session takes no stream: the accept queue was emptied by the close, and a stream left
  // in it would own the session that owns it.
  if (closed_) return nullptr;
  if (going_away_ || streams_.size() >= config_.max_streams || accept_queue_.size() >= config_.max_streams) {
    queue_frame(kWindowUpdate, kRst, id, 0);
    return nullptr;
  }
  auto s = make_stream(id);
  const std::uint32_t delta = s->max_window_ - kInitialWindow;
  s->recv_window_ += delta;
  streams_[id] = s;
  count_streams();
  // Acknowledged when accepted: a peer that opens streams faster than they are served sees them
  // unacknowledged.
  s->ack_pending_ = true;
  accept_queue_.push_back(s);
  accept_signal_.notify();
  return s;
}

Stream::Chunk Session::take_chunk(std::size_t length) {
  if (length == config_.max_data_frame && !spare_chunks_.empty()) {
    Stream::Chunk c{std::move(spare_chunks_.back()), length};
    spare_chunks_.pop_back();
    return c;
  }
  return {std::make_unique_for_overwrite<std::uint8_t[]>(length), length};
}

void Session::return_chunk(Stream::Chunk chunk) {
  // A few spares cover a stream read as fast as it arrives; more would only hold memory.
  constexpr std::size_t kSpareChunks = 4;
  if (chunk.size == config_.max_data_frame && spare_chunks_.size() < kSpareChunks)
    spare_chunks_.push_back(std::move(chunk.bytes));
}

void Session::wake_next_writer() {
  while (queued_size() < config_.max_queued_bytes && !room_waiters_.empty()) {
    auto s = room_waiters_.front().lock();
    room_waiters_.pop_front();
    if (s && s->waiting_for_room_) {
      s->waiting_for_room_ = false;
      s->writable_.notify();
      return;
    }
  }
}

void Session::forget(std::uint32_t id, const Stream* stream) {
  // A peer may open an id again after resetting it while our old stream object still lives: only
  // the entry of this stream (or an expired one, from its destructor) is removed, so the newer
  // stream stays known and is woken when the session closes.
  if (auto it = streams_.find(id); it != streams_.end()) {
    auto current = it->second.lock();
    if (!current || current.get() == stream) streams_.erase(it);
    count_streams();
  }
  if (going_away_ && streams_.empty() && !closed_)
    fail_session(Error(ErrorKind::Closed, "peer went away"), std::nullopt);
}

void Stream::keep_connection_alive_until(std::chrono::steady_clock::time_point until) {
  session_->keep_alive_until(until);
}

void Session::keep_alive_until(std::chrono::steady_clock::time_point until) {
  const auto wanted = until.time_since_epoch().count();
  auto held = kept_until_.load(std::memory_order_relaxed);
  while (held < wanted && !kept_until_.compare_exchange_weak(held, wanted, std::memory_order_relaxed)) {
  }
}

void Session::close() {
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->fail_session(Error(ErrorKind::Closed, "connection closed locally"), kNormal);
  });
}

Task<void> Session::close_and_wait() {
  auto close_here = [](std::shared_ptr<Session> self) -> Task<void> {
    self->fail_session(Error(ErrorKind::Closed, "connection closed locally"), kNormal);
    co_return;
  };
  co_await asio::co_spawn(ex_, close_here(shared_from_this()), asio::use_awaitable);
}

void Session::fail_session(Error e, std::optional<std::uint32_t> go_away_code) {
  if (closed_) return;
  if (go_away_code) {
    queue_frame(kGoAway, 0, 0, *go_away_code);
    // The writer sends what is queued and then closes; a peer that does not read gets a deadline.
    auto timer = std::make_shared<asio::steady_timer>(ex_, config_.go_away_grace);
    timer->async_wait([timer, io = io_](const boost::system::error_code&) { io->close(); });
  }
  closed_ = std::move(e);
  closed_flag_.store(true, std::memory_order_release);
  for (auto& [id, weak] : streams_) {
    if (auto s = weak.lock()) {
      s->readable_.notify();
      s->writable_.notify();
    }
  }
  accept_queue_.clear();
  accept_signal_.notify();
  for (auto& weak : room_waiters_)
    if (auto s = weak.lock()) s->writable_.notify();
  room_waiters_.clear();
  write_signal_.notify();
  if (!go_away_code) io_->close();
  if (auto f = std::move(on_closed_)) f(*closed_);
}

Task<void> Session::writer() {
  auto self = shared_from_this();
  for (;;) {
    while (queued_size() == 0 && !closed_) co_await write_signal_.wait();
    if (queued_size() == 0) break;
    std::swap(queued_, sending_);
    queued_.clear();
    std::swap(queued_shared_, sending_shared_);
    queued_shared_.clear();
    queued_shared_bytes_ = 0;
    wake_next_writer();
    writing_ = true;
    Result<void> r;
    if (sending_shared_.empty()) {
      r = co_await io_->write(sending_);
    } else {
      // The queue's own bytes and the shared payloads between them, in order, in one write.
      pieces_.clear();
      std::size_t at = 0;
      for (const SharedPiece& p : sending_shared_) {
        if (p.at > at) pieces_.emplace_back(sending_.data() + at, p.at - at);
        pieces_.push_back(p.bytes);
        at = p.at;
      }
      if (sending_.size() > at) pieces_.emplace_back(sending_.data() + at, sending_.size() - at);
      r = co_await io_->write_pieces(pieces_);
      pieces_.clear();
    }
    writing_ = false;
    sending_.clear();
    // The shares of the payloads go once they have been written.
    sending_shared_.clear();
    if (!r) {
      fail_session(r.error(), std::nullopt);
      break;
    }
  }
  io_->close();
}

Task<void> Session::reader() {
  auto self = shared_from_this();
  while (!closed_) {
    auto r = co_await read_frame();
    if (!r) {
      const bool protocol = r.error().kind() == ErrorKind::InvalidData;
      fail_session(r.error(), protocol ? std::optional<std::uint32_t>(kProtocolError) : std::nullopt);
    } else if (*r) {
      // Frames that have arrived are read one after the other without a pause of their own: the
      // stream's reader would take its bytes, and the writer send the room that frees, only once the
      // connection has no more, while the peer, out of window, waits for that room. So the reader
      // has its turn here, and then the writer, if the reader queued something for it to send.
      co_await asio::post(ex_, asio::use_awaitable);
      if (queued_size() > 0 && !writing_) co_await asio::post(ex_, asio::use_awaitable);
    }
  }
}

Task<Result<bool>> Session::read_frame() {
  std::uint8_t h[kHeaderSize];
  std::size_t got = 0;
  while (got < kHeaderSize) {
    auto n = co_await io_->read_some(std::span(h + got, kHeaderSize - got));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) {
      if (got == 0) co_return fail(ErrorKind::Closed, "connection closed by peer");
      co_return fail(ErrorKind::EndOfFile, "connection ended inside a yamux header");
    }
    got += *n;
  }
  // The session may have closed while the header arrived: nothing of the frame is acted on then.
  if (closed_) co_return std::unexpected(*closed_);
  if (h[0] != 0) co_return std::unexpected(protocol_error("unsupported version " + std::to_string(h[0])));
  const std::uint8_t type = h[1];
  const std::uint16_t flags = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
  const std::uint32_t id = be32(h + 4);
  const std::uint32_t length = be32(h + 8);

  if (type == kPing) {
    if (flags & kSyn) queue_frame(kPing, kAck, 0, length);
    co_return false;
  }
  if (type == kGoAway) {
    // No new streams either way; streams still open may finish, then the session closes.
    going_away_ = true;
    if (streams_.empty())
      fail_session(Error(ErrorKind::Closed, "peer went away with code " + std::to_string(length)), std::nullopt);
    co_return false;
  }
  if (type != kData && type != kWindowUpdate)
    co_return std::unexpected(protocol_error("unknown frame type " + std::to_string(type)));
  if (id == 0) co_return std::unexpected(protocol_error("stream frame on stream 0"));

  std::shared_ptr<Stream> s;
  if (auto it = streams_.find(id); it != streams_.end()) s = it->second.lock();
  if (flags & kSyn) {
    if (s) co_return std::unexpected(protocol_error("stream " + std::to_string(id) + " opened twice"));
    if (((id % 2) == 1) == client_) co_return std::unexpected(protocol_error("stream id of the wrong parity"));
    s = inbound(id);
  }

  bool filled = false;  // the frame's bytes wait in the stream for its reader
  if (type == kData) {
    if (s) {
      if (s->remote_closed_) co_return std::unexpected(protocol_error("data after the end of stream"));
      if (length > s->recv_window_)
        co_return std::unexpected(protocol_error("peer sent " + std::to_string(length) + " bytes with a window of " +
                                                 std::to_string(s->recv_window_)));
      if (length > 0) {
        if (buffered_total_ + length > config_.max_connection_buffer)
          co_return std::unexpected(protocol_error("peer holds more than " +
                                                   std::to_string(config_.max_connection_buffer) +
                                                   " unread bytes on the connection"));
        // The frame is read into its own chunk: the application may be reading the stream's
        // earlier chunks while it arrives. Its bytes count against the connection's cap from now on.
        auto chunk = take_chunk(length);
        buffered_total_ += length;
        if (auto r = co_await read_exact(*io_, std::span(chunk.bytes.get(), length)); !r)
          co_return std::unexpected(r.error());
        s->chunks_.push_back(std::move(chunk));
        s->buffered_ += length;
        s->recv_window_ -= length;
        s->readable_.notify();
        filled = true;
      }
    } else {
      // A stream that we already closed or refused: its data is read and dropped, within a window.
      if (length > config_.max_stream_window)
        co_return std::unexpected(protocol_error("frame larger than any window on a closed stream"));
      std::vector<std::uint8_t> sink(std::min<std::size_t>(length, 64 * 1024));
      for (std::size_t left = length; left > 0;) {
        const std::size_t n = std::min(left, sink.size());
        if (auto r = co_await read_exact(*io_, std::span(sink).first(n)); !r) co_return std::unexpected(r.error());
        left -= n;
      }
    }
  } else if (s) {
    if (std::uint64_t(s->send_window_) + length > std::numeric_limits<std::uint32_t>::max())
      co_return std::unexpected(protocol_error("window update overflows the window"));
    s->send_window_ += length;
    if (length) s->writable_.notify();
  }

  if (s) {
    if (flags & kRst) {
      s->reset_ = true;
      s->readable_.notify();
      s->writable_.notify();
      forget(id, s.get());
    } else if (flags & kFin) {
      s->remote_closed_ = true;
      s->readable_.notify();
      if (s->finished()) forget(id, s.get());
    }
  }
  co_return filled && s->reading_would_grant();
}

}  // namespace p2p::yamux
