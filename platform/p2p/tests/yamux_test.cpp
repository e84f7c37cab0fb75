// A Yamux session against a scripted peer over an in-memory pipe: the bounds that keep a peer from
// holding our memory, and the close that must leave nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <map>
#include <optional>

#include "memory_pipe.hpp"
#include "p2p/yamux.hpp"
#include "run_async.hpp"
#include "runtime/task_executor.hpp"
#include "yamux_frames.hpp"

namespace {

using namespace p2p;
using namespace p2p::test::yamux_frames;

Task<void> let_run(asio::io_context& io, int rounds = 20) {
  for (int i = 0; i < rounds; ++i) co_await asio::post(io, asio::use_awaitable);
}

// The reader is inside a frame header when the session closes; the header turns out to be a SYN.
// The stream must not be created: neither the session nor a stream may outlive the last reference.
TEST(Yamux, SessionClosedWhileASynArrivesLeavesNothingBehind) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor());
    auto session = yamux::Session::start(ours, /*client=*/true, {}, io.get_executor());
    std::weak_ptr<yamux::Session> weak = session;
    const auto syn = header(kWindowUpdate, kSyn, 2, 0);
    CO_ASSERT_TRUE(co_await peer->write(std::span(syn).first(5)));
    co_await let_run(io);  // the reader now waits for the rest of the header
    session->close();
    CO_ASSERT_TRUE(co_await peer->write(std::span(syn).subspan(5)));
    session.reset();
    ours.reset();
    co_await let_run(io, 200);
    EXPECT_TRUE(weak.expired()) << "the session (and the stream it accepted after closing) leaked";
  });
}

// Passes everything to the pipe, and keeps the pieces of each gathered write.
class RecordingStream final : public ByteStream {
 public:
  explicit RecordingStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override { return inner_->read_some(out); }
  Task<Result<void>> write(std::span<const std::uint8_t> data) override { return inner_->write(data); }
  Task<Result<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces) override {
    gathered.insert(gathered.end(), pieces.begin(), pieces.end());
    return inner_->write_pieces(pieces);
  }
  Task<Result<void>> close_write() override { return inner_->close_write(); }
  void close() override { inner_->close(); }
  std::vector<std::span<const std::uint8_t>> gathered;

 private:
  std::shared_ptr<ByteStream> inner_;
};

// A payload shared with its sender reaches the connection from the sender's buffer, not from a
// copy in the session's queue: every byte of it, in order, in data frames of the stream. Once it
// has gone, the queue lets go of it (the sender is its only holder again).
TEST(Yamux, ASharedPayloadIsWrittenFromItsSendersBufferAndLetGoOnceSent) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor());
    auto recording = std::make_shared<RecordingStream>(ours);
    auto session = yamux::Session::start(recording, /*client=*/true, {}, io.get_executor());
    auto opened = session->open_stream();
    CO_ASSERT_TRUE(opened);
    auto stream = *opened;
    // Within the stream's first window: it all goes without waiting for the peer.
    std::vector<std::uint8_t> payload(200 * 1024 + 3);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    core::SharedBytes shared(payload);
    const std::uint8_t* const first = shared.data();
    auto w = co_await stream->write_shared(shared);
    CO_ASSERT_TRUE(w) << w.error().display();
    co_await let_run(io);

    std::size_t from_sender = 0;
    for (const auto& piece : recording->gathered)
      if (piece.data() >= first && piece.data() + piece.size() <= first + payload.size()) from_sender += piece.size();
    EXPECT_EQ(from_sender, payload.size()) << "bytes of the payload were copied before they were written";

    // The wire: the stream's opening, then its data frames.
    std::vector<std::uint8_t> wire(peer->pending_for_me());
    auto n = co_await peer->read_some(wire);
    CO_ASSERT_TRUE(n);
    wire.resize(*n);
    std::vector<std::uint8_t> data;
    for (std::size_t at = 0; at + kHeaderSize <= wire.size();) {
      const std::uint32_t length = (std::uint32_t(wire[at + 8]) << 24) | (std::uint32_t(wire[at + 9]) << 16) |
                                   (std::uint32_t(wire[at + 10]) << 8) | wire[at + 11];
      const std::uint32_t id = (std::uint32_t(wire[at + 4]) << 24) | (std::uint32_t(wire[at + 5]) << 16) |
                               (std::uint32_t(wire[at + 6]) << 8) | wire[at + 7];
      if (wire[at + 1] == kData) {
        EXPECT_EQ(id, stream->id());
        CO_ASSERT_TRUE(at + kHeaderSize + length <= wire.size());
        data.insert(data.end(), wire.begin() + static_cast<std::ptrdiff_t>(at + kHeaderSize),
                    wire.begin() + static_cast<std::ptrdiff_t>(at + kHeaderSize + length));
        at += kHeaderSize + length;
      } else {
        at += kHeaderSize;
      }
    }
    EXPECT_EQ(data, payload);
    EXPECT_EQ(session->queued_bytes(), 0u);
    EXPECT_EQ(std::move(shared).take().data(), first) << "the session still holds the payload it has sent";
    session->close();
  });
}

// Passes everything to the pipe, and notes with each write how many bytes the session had read.
class ReadCountingStream final : public ByteStream {
 public:
  explicit ReadCountingStream(std::shared_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    auto n = co_await inner_->read_some(out);
    if (n) read += *n;
    co_return n;
  }
  Task<Result<void>> write(std::span<const std::uint8_t> data) override {
    writes.push_back({read, {data.begin(), data.end()}});
    return inner_->write(data);
  }
  Task<Result<void>> close_write() override { return inner_->close_write(); }
  void close() override { inner_->close(); }
  struct Write {
    std::size_t read_before;  // bytes the session had read when it wrote this
    std::vector<std::uint8_t> bytes;
  };
  std::size_t read = 0;
  std::vector<Write> writes;

 private:
  std::shared_ptr<ByteStream> inner_;
};

// The peer fills the stream's whole window (1 MiB in 64 KiB frames) in one go, so that every frame
// has arrived before the session reads the first. Once half the window has arrived, the stream's
// reader gets its turn, and the writer sends the room that frees at once, rather than after the
// session has read every frame there is (the peer would then wait a round trip at the end of a
// message just larger than the window). A stream that is not read grants nothing: the room it
// grants is room that was read.
TEST(Yamux, AReaderKeepingUpGrantsRoomOnceHalfTheWindowHasArrived) {
  constexpr std::uint32_t kFrame = 64 * 1024, kFrames = 16;
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "stream read as its data arrives" : "stream not read");
    test::run_async([reading](asio::io_context& io) -> Task<void> {
      auto [ours, peer] = test::memory_pipe(io.get_executor());
      auto counting = std::make_shared<ReadCountingStream>(ours);
      auto session = yamux::Session::start(counting, /*client=*/true, {}, io.get_executor());
      CO_ASSERT_TRUE(co_await peer->write(header(kWindowUpdate, kSyn, 2, 0)));
      auto accepted = co_await session->accept_stream();
      CO_ASSERT_TRUE(accepted) << accepted.error().display();
      auto stream = *accepted;
      auto taken = std::make_shared<std::size_t>(0);
      if (reading) {
        asio::co_spawn(
            io,
            [stream, taken]() -> Task<void> {
              std::vector<std::uint8_t> buf(kFrame * kFrames);
              while (*taken < buf.size()) {
                auto n = co_await stream->read_some(std::span(buf).subspan(*taken));
                if (!n || *n == 0) break;
                *taken += *n;
              }
            },
            asio::detached);
      }
      co_await let_run(io);
      const std::size_t opened = counting->read;
      std::vector<std::uint8_t> frames;
      for (std::uint32_t i = 0; i < kFrames; ++i) {
        put_header(frames, kData, 0, 2, kFrame);
        frames.resize(frames.size() + kFrame, static_cast<std::uint8_t>(i));
      }
      CO_ASSERT_TRUE(co_await peer->write(frames));
      co_await let_run(io, 200);
      CO_ASSERT_FALSE(session->is_closed()) << session->close_reason()->display();
      EXPECT_EQ(*taken, reading ? frames.size() - kFrames * kHeaderSize : 0u);

      // The stream's window updates without flags, with what the session had read of the data when
      // it wrote each.
      std::vector<std::pair<std::size_t, std::uint32_t>> grants;
      for (const auto& w : counting->writes) {
        for (std::size_t at = 0; at + kHeaderSize <= w.bytes.size(); at += kHeaderSize) {
          const auto* h = w.bytes.data() + at;
          CO_ASSERT_TRUE(h[1] == kWindowUpdate) << "the session sent a frame other than a window update";
          const std::uint16_t flags = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
          const std::uint32_t length =
              (std::uint32_t(h[8]) << 24) | (std::uint32_t(h[9]) << 16) | (std::uint32_t(h[10]) << 8) | h[11];
          if (flags == 0) grants.emplace_back(w.read_before - opened, length);
        }
      }
      if (!reading) {
        EXPECT_TRUE(grants.empty()) << "granted " << grants.front().second << " bytes nobody read";
        EXPECT_EQ(stream->buffered(), std::size_t(kFrame) * kFrames);
        co_await session->close_and_wait();
        co_return;
      }
      CO_ASSERT_FALSE(grants.empty()) << "the peer was never granted more room";
      // Half the window is 8 frames; the grant goes out with the frames read after them, at most two.
      const std::size_t at_most = 10 * (kHeaderSize + kFrame);
      EXPECT_LE(grants.front().first, at_most)
          << "room granted only after " << grants.front().first << " of " << frames.size() << " bytes were read";
      std::size_t granted = 0;
      for (const auto& [at, room] : grants) granted += room;
      EXPECT_LE(granted, *taken) << "granted more room than was read";
      co_await session->close_and_wait();
    });
  }
}

// A peer that sends pings and never reads: the pong replies cannot wait, so once they fill the
// outgoing bound the connection is closed, and the queue never held more than that bound.
TEST(Yamux, PeerThatDoesNotReadItsPongsIsDisconnected) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor(), /*capacity=*/64 * 1024);
    yamux::Config config;
    config.max_outgoing_bytes = 256 * 1024;
    auto session = yamux::Session::start(ours, true, config, io.get_executor());
    std::vector<std::uint8_t> pings;
    for (int i = 0; i < 1000; ++i) {
      const auto h = header(kPing, kSyn, 0, static_cast<std::uint32_t>(i));
      pings.insert(pings.end(), h.begin(), h.end());
    }
    std::size_t most_queued = 0;
    int sent = 0;
    for (; sent < 1000 && !session->is_closed(); ++sent) {
      if (!co_await peer->write(pings)) break;
      co_await let_run(io, 2);
      most_queued = std::max(most_queued, session->queued_bytes());
    }
    co_await let_run(io);
    CO_ASSERT_TRUE(session->is_closed()) << "still open after " << sent << "000 pings";
    EXPECT_NE(session->close_reason()->cause().find("does not read"), std::string::npos)
        << session->close_reason()->display();
    EXPECT_LE(most_queued, config.max_outgoing_bytes);
    EXPECT_LT(sent, 1000);
  });
}

// Unread data over all streams counts against one cap per connection: the frame that would pass it
// closes the connection with GoAway(protocol error), though each stream stays within its window.
TEST(Yamux, UnreadDataOverAllStreamsIsCappedPerConnection) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor());
    yamux::Config config;
    config.max_connection_buffer = 100 * 1024;
    auto session = yamux::Session::start(ours, false, config, io.get_executor());
    std::vector<std::shared_ptr<yamux::Stream>> held;  // accepted, never read
    const std::vector<std::uint8_t> payload(40 * 1024, 0xab);
    for (std::uint32_t id = 1; id <= 7; id += 2) {
      auto frames = header(kWindowUpdate, kSyn, id, 0);
      const auto data = header(kData, 0, id, static_cast<std::uint32_t>(payload.size()));
      frames.insert(frames.end(), data.begin(), data.end());
      frames.insert(frames.end(), payload.begin(), payload.end());
      if (!co_await peer->write(frames)) break;
      co_await let_run(io);
      if (id <= 3) {
        auto s = co_await session->accept_stream();
        CO_ASSERT_TRUE(s) << s.error().display();
        held.push_back(*s);
        EXPECT_EQ(session->buffered_bytes(), held.size() * payload.size());
      }
    }
    CO_ASSERT_TRUE(session->is_closed());
    EXPECT_EQ(session->close_reason()->kind(), ErrorKind::InvalidData) << session->close_reason()->display();
    EXPECT_LE(session->buffered_bytes(), config.max_connection_buffer);
    // Reading frees the count: what the streams still hold is what the session counts.
    std::vector<std::uint8_t> buf(payload.size());
    auto n = co_await held[0]->read_some(buf);
    CO_ASSERT_TRUE(n);
    EXPECT_EQ(session->buffered_bytes(), 2 * payload.size() - *n);
    // What the peer received ends with GoAway(protocol error).
    std::vector<std::uint8_t> got(peer->pending_for_me());
    CO_ASSERT_TRUE(co_await peer->read_some(got));
    CO_ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(got.end() - kHeaderSize, got.end()), header(kGoAway, 0, 0, 1));
  });
}

// Reads of bytes that have arrived are answered in place when the reader runs inside the session's
// strand, even on an executor of its own (a task's executor wrapping that strand): a reader taking a
// message's bytes one at a time, as a length prefix is read, makes no trip through the executor's
// queue per byte. The end of the stream and a reset are answered in place as well.
TEST(Yamux, ReadsOfArrivedBytesInsideTheStrandCompleteInPlace) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor());
    auto session = yamux::Session::start(ours, /*client=*/true, {}, io.get_executor());
    constexpr std::uint32_t kBytes = 64;
    auto frames = header(kWindowUpdate, kSyn, 2, 0);
    put_header(frames, kData, kFin, 2, kBytes);
    for (std::uint32_t i = 0; i < kBytes; ++i) frames.push_back(static_cast<std::uint8_t>(i));
    put_header(frames, kData, kSyn, 4, 1);
    frames.push_back(0xee);
    put_header(frames, kWindowUpdate, kRst, 4, 0);
    CO_ASSERT_TRUE(co_await peer->write(frames));
    auto ended = co_await session->accept_stream();
    CO_ASSERT_TRUE(ended);
    auto reset = co_await session->accept_stream();
    CO_ASSERT_TRUE(reset);
    co_await let_run(io);  // every frame has been read by the session
    const auto* strand = session->executor().target<asio::strand<asio::any_io_executor>>();
    CO_ASSERT_TRUE(strand != nullptr);
    const runtime::TaskExecutor<asio::strand<asio::any_io_executor>> task_executor(*strand);
    struct Outcome {
      std::vector<std::uint8_t> bytes;
      std::optional<Result<std::size_t>> at_end, after_reset;
      bool done = false;
    };
    auto out = std::make_shared<Outcome>();
    asio::co_spawn(
        task_executor,
        [out, a = *ended, b = *reset]() -> Task<void> {
          for (;;) {
            std::uint8_t byte = 0;
            auto n = co_await a->read_some(std::span(&byte, 1));
            if (!n || *n == 0) {
              out->at_end = std::move(n);
              break;
            }
            out->bytes.push_back(byte);
          }
          std::uint8_t rest[4];
          out->after_reset = co_await b->read_some(rest);  // its one byte arrived before the reset
          out->after_reset = co_await b->read_some(rest);
          out->done = true;
        },
        asio::detached);
    // A few turns of the queue: the reader's start and its end, not a turn per byte.
    co_await let_run(io, 4);
    CO_ASSERT_TRUE(out->done) << "after " << out->bytes.size() << " of " << kBytes << " bytes";
    CO_ASSERT_EQ(out->bytes.size(), std::size_t(kBytes));
    for (std::uint32_t i = 0; i < kBytes; ++i) EXPECT_EQ(out->bytes[i], i);
    CO_ASSERT_TRUE(out->at_end && *out->at_end);
    EXPECT_EQ(**out->at_end, 0u) << "the end of the stream reads as 0 bytes";
    CO_ASSERT_TRUE(out->after_reset);
    EXPECT_FALSE(*out->after_reset) << "a reset stream fails its reads";
    co_await session->close_and_wait();
  });
}

// Found by the fuzzer: the peer resets stream 1 and opens id 1 again while our first stream object
// still lives. Dropping the old object must not make the session forget the new stream, whose reader
// must then still be woken when the session closes.
TEST(Yamux, ReopenedIdAfterResetIsStillWokenOnClose) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [ours, peer] = test::memory_pipe(io.get_executor());
    auto session = yamux::Session::start(ours, false, {}, io.get_executor());
    auto frames = header(kData, kSyn | kRst, 1, 1);
    frames.push_back(2);
    const auto again = header(kWindowUpdate, kSyn, 1, 0);
    frames.insert(frames.end(), again.begin(), again.end());
    CO_ASSERT_TRUE(co_await peer->write(frames));
    auto first = co_await session->accept_stream();
    CO_ASSERT_TRUE(first);
    auto second = co_await session->accept_stream();
    CO_ASSERT_TRUE(second);
    first->reset();  // the old object goes away while the new stream of that id lives
    EXPECT_EQ(session->stream_count(), 1u);
    CO_ASSERT_TRUE(co_await peer->close_write());
    std::vector<std::uint8_t> buf(8);
    auto r = co_await (*second)->read_some(buf);  // must end: the session closes on the peer's end
    EXPECT_FALSE(r);
    EXPECT_TRUE(session->is_closed());
  });
}

// Many streams write at once through a small outgoing queue: they wait for room in line, each
// passing the turn on, so every write completes (one stream reset while it waits fails alone and
// stops nobody), every byte arrives, and the queue never holds more than its bound and one frame
// (besides the session's own small frames).
TEST(Yamux, WritersWaitingForQueueRoomAllFinishInTurn) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [a, b] = test::memory_pipe(io.get_executor(), /*capacity=*/8 * 1024);
    yamux::Config config;
    config.max_queued_bytes = 16 * 1024;
    config.max_data_frame = 4 * 1024;
    auto client = yamux::Session::start(a, true, config, io.get_executor());
    constexpr std::size_t kStreams = 20, kBytes = 40 * 1024, kReset = 7;
    // Shared with the detached readers and writers, which may outlive a failed test's body.
    struct State {
      std::map<std::uint32_t, std::size_t> received;  // by stream id, once its reader ended cleanly
      std::size_t readers_done = 0;
      std::vector<std::optional<Result<void>>> results = std::vector<std::optional<Result<void>>>(kStreams);
      std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(kBytes, 0x33);
    };
    auto st = std::make_shared<State>();
    std::vector<std::shared_ptr<yamux::Stream>> streams;
    for (std::size_t i = 0; i < kStreams; ++i) {
      auto s = client->open_stream();
      CO_ASSERT_TRUE(s);
      streams.push_back(*s);
    }
    for (std::size_t i = 0; i < kStreams; ++i) {
      asio::co_spawn(
          io,
          [st, i, s = streams[i]]() -> Task<void> {
            auto w = co_await s->write(st->payload);
            if (w) w = co_await s->close_write();
            st->results[i] = std::move(w);
          },
          asio::detached);
    }
    std::size_t most_queued = 0;
    for (int round = 0; round < 1000 && most_queued < config.max_queued_bytes; ++round) {
      co_await let_run(io, 1);
      most_queued = std::max(most_queued, client->queued_bytes());
    }
    EXPECT_GE(most_queued, config.max_queued_bytes) << "the writers never had to wait";
    EXPECT_FALSE(st->results[kReset].has_value()) << "the stream to reset finished before it could be reset";
    streams[kReset]->reset();

    // Only now does the peer read: until here the pipe stayed full and the writers waited in line.
    auto server = yamux::Session::start(b, false, {}, io.get_executor());
    asio::co_spawn(
        io,
        [st, server, &io]() -> Task<void> {
          for (std::size_t i = 0; i < kStreams; ++i) {
            auto s = co_await server->accept_stream();
            if (!s) co_return;
            asio::co_spawn(
                io,
                [st, s = *s]() -> Task<void> {
                  std::vector<std::uint8_t> buf(3000);
                  std::size_t total = 0;
                  for (;;) {
                    auto n = co_await s->read_some(buf);
                    if (!n || *n == 0) {
                      if (n) st->received[s->id()] = total;
                      break;
                    }
                    total += *n;
                  }
                  ++st->readers_done;
                },
                asio::detached);
          }
        },
        asio::detached);

    const auto finished = [&] {
      return st->readers_done == kStreams &&
             std::all_of(st->results.begin(), st->results.end(), [](const auto& r) { return r.has_value(); });
    };
    for (int round = 0; round < 200'000 && !finished(); ++round) {
      co_await let_run(io, 1);
      most_queued = std::max(most_queued, client->queued_bytes());
    }
    client->close();
    server->close();
    co_await let_run(io);
    CO_ASSERT_TRUE(finished()) << "writers left waiting: a turn was lost";
    // The bound, one data frame past it and the session's own small frames (SYNs, the RST).
    EXPECT_LE(most_queued, config.max_queued_bytes + config.max_data_frame + 12 * (kStreams + 2));
    for (std::size_t i = 0; i < kStreams; ++i) {
      if (i == kReset) {
        EXPECT_FALSE(*st->results[i]) << "the reset stream's write went on";
        EXPECT_FALSE(st->received.contains(streams[i]->id()));
      } else {
        EXPECT_TRUE(*st->results[i]) << "stream " << i << ": " << st->results[i]->error().display();
        EXPECT_EQ(st->received[streams[i]->id()], kBytes) << "stream " << i;
      }
    }
  });
}

}  // namespace
