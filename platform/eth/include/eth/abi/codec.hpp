// Encoding and decoding of ABI values (head/tail layout of the contract ABI).
//
// The decoder takes untrusted input (call results, logs, revert data): every offset and length is
// checked against the bytes present before anything is read or allocated, padding must be zero,
// and nesting is limited.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "eth/abi/type.hpp"
#include "eth/abi/value.hpp"
#include "eth/errors.hpp"

namespace eth::abi {

// Encodes the values as one tuple of the given types (the arguments of a call).
std::expected<Bytes, AbiError> encode(const std::vector<Type>& types, const std::vector<Value>& values);

// Decodes the bytes as one tuple of the given types. Trailing bytes after the last value's data
// are tolerated, as the ABI allows.
std::expected<std::vector<Value>, AbiError> decode(const std::vector<Type>& types, std::span<const std::uint8_t> data);

}  // namespace eth::abi
