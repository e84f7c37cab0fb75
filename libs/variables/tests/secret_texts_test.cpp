// Every type that holds a share, a particle, a blinding factor or a user secret, formatted every
// way it can be (debug, display, fmt): none of the texts may show the value, as decimal text or as
// its bytes in hexadecimal.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/user_values.hpp"
#include "core/display.hpp"
#include "core/hex.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/unit_particle.hpp"

namespace {

using basic_types::QuonType;
using basic_types::UserValue;
using M = math::U64SafePrime;
using Number = math::ModularNumber<M>;

constexpr std::uint64_t kSecret = 0x1234567890abcdefull;  // below ⌊p/2⌋

// Every text form T has: its debug form, its display form, and what fmt prints, where they exist.
template <class T>
std::vector<std::string> texts_of(const T& v) {
  std::vector<std::string> out;
  if constexpr (requires { v.debug(); }) out.push_back(v.debug());
  if constexpr (requires { v.display(); }) out.push_back(v.display());
  if constexpr (fmt::is_formattable<T>::value) out.push_back(fmt::format("{}", v));
  return out;
}

struct Case {
  std::string name;
  std::function<std::vector<std::string>()> texts;
};

TEST(SecretTexts, NoTextShowsTheValue) {
  const Number n = Number::from_u64(kSecret);
  const auto le = n.into_value().to_le_bytes();
  const std::vector<std::string> forbidden{
      std::to_string(kSecret),                          // decimal
      core::to_hex(std::span<const std::uint8_t>(le)),  // little-endian bytes
      fmt::format("{:016x}", kSecret),                  // big-endian hexadecimal
      core::to_hex(n.representation().to_le_bytes()),   // the stored (Montgomery) form
      std::to_string(n.representation().limbs[0]),
  };
  using Semi = math::ModularNumber<M::SemiPrime>;
  using Sophie = math::ModularNumber<M::SophiePrime>;
  using Tuple = math::RingTuple<M::SophiePrime>;
  using Share = variables::party_output::OutputShareValue<M>;
  using Recovered = variables::party_output::RecoveredValue<M>;
  const std::vector<Case> cases{
      {"SecretInt", [] { return texts_of(basic_types::SecretInt(static_cast<std::int64_t>(kSecret))); }},
      {"SecretUint", [] { return texts_of(basic_types::SecretUint(kSecret)); }},
      {"UserValue secret integer",
       [] {
         return texts_of(UserValue::new_secret_integer(basic_types::SecretInt(static_cast<std::int64_t>(kSecret))));
       }},
      {"UserValue secret array",
       [] {
         std::vector<UserValue> values{UserValue::new_secret_unsigned_integer(basic_types::SecretUint(kSecret))};
         return texts_of(*UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(values)));
       }},
      {"UserValue secret blob",
       [&] { return texts_of(UserValue::new_secret_blob(core::WipedBytes(le.begin(), le.end()))); }},
      {"EncodedModularNumber", [&] { return texts_of(n.encode()); }},
      {"EncodedUnitSecret", [&] { return texts_of(basic_types::EncodedUnitSecret::encode(n)); }},
      {"EncodedUnitParticle", [&] { return texts_of(basic_types::EncodedUnitParticle{n.encode()}); }},
      {"UnitParticle", [&] { return texts_of(variables::UnitParticle<M>(n)); }},
      {"ParticleTree",
       [&] {
         return texts_of(variables::ParticleTree<M>::new_shamir_particle_integer(variables::UnitParticle<M>(n)));
       }},
      {"EncodedRingTuple",
       [] {
         return texts_of(math::EncodedRingTuple{Sophie::from_u64(kSecret).encode(), 0x5a});
       }},
      {"BlindingFactorShares",
       [] {
         return texts_of(
             variables::BlindingFactorShares<M::SophiePrime>({Tuple{Sophie::from_u64(kSecret), math::GF256(1)}}));
       }},
      {"EncodedBlindingFactorShares",
       [] {
         return texts_of(
             variables::EncodedBlindingFactorShares{{math::EncodedRingTuple{Sophie::from_u64(kSecret).encode(), 1}}});
       }},
      {"output share leaf", [&] { return texts_of(Share::new_shamir_share_integer(n)); }},
      {"output share blob",
       [&] {
         return texts_of(Share::new_secret_blob(basic_types::BlobPrimitiveType<Number>::make({n, n}, 2)));
       }},
      {"recovered integer", [&] { return texts_of(Recovered::new_secret_integer(n)); }},
      {"recovered blob",
       [&] { return texts_of(Recovered::new_secret_blob(basic_types::BlobPrimitiveType<Number>::make({n}, 1))); }},
      {"blob of factors",
       [] { return texts_of(basic_types::BlobPrimitiveType<Semi>::make({Semi::from_u64(kSecret)}, 1)); }},
  };
  for (const Case& c : cases) {
    const auto texts = c.texts();
    ASSERT_FALSE(texts.empty()) << c.name;
    for (const std::string& text : texts)
      for (const std::string& f : forbidden) EXPECT_EQ(text.find(f), std::string::npos) << c.name << ": " << text;
  }
  // The value itself does print the number (its debug form is for public numbers only), so the
  // check above is able to see one.
  EXPECT_NE(n.debug().find(std::to_string(kSecret)), std::string::npos);
}

}  // namespace
