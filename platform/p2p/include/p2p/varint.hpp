// Unsigned variable-length integers of the multiformats encoding: seven bits per byte, least
// significant group first, the high bit set on every byte but the last, at most 10 bytes for 64 bits.
// Decoding refuses values that overflow 64 bits and forms that are not the shortest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace p2p::varint {

inline constexpr std::size_t kMaxBytes = 10;

inline std::size_t encode(std::uint64_t value, std::uint8_t* out) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

// Inlined with a constant value into a caller's empty vector, g++ 12 warns that the insertion
// writes into a region of size 0 (-Wstringop-overflow: a false positive of vector::insert).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
inline void append(std::vector<std::uint8_t>& out, std::uint64_t value) {
  std::uint8_t buf[kMaxBytes];
  const std::size_t n = encode(value, buf);
  out.insert(out.end(), buf, buf + n);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

enum class Step { NeedMore, Done, Overflow, NotMinimal };

// Incremental decoder, fed one byte at a time; never accepts more than kMaxBytes bytes.
class Decoder {
 public:
  Step push(std::uint8_t byte) {
    if (count_ == kMaxBytes) return Step::Overflow;
    const std::uint64_t group = byte & 0x7f;
    if (count_ == 9 && (group > 1)) return Step::Overflow;
    value_ |= group << (7 * count_);
    ++count_;
    if (byte & 0x80) return count_ == kMaxBytes ? Step::Overflow : Step::NeedMore;
    if (count_ > 1 && group == 0) return Step::NotMinimal;
    return Step::Done;
  }
  std::uint64_t value() const { return value_; }
  std::size_t count() const { return count_; }

 private:
  std::uint64_t value_ = 0;
  std::size_t count_ = 0;
};

struct Decoded {
  std::uint64_t value;
  std::size_t length;
};

// Decodes one varint at the start of `in`; Step::NeedMore when `in` ends inside it.
inline Step decode(std::span<const std::uint8_t> in, Decoded& out) {
  Decoder d;
  for (std::uint8_t b : in) {
    const Step s = d.push(b);
    if (s == Step::NeedMore) continue;
    if (s == Step::Done) out = Decoded{d.value(), d.count()};
    return s;
  }
  return Step::NeedMore;
}

}  // namespace p2p::varint
