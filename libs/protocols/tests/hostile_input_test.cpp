// Arbitrary and damaged input never crashes a decoder, and whatever decodes encodes back to a value
// that decodes to itself. (The fuzz target under fuzz/ explores the same property by coverage.)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocols/all.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace {

using namespace protocols;
using protocols_test::seven;

// Decodes `input` as T; on success checks the size pass, the re-encoding and its decoding.
template <class T>
bool decode_checked(const std::vector<std::uint8_t>& input) {
  std::size_t consumed = 0;
  const auto value = serde::compact::decode<T>(input, &consumed);
  if (!value) return false;
  EXPECT_LE(consumed, input.size());
  const auto encoded = serde::compact::encode(*value);
  EXPECT_TRUE(encoded);
  if (!encoded) return true;
  EXPECT_EQ(serde::compact::encoded_size(*value), encoded->size());
  EXPECT_LE(encoded->size(), consumed);  // shortest forms never take more bytes than the input did
  const auto again = serde::compact::decode<T>(*encoded);
  EXPECT_TRUE(again);
  if (again) {
    EXPECT_EQ(*again, *value);
  }
  (void)value->debug();
  return true;
}

// The top-level messages: everything else is reached through them.
template <class... T>
struct TypeList {};
using TopLevel =
    TypeList<LambdaStateMessage, AlphaStateMessage, PrepCompareStateMessage, PrepDivisionIntegerSecretStateMessage,
             PrepModuloStateMessage, PrepShareToParticleStateMessage, PrepPublicOutputEqualityStateMessage,
             PrepPrivateOutputEqualityStateMessage, PrepTruncPrStateMessage, PrepModulo2mStateMessage,
             ModuloIntegerSecretDivisorStateMessage, DivisionIntegerPublicDivisorStateMessage, ModuloStateMessage,
             PrivateOutputEqualityStateMessage, PublicOutputEqualityStateMessage, ShareToParticleStateMessage,
             IfElseStateMessage, Reveal2qStateMessage>;

template <class... T>
std::size_t decode_as_each(TypeList<T...>, const std::vector<std::uint8_t>& input) {
  return (std::size_t{0} + ... + (decode_checked<T>(input) ? 1 : 0));
}

TEST(HostileInput, RandomBytesNeverCrashAnyDecoder) {
  std::mt19937 rng(20240611);
  std::size_t decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> input(rng() % 64);
    // Small byte values make valid indexes and short counts likely, so deep paths get exercised.
    for (auto& b : input) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : rng() % 12);
    decoded += decode_as_each(TopLevel{}, input);
  }
  EXPECT_GT(decoded, 300u);  // the inputs do reach past the first index
}

TEST(HostileInput, DamagedValidMessagesNeverCrashAnyDecoder) {
  const MultStateMessage two{{seven(), seven()}};
  std::vector<std::vector<std::uint8_t>> seeds = {
      *serde::compact::encode(ModuloIntegerSecretDivisorStateMessage::make<"DivisionSecret">(
          DivisionIntegerSecretDivisorStateMessage::make<"MultTrunc">(
              MultTruncStateMessage::make<"Trunc">(
                  TruncPrStateMessage::make<"Reveal">(PrimeRevealStateMessage{{seven()}})),
              70000u))),
      *serde::compact::encode(LambdaStateMessage::make<"PassiveExp">(ExpStateMessage::make<"Mult">(two, 300u))),
      *serde::compact::encode(LambdaStateMessage::make<"Reveal2q">(
          Reveal2qStateMessage{{PrimeRevealStateMessage{{seven()}}, BinaryExtRevealStateMessage{{1, 2}}}})),
      *serde::compact::encode(PrepCompareStateMessage::make<"PrepPrefixMult">(
          PrepPrefixMultStateMessage::make<"InvRan">(InvRanStateMessage::make<"Mult">(two)))),
  };
  std::mt19937 rng(7);
  for (const auto& seed : seeds) {
    for (int round = 0; round < 400; ++round) {
      auto input = seed;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const std::size_t at = rng() % input.size();
        switch (rng() % 4) {
          case 0:
            input[at] = static_cast<std::uint8_t>(rng());
            break;
          case 1:
            input[at] = std::array<std::uint8_t, 5>{0xFB, 0xFC, 0xFD, 0xFE, 0xFF}[rng() % 5];
            break;
          case 2:
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
            break;
          default:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        }
      }
      decode_as_each(TopLevel{}, input);
    }
  }
}

TEST(HostileInput, HugeClaimedCountsFailWithoutAllocating) {
  // A count of 2^64-1 elements under four levels of nesting: refused at once, long before any
  // allocation of that size could be attempted (AddressSanitizer would report one).
  const auto input = protocols_test::bytes("00 06 00 fdffffffffffffffff");
  const auto r = serde::compact::decode<ModuloIntegerSecretDivisorStateMessage>(input);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "io error: unexpected end of file");
}

}  // namespace
