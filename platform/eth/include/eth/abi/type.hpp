// Types of the contract ABI: uintN, intN, address, bool, bytesN, bytes, string, T[], T[k] and
// tuples, parsed from and printed as their canonical text ("(bytes32,uint256)[]").
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "eth/errors.hpp"

namespace eth::abi {

class Type {
 public:
  enum class Kind { Uint, Int, Address, Bool, FixedBytes, Bytes, String, Array, FixedArray, Tuple };

  // Parses a type text. "uint" and "int" stand for their 256-bit forms; a canonical signature
  // always prints the width. Nesting is limited so a hostile text cannot exhaust the stack.
  static std::expected<Type, AbiError> parse(std::string_view text);

  static Type uint(std::size_t bits = 256) { return Type(Kind::Uint, bits); }
  static Type int_(std::size_t bits = 256) { return Type(Kind::Int, bits); }
  static Type address() { return Type(Kind::Address, 160); }
  static Type boolean() { return Type(Kind::Bool, 0); }
  static Type fixed_bytes(std::size_t size) { return Type(Kind::FixedBytes, size); }
  static Type bytes() { return Type(Kind::Bytes, 0); }
  static Type string() { return Type(Kind::String, 0); }
  static Type array(Type element);
  static Type fixed_array(Type element, std::size_t length);
  static Type tuple(std::vector<Type> components);

  Kind kind() const { return kind_; }
  // Bits of uintN/intN, bytes of bytesN, length of T[k].
  std::size_t size() const { return size_; }
  // The element of an array, or the components of a tuple.
  const Type& element() const { return components_.front(); }
  const std::vector<Type>& components() const { return components_; }

  bool is_dynamic() const;
  // Bytes the type takes in the head of an enclosing encoding (32 for a dynamic type's offset).
  std::size_t head_size() const;
  std::string canonical() const;

  friend bool operator==(const Type&, const Type&) = default;

 private:
  Type(Kind kind, std::size_t size) : kind_(kind), size_(size) {}
  Kind kind_;
  std::size_t size_;
  std::vector<Type> components_;
};

}  // namespace eth::abi
