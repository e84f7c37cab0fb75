// Reading a wire number of any modulus as a signed integer. (Decoding into a known modulus type
// is `EncodedModularNumber::decode`, available wherever math/modular/modular.hpp is included.)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "math/modular/bigint.hpp"
#include "math/modular/decoding_error.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modular.hpp"

namespace math {

// Reads a wire number of whatever modulus its own tag names as a signed integer (the signed view
// of the decoded number). Fails only with ValueLength, or with ModuloMismatch for a tag outside the
// nine (which the wire decoder never produces).
std::expected<BigInt, ModularDecodingError> dispatch(const EncodedModularNumber& encoded);

}  // namespace math
