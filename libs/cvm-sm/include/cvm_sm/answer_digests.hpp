// What each party has answered a collecting machine, kept as a digest of the answer's wire bytes.
//
// A node may send a message again when it could not tell that the client had taken it in (its
// delivery failed on the way back), so a party's second answer is not always a second opinion:
// `note` tells an identical repeat (same party, same bytes: to be ignored) from a different answer
// (to be refused as before). Only a 32-byte BLAKE2b digest is kept per party, never the answer
// (which carries shares). The answer's bytes are hashed as the encoder makes them, a few kilobytes
// at a time through a buffer that is wiped afterwards: they are never held whole.
//
// The machines that hold every answer until they finish (the dealers) compare a repeat with the
// answer they hold instead (`HeldEncoding`, the shares as received); they log a repeat here too.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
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
  using Digest = std::array<std::uint8_t, crypto_generichash_BYTES>;

  // Records the answer of `party` the first time it answers; afterwards compares with that one.
  // An answer that does not encode is never the same as another.
  template <class Answer>
  Seen note(const basic_types::PartyId& party, const Answer& answer) {
    return note_digest(party, digest_of(answer));
  }

  // The digest of `value`'s wire bytes (the compact form), or none when it does not encode.
  template <class T>
  static std::optional<Digest> digest_of(const T& value) {
    HashSink sink;
    serde::Writer<serde::Compact, HashSink> w(sink);
    w.write(value);
    if (w.error()) return std::nullopt;
    return sink.finish();
  }

  // The log line of an ignored repeat (DEBUG, target "cvm_sm"): who sent it, never what.
  static void log_repeat(std::string_view machine, const basic_types::PartyId& party) {
    static const auto& logger = ::runtime::log::lasting("cvm_sm");
    if (logger->should_log(spdlog::level::debug))
      logger->debug("{}: party {} sent its answer again; the repeat is ignored", machine, party.to_base58());
  }

 private:
  // Hashes the bytes handed to it, gathered a block at a time; the part of the block ever written
  // and the hash state are wiped when the sink goes (the bytes may be shares). An answer of a few
  // hundred bytes wipes those, not the whole block.
  class HashSink {
   public:
    HashSink() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES); }
    HashSink(const HashSink&) = delete;
    HashSink& operator=(const HashSink&) = delete;
    ~HashSink() {
      sodium_memzero(block_, written_);
      sodium_memzero(&state_, sizeof state_);
    }

    void append(const std::uint8_t* data, std::size_t n) {
      if (n > sizeof block_ - used_) {
        flush();
        if (n >= sizeof block_) return (void)crypto_generichash_update(&state_, data, n);
      }
      std::memcpy(block_ + used_, data, n);
      used_ += n;
      written_ = std::max(written_, used_);
    }
    Digest finish() {
      flush();
      Digest out{};
      crypto_generichash_final(&state_, out.data(), out.size());
      return out;
    }

   private:
    void flush() {
      if (used_) crypto_generichash_update(&state_, block_, used_);
      used_ = 0;
    }

    crypto_generichash_state state_;
    std::size_t used_ = 0;
    std::size_t written_ = 0;  // the block's bytes [0, written_) have held answer bytes
    std::uint8_t block_[8192];
  };

  Seen note_digest(const basic_types::PartyId& party, const std::optional<Digest>& digest) {
    auto [it, fresh] = digests_.try_emplace(party, digest);
    if (fresh) return Seen::First;
    return digest && it->second == digest ? Seen::Repeat : Seen::Different;
  }

  std::map<basic_types::PartyId, std::optional<Digest>> digests_;
};

}  // namespace cvm_sm
