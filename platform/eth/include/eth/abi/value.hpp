// A value of the contract ABI, shaped like its type.
//
//   uintN, intN   U256 (intN as its 256-bit two's-complement word)
//   address       Address
//   bool          bool
//   bytesN, bytes Bytes (bytesN holds exactly N bytes)
//   string        std::string
//   T[], T[k], tuples   std::vector<Value>
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "eth/address.hpp"
#include "eth/bytes.hpp"
#include "eth/u256.hpp"

namespace eth::abi {

struct Value {
  using List = std::vector<Value>;
  std::variant<U256, Address, bool, Bytes, std::string, List> v;

  Value() : v(U256(0)) {}
  Value(U256 x) : v(std::move(x)) {}
  Value(std::uint64_t x) : v(U256(x)) {}
  Value(int x) : v(U256(x)) {}
  Value(Address x) : v(x) {}
  Value(bool x) : v(x) {}
  Value(Bytes x) : v(std::move(x)) {}
  Value(const H256& x) : v(Bytes(x.begin(), x.end())) {}
  Value(std::string x) : v(std::move(x)) {}
  Value(const char* x) : v(std::string(x)) {}
  Value(List x) : v(std::move(x)) {}

  const U256* as_uint() const { return std::get_if<U256>(&v); }
  const Address* as_address() const { return std::get_if<Address>(&v); }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const Bytes* as_bytes() const { return std::get_if<Bytes>(&v); }
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const List* as_list() const { return std::get_if<List>(&v); }

  std::string debug() const;
  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace eth::abi
