// Yamux ("/yamux/1.0.0"): many byte streams over one secure connection, each with its own credit-
// based flow control.
//
// Every stream starts with a 256 KiB receive window; ours grow to `Config::max_stream_window` and are
// topped up as the application reads, so a stream never buffers more than that window. A peer that
// sends beyond the window it was given, sends a malformed header or opens streams past the limit
// breaks the session: it is sent GoAway(protocol error) and closed. Outgoing frames are queued and
// written by one writer coroutine in batches; writers wait while the queue holds more than
// `Config::max_queued_bytes`, in line: when room is made, the first of them is woken, and each
// passes the turn on when it is done or waits for something else (many streams waiting do not all
// wake at each write).
//
// Memory per connection is bounded whatever the peer does. Frames the session writes on its own
// (ping replies, window updates, resets) cannot wait: when the peer lets the outgoing queue grow
// past `Config::max_outgoing_bytes` (it does not read), the connection is closed. Data received
// and not yet read by the application counts against `Config::max_connection_buffer` across all
// streams; a frame that would exceed it closes the connection with GoAway(protocol error). Once
// closed, a session accepts no stream, so a SYN read while it closes leaves nothing behind.
//
// Threads: a session runs on a strand of its own: the executor it is started on when that is a
// strand, else a strand made on it (`executor()`). Its frames are read, written and handled there,
// and so are the streams' states. A stream's reads, writes and resets may come from any executor:
// they run on the session's strand (inline when the caller runs there already, a hop otherwise)
// and complete on the caller's executor; a stream whose last owner lets go elsewhere is destroyed on
// the strand. The rest (`open_stream`, `accept_stream`, the look-ahead and the acknowledgement of a
// stream) belongs to the strand; `is_closed`, `stream_count` and `close` may be called from any
// thread. A stream object stays valid after its session closed; its operations then fail with
// Closed.
#pragma once

#include <atomic>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/shared_bytes.hpp"
#include "p2p/byte_stream.hpp"

namespace p2p::yamux {

inline constexpr std::string_view kProtocol = "/yamux/1.0.0";
inline constexpr std::uint32_t kInitialWindow = 256 * 1024;

struct Config {
  std::uint32_t max_stream_window = 1024 * 1024;
  std::size_t max_streams = 1024;
  std::size_t max_queued_bytes = 1024 * 1024;
  std::size_t max_data_frame = 64 * 1024;
  std::size_t max_outgoing_bytes = 2 * 1024 * 1024;
  std::size_t max_connection_buffer = 32 * 1024 * 1024;
  // How long a GoAway may take to leave before the connection is closed regardless.
  std::chrono::milliseconds go_away_grace{2000};
};

class Session;

class Stream final : public ByteStream, public std::enable_shared_from_this<Stream> {
 public:
  Stream(std::shared_ptr<Session> session, std::uint32_t id, std::uint32_t max_window);
  ~Stream() override;

  std::uint32_t id() const { return id_; }
  // Any executor (see above).
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override;
  Task<Result<void>> write(std::span<const std::uint8_t> data) override;
  // Writes bytes shared with their sender: the session sends them from the sender's buffer, which
  // its queue holds until they have gone, instead of copying them into the queue.
  Task<Result<void>> write_shared(core::SharedBytes data);
  // Sends FIN: the peer reads the end of the stream after the data already written.
  Task<Result<void>> close_write() override;
  // Sends RST: both directions end at once.
  void close() override { reset(); }
  void reset();

  // Set by whoever negotiated the stream's protocol; for the handlers' information.
  const std::string& protocol() const { return protocol_; }
  void set_protocol(std::string p) { protocol_ = std::move(p); }

  // On the session's strand only. Looking ahead without reading: the unread bytes that have arrived (copied into `out`,
  // as many as fit; returns how many), and whether the peer has ended its side.
  std::size_t buffered() const { return buffered_; }
  std::size_t peek(std::span<std::uint8_t> out) const;
  bool remote_closed() const { return remote_closed_; }
  // Bytes that go out in front of the next data written, or on their own before the end of the
  // stream if nothing is written; a reset drops them.
  void write_first(std::vector<std::uint8_t> bytes) { first_ = std::move(bytes); }
  // Keeps the stream's connection until at least `until` (Session::keep_alive_until). Any thread.
  void keep_connection_alive_until(std::chrono::steady_clock::time_point until);
  // An inbound stream is acknowledged (its window update with ACK) when it is accepted, or later,
  // when whoever accepted it says so: then at the latest with the stream's first frame.
  void acknowledge();

 private:
  friend class Session;
  Task<Result<std::size_t>> read_here(std::span<std::uint8_t> out);
  // On the strand: the answer to a read that need not wait (bytes buffered, the end of the stream,
  // a reset or closed session), or nothing when the read has to wait for the peer.
  std::optional<Result<std::size_t>> read_ready(std::span<std::uint8_t> out);
  // With `owner` set, `data` lies in it and is queued as its piece, not copied.
  Task<Result<void>> write_here(std::span<const std::uint8_t> data, core::SharedBytes owner = {});
  Task<Result<void>> close_write_here();
  void reset_here();
  void maybe_send_window_update();
  // Whether reading the bytes that have arrived would grant the peer more room: its credit is down
  // to half the window or less (see maybe_send_window_update).
  bool reading_would_grant() const;
  bool finished() const { return reset_ || (local_closed_ && remote_closed_); }

  std::shared_ptr<Session> session_;
  std::uint32_t id_;
  std::uint32_t max_window_;
  std::uint32_t recv_window_ = kInitialWindow;  // credit the peer still has
  std::uint32_t send_window_ = kInitialWindow;  // credit we still have
  // The payload of one received data frame.
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  std::deque<Chunk> chunks_;   // received frames not yet read, in order
  std::size_t chunk_pos_ = 0;  // read offset in the first chunk
  std::size_t buffered_ = 0;   // unread bytes in all chunks
  bool local_closed_ = false, remote_closed_ = false, reset_ = false;
  bool waiting_for_room_ = false;  // in the session's line of writers waiting for queue room
  Signal readable_, writable_;
  std::string protocol_;
  std::vector<std::uint8_t> first_;  // see write_first
  bool ack_pending_ = false;         // inbound, not acknowledged yet
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `client` is true on the side that dialled the connection (odd stream ids).
  static std::shared_ptr<Session> start(std::shared_ptr<ByteStream> io, bool client, Config config,
                                        const asio::any_io_executor& ex);
  ~Session();

  // The session's strand.
  const asio::any_io_executor& executor() const { return ex_; }

  // On the strand: opens a stream at once (its SYN is queued); the peer may still refuse it with RST.
  Result<std::shared_ptr<Stream>> open_stream();
  // The next stream that the peer opened; Closed once the session is closed. It is acknowledged
  // here, or with `acknowledge = false` when the caller calls its acknowledge() (or with its first
  // frame), so that the acknowledgement can leave with what the caller answers.
  Task<Result<std::shared_ptr<Stream>>> accept_stream(bool acknowledge = true);

  // Sends GoAway(normal) and closes the connection (on the strand; any thread).
  void close();
  // Closes as `close` does and completes, on the caller's executor, once the session is closed on
  // its strand: every stream operation and accept that waited on it has been woken with Closed (its
  // completion handed to its executor), so none waits past this even if the executors stop then.
  // Any executor.
  Task<void> close_and_wait();
  bool is_closed() const { return closed_flag_.load(std::memory_order_acquire); }
  // Why the session closed (set once it is closed); on the strand.
  const std::optional<Error>& close_reason() const { return closed_; }
  // Called once, on the strand, when the session closes for any reason (at once, on the strand,
  // when it has closed already). Any thread.
  void on_closed(std::function<void(const Error&)> f);
  std::size_t stream_count() const { return stream_count_.load(std::memory_order_relaxed); }
  // How long the connection's protocols want it kept while it carries no stream (a request-response
  // protocol for a while after its last exchange): the latest of the times asked for. Any thread.
  void keep_alive_until(std::chrono::steady_clock::time_point until);
  std::chrono::steady_clock::time_point kept_alive_until() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(kept_until_.load(std::memory_order_relaxed)));
  }
  // Received bytes that no stream's reader has taken yet, over all streams.
  std::size_t buffered_bytes() const { return buffered_total_; }
  // Bytes queued for sending and not yet handed to the connection.
  std::size_t queued_bytes() const { return queued_size(); }

 private:
  friend class Stream;
  Session(std::shared_ptr<ByteStream> io, bool client, Config config, const asio::any_io_executor& ex);
  Task<void> reader();
  Task<void> writer();
  Task<Result<std::shared_ptr<Stream>>> accept_here(bool acknowledge);
  // Reads and handles one frame; true when its data waits for a reader whose reading would grant
  // the peer more room, so that the reader should have its turn before the next frame is read.
  Task<Result<bool>> read_frame();
  // With `owner` set, the payload lies in it: the queue holds it (and a share of its owner) as a
  // piece of its own instead of a copy.
  void queue_frame(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
                   std::span<const std::uint8_t> payload = {}, const core::SharedBytes* owner = nullptr);
  std::size_t queued_size() const { return queued_.size() + queued_shared_bytes_; }
  void fail_session(Error e, std::optional<std::uint32_t> go_away_code);
  void forget(std::uint32_t id, const Stream* stream);
  std::shared_ptr<Stream> inbound(std::uint32_t id);
  // A buffer for a received frame of `length` bytes (contents undefined), and its return once read:
  // full-size frames reuse a few buffers instead of a fresh allocation each.
  Stream::Chunk take_chunk(std::size_t length);
  void return_chunk(Stream::Chunk chunk);
  // Wakes the first stream waiting for room in the outgoing queue, if there is room.
  void wake_next_writer();
  // A new stream of this session, destroyed on the strand whoever lets it go last.
  std::shared_ptr<Stream> make_stream(std::uint32_t id);
  void count_streams() { stream_count_.store(streams_.size(), std::memory_order_relaxed); }

  std::shared_ptr<ByteStream> io_;
  bool client_;
  Config config_;
  asio::strand<asio::any_io_executor> strand_;
  asio::any_io_executor ex_;  // strand_
  std::uint32_t next_id_;
  std::map<std::uint32_t, std::weak_ptr<Stream>> streams_;  // streams own the session, not the reverse
  std::deque<std::shared_ptr<Stream>> accept_queue_;
  Signal accept_signal_, write_signal_;
  std::deque<std::weak_ptr<Stream>> room_waiters_;  // in arrival order; entries may be stale
  std::vector<std::uint8_t> queued_, sending_;
  // Payloads shared with their writers, each sent after the first `at` bytes of queued_ (sending_).
  struct SharedPiece {
    std::size_t at;
    std::span<const std::uint8_t> bytes;
    core::SharedBytes owner;
  };
  std::vector<SharedPiece> queued_shared_, sending_shared_;
  std::size_t queued_shared_bytes_ = 0;
  std::vector<std::span<const std::uint8_t>> pieces_;          // the writer's gathered write
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_chunks_;  // of `config_.max_data_frame` bytes
  std::size_t buffered_total_ = 0;
  bool writing_ = false;  // the writer is handing a batch to the connection
  bool going_away_ = false;
  std::optional<Error> closed_;
  std::atomic<bool> closed_flag_ = false;                       // closed_ has a value; read anywhere
  std::atomic<std::size_t> stream_count_ = 0;                   // streams_.size(); read anywhere
  std::atomic<std::chrono::steady_clock::rep> kept_until_ = 0;  // see keep_alive_until; any thread
  std::function<void(const Error&)> on_closed_;
};

}  // namespace p2p::yamux
