/*
 * Turns lists of typed values into ABI bytes and back. Both directions walk the type tree: a value
 * function handles one type and hands lists and tuples to a sequence function, which calls it
 * again for the members. A sequence is a block of heads followed by tails; a dynamic member leaves
 * an offset in its head and its content in the tail, and Type::head_size is the layout rule that
 * both sides share. The entry points treat their whole argument list as one such sequence.
 * Failures travel up as AbiError, and no state is kept between calls.
 */
#include "eth/abi/codec.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/hex.hpp"

namespace eth::abi {

namespace {

// Bounds the decoder's recursion. The type parser counts tuple nesting but not array suffixes, so
// a type such as bool[][][] can nest deeper than the parser's own limit.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kWord = 32;

AbiError mismatch(const Type& t, const std::string& why) {
  return AbiError(AbiError::Kind::ValueMismatch, t.canonical() + ": " + why);
}
AbiError invalid(const Type& t, const std::string& why) { return AbiError::invalid_data(t.canonical() + ": " + why); }

void put_word(Bytes& out, const U256& v) {
  const H256 w = to_be_bytes(v);
  out.insert(out.end(), w.begin(), w.end());
}

// Zeros go after the data, up to the next word boundary: 5 bytes get 27 zeros. The outer modulo
// turns a pad of 32 into 0, so 32 bytes get none, and empty data adds nothing.
void put_padded(Bytes& out, std::span<const std::uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
  const std::size_t pad = (kWord - data.size() % kWord) % kWord;
  out.insert(out.end(), pad, 0);
}

// Declared ahead because encode_value and encode_sequence call each other.
std::expected<void, AbiError> encode_value(const Type& t, const Value& v, Bytes& out);

// Needs at least n entries in values; callers compare the sizes first. Head and tail are built
// apart and joined at the end, so a failing member leaves nothing of this sequence in out.
template <class TypeAt>
std::expected<void, AbiError> encode_sequence(std::size_t n, TypeAt type_at, const std::vector<Value>& values,
                                              Bytes& out) {
  std::size_t heads = 0;
  // The total is needed before the first offset is written, since offsets count from the start of
  // the heads. For (uint256,string) it is 64, so the string's head holds 64; a second string after
  // a one-word text would add its own head and shift both.
  for (std::size_t i = 0; i < n; ++i) heads += type_at(i).head_size();
  Bytes head;
  Bytes tail;
  head.reserve(heads);
  for (std::size_t i = 0; i < n; ++i) {
    const Type& t = type_at(i);
    if (t.is_dynamic()) {
      // The offset must be taken before encode_value grows the tail, so that it points at the
      // first byte of this member.
      put_word(head, U256(heads + tail.size()));
      if (auto r = encode_value(t, values[i], tail); !r) return r;
    } else {
      if (auto r = encode_value(t, values[i], head); !r) return r;
    }
  }
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return {};
}

std::expected<void, AbiError> encode_value(const Type& t, const Value& v, Bytes& out) {
  using K = Type::Kind;
  switch (t.kind()) {
    case K::Uint: {
      const U256* x = v.as_uint();
      if (!x) return std::unexpected(mismatch(t, "expected an integer"));
      // Shifting out the permitted bits leaves zero when the value fits: for uint8, 255 >> 8 is 0,
      // while 256 >> 8 is 1 and is refused. At 256 bits every word fits.
      if (t.size() < 256 && (*x >> t.size()) != 0) return std::unexpected(mismatch(t, "integer out of range"));
      put_word(out, *x);
      return {};
    }
    case K::Int: {
      const U256* x = v.as_uint();
      if (!x) return std::unexpected(mismatch(t, "expected an integer"));
      if (t.size() < 256) {
        // The word must be the sign extension of its low t.size() bits.
        const U256 high = *x >> (t.size() - 1);
        // A negative number arrives as its 256-bit two's complement. For int8 the shift by 7 keeps
        // the sign bit and the 248 bits above it, which must be all equal: 127 gives 0, -128 gives
        // 249 ones, and 128 gives 1 and is refused.
        const U256 all_ones = (U256(1) << (256 - t.size() + 1)) - 1;
        if (high != 0 && high != all_ones) return std::unexpected(mismatch(t, "integer out of range"));
      }
      put_word(out, *x);
      return {};
    }
    case K::Address: {
      const Address* a = v.as_address();
      if (!a) return std::unexpected(mismatch(t, "expected an address"));
      const H256 w = a->to_word();
      out.insert(out.end(), w.begin(), w.end());
      return {};
    }
    case K::Bool: {
      const bool* b = v.as_bool();
      if (!b) return std::unexpected(mismatch(t, "expected a bool"));
      put_word(out, U256(*b ? 1 : 0));
      return {};
    }
    case K::FixedBytes: {
      const Bytes* b = v.as_bytes();
      // The length must match exactly; a shorter value is refused, not padded up to the type's
      // size.
      if (!b || b->size() != t.size()) return std::unexpected(mismatch(t, fmt::format("expected {} bytes", t.size())));
      put_padded(out, *b);
      return {};
    }
    case K::Bytes:
    case K::String: {
      std::span<const std::uint8_t> data;
      if (const Bytes* b = v.as_bytes()) {
        data = *b;
      } else if (const std::string* s = v.as_string()) {
        data = std::span(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
      } else {
        return std::unexpected(mismatch(t, "expected bytes or text"));
      }
      put_word(out, U256(data.size()));
      put_padded(out, data);
      return {};
    }
    case K::Array: {
      const Value::List* list = v.as_list();
      if (!list) return std::unexpected(mismatch(t, "expected a list"));
      // The count stands before the sequence and is not part of it, so the element offsets start
      // after this word. The decoder mirrors this by passing on the span behind the length.
      put_word(out, U256(list->size()));
      return encode_sequence(
          list->size(), [&](std::size_t) -> const Type& { return t.element(); }, *list, out);
    }
    case K::FixedArray: {
      const Value::List* list = v.as_list();
      // No count is written for a fixed array, as the type already carries it; a list of another
      // size would shift everything after it.
      if (!list || list->size() != t.size()) {
        return std::unexpected(mismatch(t, fmt::format("expected a list of {}", t.size())));
      }
      return encode_sequence(
          list->size(), [&](std::size_t) -> const Type& { return t.element(); }, *list, out);
    }
    case K::Tuple: {
      const Value::List* list = v.as_list();
      if (!list || list->size() != t.components().size()) {
        return std::unexpected(mismatch(t, fmt::format("expected {} components", t.components().size())));
      }
      return encode_sequence(
          list->size(), [&](std::size_t i) -> const Type& { return t.components()[i]; }, *list, out);
    }
  }
  return {};
}

// Reads a word that must be a small non-negative integer (an offset or a length).
std::optional<std::size_t> read_size(std::span<const std::uint8_t> word) {
  // Expects a full 32-byte word. The upper 24 bytes must be zero, so the rest fits in 64 bits
  // without loss.
  for (std::size_t i = 0; i < 24; ++i)
    if (word[i] != 0) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 24; i < 32; ++i) v = (v << 8) | word[i];
  // A coarse ceiling of 2^40; callers still compare the result with the bytes they really have.
  if (v > (std::uint64_t{1} << 40)) return std::nullopt;
  return static_cast<std::size_t>(v);
}

std::expected<Value, AbiError> decode_value(const Type& t, std::span<const std::uint8_t> at, std::size_t depth);

// The span starts at the first head, which is the origin for offsets, and runs to the end of the
// input, not just to the end of this sequence. Members decode one level deeper, so each nested
// list or tuple costs one step of depth.
template <class TypeAt>
std::expected<Value::List, AbiError> decode_sequence(std::size_t n, TypeAt type_at, std::span<const std::uint8_t> data,
                                                     std::size_t depth) {
  Value::List out;
  out.reserve(n);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Type& t = type_at(i);
    const std::size_t head = t.head_size();
    // The first test keeps the subtraction from wrapping below zero. Comparing pos with the
    // remainder also avoids a sum that could overflow.
    if (head > data.size() || pos > data.size() - head) return std::unexpected(invalid(t, "data too short"));
    if (t.is_dynamic()) {
      auto offset = read_size(data.subspan(pos, kWord));
      // An offset equal to the size passes and yields an empty span; for bytes, text and arrays
      // decode_value then reports that the data is too short.
      if (!offset || *offset > data.size()) return std::unexpected(invalid(t, "offset out of range"));
      auto v = decode_value(t, data.subspan(*offset), depth + 1);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    } else {
      auto v = decode_value(t, data.subspan(pos), depth + 1);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    pos += head;
  }
  return out;
}

// Reads one value from the front of the span and ignores what follows it, because the caller
// passes everything up to the end. Kinds that begin with a word are checked for 32 bytes once
// here, which the fixed subspans below rely on.
std::expected<Value, AbiError> decode_value(const Type& t, std::span<const std::uint8_t> at, std::size_t depth) {
  using K = Type::Kind;
  if (depth > kMaxDepth) return std::unexpected(invalid(t, "nested too deeply"));
  const bool word_kind = t.kind() == K::Uint || t.kind() == K::Int || t.kind() == K::Address || t.kind() == K::Bool ||
                         t.kind() == K::FixedBytes;
  if ((word_kind || t.kind() == K::Bytes || t.kind() == K::String || t.kind() == K::Array) && at.size() < kWord) {
    return std::unexpected(invalid(t, "data too short"));
  }
  switch (t.kind()) {
    case K::Uint:
    case K::Int: {
      // The dereference holds because exactly 32 bytes are passed, and from_be_bytes gives nullopt
      // only above that.
      const U256 x = *from_be_bytes(at.subspan(0, kWord));
      if (t.size() < 256) {
        if (t.kind() == K::Uint && (x >> t.size()) != 0) return std::unexpected(invalid(t, "integer out of range"));
        if (t.kind() == K::Int) {
          const U256 high = x >> (t.size() - 1);
          const U256 all_ones = (U256(1) << (256 - t.size() + 1)) - 1;
          // The same sign-extension test as in the encoder, so a word that encode_value would
          // refuse is refused here too.
          if (high != 0 && high != all_ones) return std::unexpected(invalid(t, "integer out of range"));
        }
      }
      return Value(x);
    }
    case K::Address: {
      if (!std::all_of(at.begin(), at.begin() + 12, [](auto b) { return b == 0; })) {
        return std::unexpected(invalid(t, "non-zero padding"));
      }
      H256 w;
      std::copy(at.begin(), at.begin() + kWord, w.begin());
      return Value(Address::from_word(w));
    }
    case K::Bool: {
      const U256 x = *from_be_bytes(at.subspan(0, kWord));
      if (x > 1) return std::unexpected(invalid(t, "not 0 or 1"));
      return Value(x == 1);
    }
    case K::FixedBytes: {
      // Fixed bytes sit at the left of the word: for bytes4, the 28 bytes after the first 4 must
      // be zero.
      if (!std::all_of(at.begin() + t.size(), at.begin() + kWord, [](auto b) { return b == 0; })) {
        return std::unexpected(invalid(t, "non-zero padding"));
      }
      return Value(Bytes(at.begin(), at.begin() + t.size()));
    }
    case K::Bytes:
    case K::String: {
      auto len = read_size(at.subspan(0, kWord));
      // Only the body itself has to be present. With a length of 5, 37 bytes are enough, and the
      // padding is neither required nor inspected.
      if (!len || *len > at.size() - kWord) return std::unexpected(invalid(t, "length out of range"));
      const auto body = at.subspan(kWord, *len);
      if (t.kind() == K::String) return Value(std::string(body.begin(), body.end()));
      return Value(Bytes(body.begin(), body.end()));
    }
    case K::Array: {
      auto len = read_size(at.subspan(0, kWord));
      const auto rest = at.subspan(kWord);
      const std::size_t elem = t.element().head_size();
      // Checked before decode_sequence reserves space for the list, so a huge count fails on a
      // short input: 64 bytes of uint256 elements allow at most 2. An element that takes no head
      // bytes, such as an empty tuple, is refused, which also avoids dividing by zero.
      if (!len || elem == 0 || *len > rest.size() / elem) return std::unexpected(invalid(t, "length out of range"));
      auto list = decode_sequence(
          *len, [&](std::size_t) -> const Type& { return t.element(); }, rest, depth);
      if (!list) return std::unexpected(list.error());
      return Value(std::move(*list));
    }
    case K::FixedArray: {
      auto list = decode_sequence(
          t.size(), [&](std::size_t) -> const Type& { return t.element(); }, at, depth);
      if (!list) return std::unexpected(list.error());
      return Value(std::move(*list));
    }
    case K::Tuple: {
      auto list = decode_sequence(
          t.components().size(), [&](std::size_t i) -> const Type& { return t.components()[i]; }, at, depth);
      if (!list) return std::unexpected(list.error());
      return Value(std::move(*list));
    }
  }
  return std::unexpected(invalid(t, "unknown kind"));
}

}  // namespace

std::expected<Bytes, AbiError> encode(const std::vector<Type>& types, const std::vector<Value>& values) {
  // encode_sequence indexes the values by the position of the type, so the counts must agree
  // before it runs.
  if (types.size() != values.size()) {
    return std::unexpected(AbiError(AbiError::Kind::ValueMismatch,
                                    fmt::format("expected {} values, got {}", types.size(), values.size())));
  }
  Bytes out;
  if (auto r = encode_sequence(
          types.size(), [&](std::size_t i) -> const Type& { return types[i]; }, values, out);
      !r) {
    return std::unexpected(r.error());
  }
  return out;
}

// Bytes left over after the last value are not reported as an error.
std::expected<std::vector<Value>, AbiError> decode(const std::vector<Type>& types, std::span<const std::uint8_t> data) {
  return decode_sequence(
      types.size(), [&](std::size_t i) -> const Type& { return types[i]; }, data, 0);
}

// The stored value does not know its ABI type, so an int prints as its unsigned word: -1 appears
// as 2^256 - 1.
std::string Value::debug() const {
  struct Visitor {
    std::string operator()(const U256& x) const { return to_decimal(x); }
    std::string operator()(const Address& a) const { return a.to_hex(); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Bytes& b) const { return to_hex_prefixed(b); }
    // The debug format quotes the text and escapes special characters, which keeps it apart from
    // the numbers and hex around it.
    std::string operator()(const std::string& s) const { return fmt::format("{:?}", s); }
    std::string operator()(const List& l) const {
      std::string out = "[";
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        out += l[i].debug();
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace eth::abi
