// What each party has answered a collecting machine, kept as a digest of the answer's wire bytes.
//
// A node may send a message again when it could not tell that the client had taken it in (its
// delivery failed on the way back), so a party's second answer is not always a second opinion:
// `note` tells an identical repeat (same party, same bytes: to be ignored) from a different answer
// (to be refused as before). Only a 32-byte BLAKE2b digest is kept per party, never the answer
// (which carries shares); the encoded bytes hashed here are wiped at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <sodium.h>

#include "basic_types/party.hpp"
#include "runtime/log.hpp"
#include "serde/serde.hpp"

namespace cvm_sm {

class AnswerDigests {
 public:
  enum class Seen { First, Repeat, Different };

  // Records the answer of `party` the first time it answers; afterwards compares with that one.
  // An answer that does not encode is never the same as another.
  template <class Answer>
  Seen note(const basic_types::PartyId& party, const Answer& answer) {
    auto digest = digest_of(answer);
    auto [it, fresh] = digests_.try_emplace(party, digest);
    if (fresh) return Seen::First;
    return digest && it->second == digest ? Seen::Repeat : Seen::Different;
  }

  // The log line of an ignored repeat (DEBUG, target "cvm_sm"): who sent it, never what.
  static void log_repeat(std::string_view machine, const basic_types::PartyId& party) {
    static const auto logger = ::runtime::log::get("cvm_sm");
    if (logger->should_log(spdlog::level::debug))
      logger->debug("{}: party {} sent its answer again; the repeat is ignored", machine, party.to_base58());
  }

 private:
  using Digest = std::array<std::uint8_t, crypto_generichash_BYTES>;

  template <class Answer>
  static std::optional<Digest> digest_of(const Answer& answer) {
    auto wire = serde::compact::encode(answer);
    if (!wire) return std::nullopt;
    Digest out{};
    crypto_generichash(out.data(), out.size(), wire->data(), wire->size(), nullptr, 0);
    sodium_memzero(wire->data(), wire->size());
    return out;
  }

  std::map<basic_types::PartyId, std::optional<Digest>> digests_;
};

}  // namespace cvm_sm
