// The Noise stream's large writes and reads, whose frames are sealed and opened by several threads
// at once: the bytes on the wire are those of frames sealed one by one in order, frames that arrive in
// pieces are read in order, a frame that fails authentication ends the stream after the frames
// before it, and closing or tearing down mid-transfer neither hangs nor touches freed memory. The
// frames are shared whatever the machine's load.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "memory_pipe.hpp"
#include "p2p/frame_sharing.hpp"
#include "p2p/noise.hpp"
#include "p2p/swarm.hpp"
#include "run_async.hpp"

// A named namespace: the test binary may compile its files as one.
namespace noise_stream_test {

using namespace p2p;
using noise::CipherState;
using noise::kMaxPlaintext;
using noise::kTagSize;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return k;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i + (i >> 11));
  return out;
}

const std::vector<std::size_t> kOneSize = {64 * 1024};

// Everything up to the end of the stream, or the error that ended it (and what came before it).
struct ReadAll {
  Bytes bytes;
  std::optional<Error> error;
};
Task<ReadAll> read_all(ByteStream& s, const std::vector<std::size_t>& read_sizes = kOneSize) {
  ReadAll out;
  Bytes buf(*std::max_element(read_sizes.begin(), read_sizes.end()));
  for (std::size_t i = 0;; ++i) {
    auto n = co_await s.read_some(std::span(buf).first(read_sizes[i % read_sizes.size()]));
    if (!n) {
      out.error = n.error();
      co_return out;
    }
    if (*n == 0) co_return out;
    out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

Task<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Below, at and above the size from which a write shares its frames, and many frames at once.
const std::vector<std::size_t> kWrites = {100, 3 << 20,       2 * kMaxPlaintext, 2 * kMaxPlaintext + 1,
                                          1,   (1 << 20) + 5, 200 * 1024,        kMaxPlaintext};

// Each write is cut into full frames and a last one, each sealed with the next nonce of `k`.
void expect_frames_sealed_in_order(const Bytes& raw, const std::vector<Bytes>& sent, std::uint8_t k) {
  CipherState oracle(key(k));
  std::size_t at = 0;
  for (const Bytes& p : sent) {
    for (std::size_t from = 0; from < p.size(); from += kMaxPlaintext) {
      const std::size_t n = std::min(kMaxPlaintext, p.size() - from);
      ASSERT_GE(raw.size(), at + 2 + n + kTagSize);
      EXPECT_EQ((std::size_t(raw[at]) << 8) | raw[at + 1], n + kTagSize);
      Bytes plain(n);
      auto r = oracle.decrypt({}, std::span(raw).subspan(at + 2, n + kTagSize), plain.data());
      ASSERT_TRUE(r) << "frame at " << at << ": " << r.error().display();
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), p.begin() + static_cast<std::ptrdiff_t>(from)));
      at += 2 + n + kTagSize;
    }
  }
  EXPECT_EQ(at, raw.size());
}

TEST(NoiseStream, LargeWritesPutOnTheWireTheFramesSealedOneByOneInOrder) {
  noise::set_frame_sharing(noise::FrameSharing::Always);
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto [a, b] = test::memory_pipe(io.get_executor());
    noise::NoiseStream tx(a, CipherState(key(1)), CipherState(key(2)));
    std::vector<Bytes> sent;
    for (std::size_t i = 0; i < kWrites.size(); ++i) {
      sent.push_back(pattern(kWrites[i], static_cast<std::uint8_t>(i)));
      auto r = co_await tx.write(sent.back());
      CO_ASSERT_TRUE(r) << r.error().display();
    }
    CO_ASSERT_TRUE(co_await tx.close_write());
    auto raw = co_await read_all(*b);
    CO_ASSERT_FALSE(raw.error);
    expect_frames_sealed_in_order(raw.bytes, sent, 1);
  });
}

// A gathered write puts on the wire the frames of one write of its pieces' concatenation, whether
// its frames are shared with cipher threads or not: frames that begin and end inside pieces, pieces
// of a few bytes between large ones (the multiplexer's headers between payloads), empty pieces.
TEST(NoiseStream, AGatheredWritePutsOnTheWireTheFramesOfItsConcatenation) {
  for (const auto mode : {noise::FrameSharing::Always, noise::FrameSharing::Never}) {
    SCOPED_TRACE(mode == noise::FrameSharing::Always ? "frames shared" : "frames sealed here");
    noise::set_frame_sharing(mode);
    test::run_async([](asio::io_context& io) -> Task<void> {
      auto [a, b] = test::memory_pipe(io.get_executor());
      noise::NoiseStream tx(a, CipherState(key(1)), CipherState(key(2)));
      const std::vector<std::vector<std::size_t>> layouts = {
          {12, 65536, 12, 65536, 12, 65536, 12, 1000},
          {0, 3 * kMaxPlaintext + 7, 0},
          {1, 1, 1},
          {kMaxPlaintext - 1, 2, kMaxPlaintext - 1, 300000},
          // Pieces that cross the boundaries of the runs a write sealed here is written in.
          {4 * kMaxPlaintext - 5, 10, 4 * kMaxPlaintext + 3, 12, 1},
      };
      std::vector<Bytes> sent;
      for (std::size_t i = 0; i < layouts.size(); ++i) {
        std::size_t total = 0;
        for (auto n : layouts[i]) total += n;
        sent.push_back(pattern(total, static_cast<std::uint8_t>(40 + i)));
        std::vector<std::span<const std::uint8_t>> pieces;
        std::size_t at = 0;
        for (auto n : layouts[i]) {
          pieces.emplace_back(sent.back().data() + at, n);
          at += n;
        }
        auto r = co_await tx.write_pieces(pieces);
        CO_ASSERT_TRUE(r) << r.error().display();
      }
      CO_ASSERT_TRUE(co_await tx.close_write());
      auto raw = co_await read_all(*b);
      CO_ASSERT_FALSE(raw.error);
      expect_frames_sealed_in_order(raw.bytes, sent, 1);
    });
  }
}

// Several streams on one thread write large messages at once, as a client's connections to the
// nodes of a cluster do: their frames are sealed by several cipher threads at the same time, each
// with a state of its own, and every stream's wire still holds its own frames in order.
constexpr std::size_t kStreams = 5;

TEST(NoiseStream, LargeWritesOfStreamsSharingOneThreadAreSealedAtOnceAndStayInOrder) {
  noise::set_frame_sharing(noise::FrameSharing::Always);
  test::run_async([](asio::io_context& io) -> Task<void> {
    std::vector<std::shared_ptr<test::MemoryPipeEnd>> wires;
    std::vector<std::shared_ptr<noise::NoiseStream>> streams;
    std::vector<std::vector<Bytes>> sent(kStreams);
    for (std::size_t s = 0; s < kStreams; ++s) {
      auto [a, b] = test::memory_pipe(io.get_executor());
      streams.push_back(std::make_shared<noise::NoiseStream>(a, CipherState(key(static_cast<std::uint8_t>(10 + s))),
                                                             CipherState(key(2))));
      wires.push_back(b);
      for (std::size_t i = 0; i < kWrites.size(); ++i)
        sent[s].push_back(pattern(kWrites[i], static_cast<std::uint8_t>(s * 16 + i)));
    }
    auto done = std::make_shared<runtime::Signal>();
    auto left = std::make_shared<std::size_t>(kStreams);
    for (std::size_t s = 0; s < kStreams; ++s)
      asio::co_spawn(
          io,
          [](std::shared_ptr<noise::NoiseStream> tx, const std::vector<Bytes>* writes,
             std::shared_ptr<runtime::Signal> done, std::shared_ptr<std::size_t> left) -> Task<void> {
            for (const Bytes& w : *writes) {
              auto r = co_await tx->write(w);
              EXPECT_TRUE(r) << r.error().display();
            }
            EXPECT_TRUE(co_await tx->close_write());
            if (--*left == 0) done->notify();
          }(streams[s], &sent[s], done, left),
          asio::detached);
    while (*left > 0) co_await done->wait();
    for (std::size_t s = 0; s < kStreams; ++s) {
      SCOPED_TRACE(testing::Message() << "stream " << s);
      auto raw = co_await read_all(*wires[s]);
      CO_ASSERT_FALSE(raw.error);
      expect_frames_sealed_in_order(raw.bytes, sent[s], static_cast<std::uint8_t>(10 + s));
    }
  });
}

// A wire that takes every write at once (a socket with room to spare) and notes each in `log`. Its
// first write also hands `on_first_write` to the executor and then holds the thread a while, long
// enough for the cipher threads to seal every frame still to come: the stream then always finds
// frames ready to write.
class EagerWire final : public ByteStream {
 public:
  EagerWire(std::vector<std::string>& log, std::string name, std::function<void()> on_first_write = {})
      : log_(log), name_(std::move(name)), on_first_write_(std::move(on_first_write)) {}
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t>) override { co_return 0; }
  Task<Result<void>> write(std::span<const std::uint8_t> data) override {
    log_.push_back(name_ + " wrote");
    bytes += data.size();
    if (auto first = std::exchange(on_first_write_, {})) {
      asio::post(co_await asio::this_coro::executor, std::move(first));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    co_return Result<void>{};
  }
  Task<Result<void>> close_write() override { co_return Result<void>{}; }
  void close() override {}
  std::size_t bytes = 0;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  std::function<void()> on_first_write_;
};

// A large write whose frames are always ready to write still lets the other streams of its thread
// run between its runs of frames: one that comes to write meanwhile starts (and so has its frames
// sealed) before the first has written everything, rather than after. So does a write whose frames
// are all sealed by the stream's own thread.
TEST(NoiseStream, ALargeWriteLetsAnotherStreamOfItsThreadStartBeforeItHasWrittenEverything) {
  // Shared frames last: a run of them that finds every frame ready at once skips the test.
  for (const auto mode : {noise::FrameSharing::Never, noise::FrameSharing::Always}) {
    SCOPED_TRACE(mode == noise::FrameSharing::Always ? "frames shared" : "frames sealed here");
    noise::set_frame_sharing(mode);
    // Many frames: the first run the writer finds ready is a few of them, however fast the cipher
    // threads are; should it ever be all of them, there was no second run to let anyone in before.
    // Sealed here, the runs are always of a few frames.
    const bool runs_certain = mode == noise::FrameSharing::Never;
    const Bytes payload = pattern(256 * kMaxPlaintext, 9);
    const std::size_t wire_bytes = payload.size() + 256 * (2 + kTagSize);
    bool observed = false;
    for (int attempt = 0; attempt < 3 && !observed; ++attempt) {
      std::vector<std::string> log;
      test::run_async([&](asio::io_context& io) -> Task<void> {
        auto other_wire = std::make_shared<EagerWire>(log, "other");
        auto other = std::make_shared<noise::NoiseStream>(other_wire, CipherState(key(5)), CipherState(key(6)));
        auto other_done = std::make_shared<runtime::Signal>();
        auto other_finished = std::make_shared<bool>(false);
        auto start_other = [&io, &log, other, &payload, other_done, other_finished] {
          log.push_back("other starts");
          asio::co_spawn(
              io,
              [](std::shared_ptr<noise::NoiseStream> s, const Bytes& p, std::shared_ptr<runtime::Signal> done,
                 std::shared_ptr<bool> finished) -> Task<void> {
                auto r = co_await s->write(p);
                EXPECT_TRUE(r) << r.error().display();
                *finished = true;
                done->notify();
              }(other, payload, other_done, other_finished),
              asio::detached);
        };
        auto first_wire = std::make_shared<EagerWire>(log, "first", start_other);
        noise::NoiseStream first(first_wire, CipherState(key(3)), CipherState(key(4)));
        auto r = co_await first.write(payload);
        CO_ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(first_wire->bytes, wire_bytes);
        while (!*other_finished) co_await other_done->wait();
        EXPECT_EQ(other_wire->bytes, wire_bytes);
      });
      const auto first_writes = std::count(log.begin(), log.end(), "first wrote");
      if (first_writes < 2) {
        if (!runs_certain) continue;
        ADD_FAILURE() << "a write sealed here went to its wire in one piece";
        break;
      }
      observed = true;
      // Places in the log: where the other started, and the first stream's last run of frames.
      const auto other_starts = std::find(log.begin(), log.end(), "other starts") - log.begin();
      const auto last_run = log.rend() - std::find(log.rbegin(), log.rend(), "first wrote") - 1;
      EXPECT_LT(other_starts, last_run) << "the other stream started only after the first one's " << first_writes
                                        << " runs of frames";
    }
    if (!observed && !runs_certain) GTEST_SKIP() << "each write found every frame ready at once: no run to pause after";
  }
}

// Frames sealed one by one by a separate state reach the stream in pieces of the given size.
struct Delivery {
  std::size_t piece;
  std::optional<std::size_t> corrupt_frame;  // a ciphertext byte of this frame is flipped
};

const std::vector<std::size_t> kLaterFrames = {1, 500, 20000, kMaxPlaintext, kMaxPlaintext, kMaxPlaintext, 7};
const std::vector<std::size_t> kReadSizes = {12, 65536, 1, 300000, 4096};

TEST(NoiseStream, ReadsFramesArrivingInPiecesAndStopsAtTheFirstThatFailsAuthentication) {
  noise::set_frame_sharing(noise::FrameSharing::Always);
  for (const Delivery& d : {Delivery{8 << 20, {}}, Delivery{70001, {}}, Delivery{4096, {}}, Delivery{1 << 20, 9},
                            Delivery{70001, 0}, Delivery{65537 * 3, 13}}) {
    SCOPED_TRACE(testing::Message() << "piece " << d.piece << ", corrupt " << d.corrupt_frame.value_or(99));
    test::run_async([&d](asio::io_context& io) -> Task<void> {
      // Twelve full frames, then small ones, then full ones again.
      std::vector<std::size_t> frames(12, kMaxPlaintext);
      frames.insert(frames.end(), kLaterFrames.begin(), kLaterFrames.end());
      CipherState sealer(key(5));
      Bytes raw, plain, before_corrupt;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes p = pattern(frames[i], static_cast<std::uint8_t>(i));
        const std::size_t at = raw.size();
        raw.resize(at + 2 + p.size() + kTagSize);
        raw[at] = static_cast<std::uint8_t>((p.size() + kTagSize) >> 8);
        raw[at + 1] = static_cast<std::uint8_t>(p.size() + kTagSize);
        CO_ASSERT_TRUE(sealer.encrypt({}, p, raw.data() + at + 2));
        if (d.corrupt_frame == i) {
          raw[at + 2 + p.size() / 2] ^= 0x40;
          before_corrupt = plain;
        }
        plain.insert(plain.end(), p.begin(), p.end());
      }
      auto [a, b] = test::memory_pipe(io.get_executor());
      asio::co_spawn(
          io,
          [](std::shared_ptr<test::MemoryPipeEnd> to, Bytes raw, std::size_t piece) -> Task<void> {
            for (std::size_t at = 0; at < raw.size(); at += piece) {
              co_await to->write(std::span(raw).subspan(at, std::min(piece, raw.size() - at)));
              co_await asio::post(asio::use_awaitable);  // the reader runs between pieces
            }
            co_await to->close_write();
          }(a, raw, d.piece),
          asio::detached);
      noise::NoiseStream rx(b, CipherState(key(6)), CipherState(key(5)));
      auto got = co_await read_all(rx, kReadSizes);
      if (!d.corrupt_frame) {
        EXPECT_FALSE(got.error) << got.error->display();
        EXPECT_TRUE(got.bytes == plain);
        co_return;
      }
      CO_ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->kind(), ErrorKind::InvalidData) << got.error->display();
      EXPECT_TRUE(got.bytes == before_corrupt)
          << got.bytes.size() << " bytes read, " << before_corrupt.size() << " before the bad frame";
      Bytes more(100);
      EXPECT_FALSE(co_await rx.read_some(more)) << "the stream reads nothing after a bad frame";
    });
  }
}

TEST(NoiseStream, CloseDuringALargeWriteFailsTheWriteAndTheStreamThenGoes) {
  noise::set_frame_sharing(noise::FrameSharing::Always);
  test::run_async([](asio::io_context& io) -> Task<void> {
    // The peer takes 256 KiB and then reads nothing: the write waits on the pipe with frames in hand.
    auto [a, b] = test::memory_pipe(io.get_executor(), 256 * 1024);
    auto tx = std::make_shared<noise::NoiseStream>(a, CipherState(key(1)), CipherState(key(2)));
    const Bytes big = pattern(32 << 20, 1);
    std::optional<Result<void>> result;
    asio::co_spawn(
        io,
        [](std::shared_ptr<noise::NoiseStream> s, Bytes data, auto* out) -> Task<void> {
          *out = co_await s->write(data);
        }(tx, big, &result),
        asio::detached);
    for (int i = 0; i < 500 && b->pending_for_me() == 0; ++i) co_await pause_for(std::chrono::milliseconds(2));
    CO_ASSERT_TRUE(b->pending_for_me() > 0);
    EXPECT_FALSE(result);
    tx->close();
    for (int i = 0; i < 1000 && !result; ++i) co_await pause_for(std::chrono::milliseconds(2));
    CO_ASSERT_TRUE(result) << "the write did not end after close()";
    EXPECT_FALSE(*result);
    tx.reset();
  });
}

TEST(NoiseStream, SwarmDestroyedMidTransferEndsTheWriterAndThePeersConnection) {
  noise::set_frame_sharing(noise::FrameSharing::Always);
  test::run_async([](asio::io_context& io) -> Task<void> {
    std::optional<Swarm> a(std::in_place, io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    // Shared: the handler may still read what was buffered after the test's frame is gone.
    auto received = std::make_shared<std::size_t>(0);
    b.handle("/sink/1", [received](StreamPtr s, PeerId) -> Task<void> {
      Bytes buf(64 * 1024);
      for (;;) {
        auto n = co_await s->read_some(buf);
        if (!n || *n == 0) co_return;
        *received += *n;
      }
    });
    auto addr = b.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    CO_ASSERT_TRUE(addr) << addr.error().display();
    const Multiaddr to_b = addr->with(multiaddr_component::P2p{b.local_peer_id()});
    auto peer = co_await a->dial(to_b);
    CO_ASSERT_TRUE(peer) << peer.error().display();
    auto s = co_await a->open_stream(b.local_peer_id(), "/sink/1");
    CO_ASSERT_TRUE(s) << s.error().display();
    std::optional<Result<void>> result;
    asio::co_spawn(
        io,
        [](StreamPtr s, auto* out) -> Task<void> {
          const Bytes chunk = pattern(1 << 20, 3);
          for (;;) {
            auto r = co_await s->write(chunk);
            if (!r) {
              *out = r;
              co_return;
            }
          }
        }(*s, &result),
        asio::detached);
    for (int i = 0; i < 2500 && *received < (8 << 20); ++i) co_await pause_for(std::chrono::milliseconds(2));
    CO_ASSERT_GE(*received, std::size_t(8 << 20));
    a.reset();
    for (int i = 0; i < 2500 && (!result || !b.connected_peers().empty()); ++i)
      co_await pause_for(std::chrono::milliseconds(2));
    CO_ASSERT_TRUE(result) << "the writer did not end when its swarm went";
    EXPECT_FALSE(*result);
    EXPECT_TRUE(b.connected_peers().empty());
  });
}

}  // namespace noise_stream_test
