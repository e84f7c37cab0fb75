// The asynchronous byte stream that every layer of the stack offers the layer above it: a TCP
// connection, a Noise channel over it, a Yamux stream inside that.
//
// Threads: a stream and everything built on it belong to one executor (an io_context run by one
// thread, or a strand); call its operations only from coroutines running on that executor. At most
// one read and one write may be outstanding at a time. `close()` may be called at any moment from
// that executor: outstanding operations then complete with an error.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "p2p/error.hpp"
#include "p2p/varint.hpp"
#include "runtime/deadline.hpp"
#include "runtime/signal.hpp"

namespace p2p {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte into `out` (non-empty); 0 means the peer closed its sending side.
  virtual Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) = 0;
  // Writes all of `data`.
  virtual Task<Result<void>> write(std::span<const std::uint8_t> data) = 0;
  // Writes the pieces in order, as one write of their concatenation. A stream that can takes them as
  // they are (a Noise channel seals straight from them); by default they are joined and written once.
  virtual Task<Result<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces);
  // Ends the sending side; reading goes on.
  virtual Task<Result<void>> close_write() = 0;
  // Tears the stream down at once, in both directions.
  virtual void close() = 0;
  // Moves the stream's input and output to the context of `ex`, whose executor the stream then
  // belongs to; only with no operation outstanding. False, and nothing changed, for a stream that
  // cannot move.
  virtual bool move_to(const asio::any_io_executor& ex) {
    (void)ex;
    return false;
  }
};

// Fills `out` completely; EndOfFile when the stream ends first.
Task<Result<void>> read_exact(ByteStream& s, std::span<std::uint8_t> out);

// Reads an unsigned varint one byte at a time (never more than its 10 bytes). `eof_before_first`
// is set when the stream ended before any byte, which is not an error here.
Task<Result<std::uint64_t>> read_varint(ByteStream& s, bool* eof_before_first = nullptr);

// The runtime's wake-up point and deadline (runtime/signal.hpp, runtime/deadline.hpp).
using runtime::Deadline;
using runtime::Signal;

}  // namespace p2p
