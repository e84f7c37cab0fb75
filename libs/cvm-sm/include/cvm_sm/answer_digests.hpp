// What each party has answered a collecting machine, kept as a digest of the answer's wire bytes.
//
// A node may send a message again when it could not tell that the client had taken it in (its
// delivery failed on the way back), so a party's second answer is not always a second opinion:
// `note` tells an identical repeat (same party, same bytes: to be ignored) from a different answer
// (to be refused as before). Only a 32-byte BLAKE2b digest is kept per party, never the answer
// (which carries shares). The answer's bytes are hashed as the encoder makes them, a few kilobytes
// at a time through a buffer that is wiped afterwards: they are never held whole.
//
// A machine that compares a part of the answers as well (the retrieve dealer, its particles)
// digests the parts itself (`digest_of`) and notes their combination (`note_parts`), hashing every
// byte once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

  // As `note`, for an answer whose wire bytes are those of `parts` one after the other, given as
  // their digests (`digest_of` of each part, in wire order): two answers are the same exactly when
  // every part is. A part that does not encode (no digest) makes the answer one that never is.
  Seen note_parts(const basic_types::PartyId& party, std::initializer_list<std::optional<Digest>> parts) {
    std::optional<Digest> combined;
    if (std::all_of(parts.begin(), parts.end(), [](const auto& d) { return d.has_value(); })) {
      crypto_generichash_state state;
      crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
      for (const auto& d : parts) crypto_generichash_update(&state, d->data(), d->size());
      combined.emplace();
      crypto_generichash_final(&state, combined->data(), combined->size());
      sodium_memzero(&state, sizeof state);
    }
    return note_digest(party, combined);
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
    static const auto logger = ::runtime::log::get("cvm_sm");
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
