/*
 * Builds gathered writes, exact-length reads and length-prefix reads on a stream's `read_some` and
 * `write`, passing their errors on unchanged and taking a read of 0 bytes as the end of the
 * stream.
 */
#include "p2p/byte_stream.hpp"

namespace p2p {

Task<Result<void>> ByteStream::write_pieces(std::span<const std::span<const std::uint8_t>> pieces) {
  // A lone piece goes out without the copy made below.
  if (pieces.size() == 1) co_return co_await write(pieces.front());
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  std::vector<std::uint8_t> joined;
  joined.reserve(total);
  for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
  co_return co_await write(joined);
}

// An empty `out` succeeds without touching the stream.
Task<Result<void>> read_exact(ByteStream& s, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = co_await s.read_some(out.subspan(got));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0)
      co_return fail(ErrorKind::EndOfFile,
                     "stream ended after " + std::to_string(got) + " of " + std::to_string(out.size()) + " bytes");
    got += *n;
  }
  co_return Result<void>{};
}

Task<Result<std::uint64_t>> read_varint(ByteStream& s, bool* eof_before_first) {
  if (eof_before_first) *eof_before_first = false;
  varint::Decoder d;
  for (;;) {
    std::uint8_t b = 0;
    // One byte per read, so that nothing after the prefix is consumed.
    auto n = co_await s.read_some(std::span(&b, 1));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) {
      if (d.count() == 0 && eof_before_first) {
        *eof_before_first = true;
        // Not a decoded value: the caller must check the flag to tell it from a real 0. Without
        // the pointer, this end is an EndOfFile error.
        co_return 0;
      }
      co_return fail(ErrorKind::EndOfFile, "stream ended inside a length prefix");
    }
    switch (d.push(b)) {
      case varint::Step::NeedMore:
        continue;
      case varint::Step::Done:
        // Bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
        co_return d.value();
      case varint::Step::Overflow:
        co_return fail(ErrorKind::InvalidData, "overflow in variable-length integer");
      case varint::Step::NotMinimal:
        // For example 0x80 0x00, zero in two bytes.
        co_return fail(ErrorKind::InvalidData, "variable-length integer not in its shortest form");
    }
  }
}

}  // namespace p2p
