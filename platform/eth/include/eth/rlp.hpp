// Recursive-length prefix encoding: byte strings and lists of items.
//
// The decoder takes untrusted input: it accepts only canonical encodings (shortest length forms,
// single bytes below 0x80 not wrapped), never allocates beyond the input, and limits nesting.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "eth/bytes.hpp"
#include "eth/u256.hpp"

namespace eth::rlp {

Bytes encode_bytes(std::span<const std::uint8_t> bytes);
// An integer as its big-endian bytes without leading zeros (zero is the empty string).
Bytes encode_uint(const U256& value);
// A list whose items are already encoded.
Bytes encode_list(const std::vector<Bytes>& encoded_items);

// Builds one list item by item.
class ListBuilder {
 public:
  ListBuilder& bytes(std::span<const std::uint8_t> b);
  ListBuilder& uint(const U256& v);
  ListBuilder& raw(std::span<const std::uint8_t> encoded);
  Bytes finish() const;

 private:
  Bytes payload_;
};

struct Item {
  bool is_list = false;
  Bytes bytes;              // the string's content when !is_list
  std::vector<Item> items;  // the list's items when is_list
};

struct DecodeError {
  std::string detail;
  std::string display() const { return "invalid RLP: " + detail; }
  std::string debug() const { return "rlp::DecodeError(" + detail + ")"; }
};

inline constexpr std::size_t kMaxDepth = 64;

// Decodes exactly one item that spans the whole input.
std::expected<Item, DecodeError> decode(std::span<const std::uint8_t> input);

}  // namespace eth::rlp
