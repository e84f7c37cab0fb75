/*
 * Encodes and decodes RLP, Ethereum's nested byte-string format. On the way out, strings and lists
 * share put_length for their prefix, and ListBuilder gathers encoded items in payload_ so that
 * finish can put the total length in front. On the way in, decode runs decode_item over a Cursor;
 * it reads a prefix through read_header and recurses into lists. The decoder refuses prefixes that
 * are longer than the value needs.
 */
#include "eth/rlp.hpp"

namespace eth::rlp {

namespace {

// Lengths up to 55 fit in the prefix byte itself: 3 with base 0x80 gives 0x83. For longer ones the
// prefix holds the count of length bytes that follow: 1024 with base 0xb7 gives 0xb9 0x04 0x00.
void put_length(Bytes& out, std::size_t length, std::uint8_t short_base, std::uint8_t long_base) {
  if (length < 56) {
    out.push_back(static_cast<std::uint8_t>(short_base + length));
    return;
  }
  std::uint8_t be[8];
  int n = 0;
  for (std::size_t v = length; v > 0; v >>= 8) be[n++] = static_cast<std::uint8_t>(v & 0xff);
  out.push_back(static_cast<std::uint8_t>(long_base + n));
  for (int i = n - 1; i >= 0; --i) out.push_back(be[i]);
}

struct Cursor {
  std::span<const std::uint8_t> in;
  std::size_t pos = 0;
};

std::expected<Item, DecodeError> decode_item(Cursor& c, std::size_t depth);

// Reads the prefix at c.pos; returns (is_list, payload offset, payload length).
std::expected<std::tuple<bool, std::size_t, std::size_t>, DecodeError> read_header(Cursor& c) {
  const std::size_t remaining = c.in.size() - c.pos;
  if (remaining == 0) return std::unexpected(DecodeError{"unexpected end of input"});
  const std::uint8_t p = c.in[c.pos];
  if (p < 0x80) return std::tuple{false, c.pos, std::size_t{1}};
  const bool list = p >= 0xc0;
  const std::uint8_t base = list ? 0xc0 : 0x80;
  const std::uint8_t offset = p - base;
  if (offset < 56) {
    const std::size_t len = offset;
    if (len > remaining - 1) return std::unexpected(DecodeError{"length runs past the input"});
    if (!list && len == 1 && c.in[c.pos + 1] < 0x80) {
      return std::unexpected(DecodeError{"single byte below 0x80 must not be wrapped"});
    }
    return std::tuple{list, c.pos + 1, len};
  }
  // The long form starts at offset 56, so this is 1 to 8. Prefix 0xb9 has offset 57 and is
  // followed by 2 length bytes.
  const std::size_t len_of_len = offset - 55;
  if (len_of_len > 8) return std::unexpected(DecodeError{"length of length exceeds 8 bytes"});
  if (len_of_len > remaining - 1) return std::unexpected(DecodeError{"length runs past the input"});
  if (c.in[c.pos + 1] == 0) return std::unexpected(DecodeError{"length has a leading zero"});
  std::size_t len = 0;
  for (std::size_t i = 0; i < len_of_len; ++i) {
    if (len > (SIZE_MAX >> 8)) return std::unexpected(DecodeError{"length overflows"});
    len = (len << 8) | c.in[c.pos + 1 + i];
  }
  if (len < 56) return std::unexpected(DecodeError{"long form used for a short length"});
  // The subtraction cannot wrap, because len_of_len was checked against remaining - 1 above.
  // Comparing this way also avoids adding a huge len to the position.
  if (len > remaining - 1 - len_of_len) return std::unexpected(DecodeError{"length runs past the input"});
  return std::tuple{list, c.pos + 1 + len_of_len, len};
}

std::expected<Item, DecodeError> decode_item(Cursor& c, std::size_t depth) {
  if (depth > kMaxDepth) return std::unexpected(DecodeError{"nesting too deep"});
  auto header = read_header(c);
  if (!header) return std::unexpected(header.error());
  const auto [list, start, len] = *header;
  Item item;
  item.is_list = list;
  if (!list) {
    item.bytes.assign(c.in.begin() + start, c.in.begin() + start + len);
    c.pos = start + len;
    return item;
  }
  // The inner span ends where the list ends, so a child that claims more bytes than its parent
  // holds fails in read_header. It starts at 0, which keeps inner.pos on the same scale as c.pos.
  Cursor inner{c.in.subspan(0, start + len), start};
  while (inner.pos < start + len) {
    auto child = decode_item(inner, depth + 1);
    if (!child) return std::unexpected(child.error());
    item.items.push_back(std::move(*child));
  }
  c.pos = start + len;
  return item;
}

}  // namespace

Bytes encode_bytes(std::span<const std::uint8_t> bytes) {
  Bytes out;
  if (bytes.size() == 1 && bytes[0] < 0x80) {
    out.push_back(bytes[0]);
    return out;
  }
  // Nine covers the largest prefix: one byte plus eight length bytes.
  out.reserve(bytes.size() + 9);
  put_length(out, bytes.size(), 0x80, 0xb7);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Zero has no minimal bytes, so it encodes as the empty string 0x80 and not as a 0x00 byte.
Bytes encode_uint(const U256& value) { return encode_bytes(to_minimal_be(value)); }

Bytes encode_list(const std::vector<Bytes>& encoded_items) {
  ListBuilder b;
  for (const auto& item : encoded_items) b.raw(item);
  return b.finish();
}

ListBuilder& ListBuilder::bytes(std::span<const std::uint8_t> b) {
  const Bytes e = encode_bytes(b);
  payload_.insert(payload_.end(), e.begin(), e.end());
  return *this;
}

ListBuilder& ListBuilder::uint(const U256& v) { return bytes(to_minimal_be(v)); }

// The caller must pass complete encoded items, since they are appended with no prefix of their
// own.
ListBuilder& ListBuilder::raw(std::span<const std::uint8_t> encoded) {
  payload_.insert(payload_.end(), encoded.begin(), encoded.end());
  return *this;
}

Bytes ListBuilder::finish() const {
  Bytes out;
  out.reserve(payload_.size() + 9);
  put_length(out, payload_.size(), 0xc0, 0xf7);
  out.insert(out.end(), payload_.begin(), payload_.end());
  return out;
}

std::expected<Item, DecodeError> decode(std::span<const std::uint8_t> input) {
  Cursor c{input, 0};
  auto item = decode_item(c, 0);
  if (!item) return item;
  if (c.pos != input.size()) return std::unexpected(DecodeError{"trailing bytes after the item"});
  return item;
}

}  // namespace eth::rlp
