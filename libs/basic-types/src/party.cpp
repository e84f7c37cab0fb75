/*
 * Converts a party id to and from base58 text, reducing decode failures to two messages: one for a
 * bad character, one for every other failure.
 */
#include "basic_types/party.hpp"

#include "basic_types/base58.hpp"

namespace basic_types {

std::expected<PartyId, PartyIdParseError> PartyId::from_base58(std::string_view text) {
  auto bytes = base58::decode(text);
  if (!bytes) {
    return std::unexpected(PartyIdParseError{
        bytes.error() == base58::DecodeFailure::InvalidCharacter ? "Invalid character found" : "Invalid length"});
  }
  return PartyId(std::move(*bytes));
}

std::string PartyId::to_base58() const { return base58::encode(bytes()); }

}  // namespace basic_types
