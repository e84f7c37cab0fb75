// Wiping by ownership, checked by the allocator: this program replaces the global allocation
// functions, and while a check is armed every block handed back is searched for the bytes of the
// secrets and factors under test. A temporary that held one and was released without being wiped
// (on the success path or on a failure half-way) is a finding.
#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "core/wiping_allocator.hpp"
#include "dealer_model.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/outputs/recovered_output.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/reference_shares.hpp"

namespace {

using Pattern = std::array<std::uint8_t, 8>;
// What a new block holds until its owner writes it.
constexpr std::uint8_t kFill = 0xa5;

// Set before arming; read by the deallocation functions only.
std::vector<Pattern> g_patterns;
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_blocks{0};
std::atomic<std::size_t> g_findings{0};
std::atomic<std::size_t> g_zero_blocks{0};

void inspect(void* p) noexcept {
  if (!p || !g_armed.load(std::memory_order_relaxed)) return;
  const std::size_t n = malloc_usable_size(p);
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  // A wiped block is zero up to where its owner's size ended; what follows is the fill of the
  // allocation functions below, which the owner never saw.
  std::size_t owned = n;
  while (owned > 0 && bytes[owned - 1] == kFill) --owned;
  bool zero = owned > 0;
  for (std::size_t i = 0; i < owned && zero; ++i) zero = bytes[i] == 0;
  if (zero) g_zero_blocks.fetch_add(1, std::memory_order_relaxed);
  for (const Pattern& pattern : g_patterns) {
    if (n >= pattern.size() && memmem(bytes, n, pattern.data(), pattern.size()) != nullptr)
      g_findings.fetch_add(1, std::memory_order_relaxed);
  }
}

// Arms the search for the duration of a scope.
struct Armed {
  explicit Armed(std::vector<Pattern> patterns) {
    g_patterns = std::move(patterns);
    g_blocks = 0;
    g_findings = 0;
    g_zero_blocks = 0;
    g_armed = true;
  }
  ~Armed() { g_armed = false; }
};

}  // namespace

// Blocks allocated inside the sanitizer runtime's own operator new before this program's took over
// come back here and go to free(); that pairing is intended.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

// The replacements pair with each other; GCC 12 sees the free() of the inlined delete against the
// standard operator new at the call site and warns of a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// A new block is filled with one constant, to its usable end: the allocator hands out blocks that
// earlier owners released, and bytes that a new owner never writes (a variant's unused storage, the
// slack past the size asked for) would otherwise still show what an owner released before the
// search was armed left there, which this search cannot tell from what the code under test put in.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) {
    std::memset(p, kFill, malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept {
  inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using M = math::U64SafePrime;
using basic_types::QuonType;
using basic_types::SecretInt;
using basic_types::UserValue;
using dealer_model::Int;
using variables::SecretReferenceIdentifier;
namespace particle = variables::particle;

Pattern bytes_of(const Int& v) {
  Pattern out{};
  const auto le = dealer_model::to_le(v, 8);
  std::copy(le.begin(), le.end(), out.begin());
  return out;
}
Pattern bytes_of(std::uint64_t v) {
  Pattern out{};
  std::memcpy(out.data(), &v, 8);
  return out;
}

// The distinctive values of the secrets, and every form they take inside: canonical and
// Montgomery, for the secret values and for the factors.
constexpr std::size_t kLeaves = 16;
std::uint64_t secret_value(std::size_t i) { return 0x0123456789abcd00ull + 0x1111 * i; }

TEST(Wiping, AllocatorSeesSecretsWipedAndFindsUnwipedOnes) {
  {
    const Pattern pattern = bytes_of(secret_value(0));
    Armed armed({pattern});
    core::WipedBytes wiped(pattern.begin(), pattern.end());
    wiped.resize(4096);  // the old buffer is released here
    std::vector<std::uint8_t> plain(pattern.begin(), pattern.end());
    plain.resize(4096);  // and here, unwiped
  }
  // The plain vector's old buffer (and the final ones at scope end) are found; the wiping ones
  // arrive zeroed.
  EXPECT_GE(g_findings.load(), 1u);
  EXPECT_GE(g_zero_blocks.load(), 1u);
}

TEST(Wiping, ParticleCreationReleasesNoSecretOrFactor) {
  dealer_model::Model model{8, 3, 1, 7};
  std::vector<particle::PartySharesByReference<M>> maps(3);  // filled in ascending reference order
  std::vector<Pattern> patterns;
  for (std::size_t i = 0; i < kLeaves; ++i) {
    std::vector<variables::EncodedBlindingFactorShares> encoded(3);
    const Int r = model.factor();
    patterns.push_back(bytes_of(r));
    patterns.push_back(
        bytes_of(math::ModularNumber<M::SemiPrime>::from_u64(static_cast<std::uint64_t>(r)).representation().limbs[0]));
    const auto s = model.share_factor(r);
    for (std::size_t j = 0; j < 3; ++j) encoded[j].shares.push_back(s[j]);
    for (std::size_t j = 0; j < 3; ++j)
      maps[j].emplace(SecretReferenceIdentifier{"s", 1, i},
                      *variables::BlindingFactorShares<M::SophiePrime>::try_from_encoded(encoded[j]));
  }
  std::vector<UserValue> values;
  for (std::size_t i = 0; i < kLeaves; ++i) {
    values.push_back(UserValue::new_secret_integer(SecretInt(static_cast<std::int64_t>(secret_value(i)))));
    patterns.push_back(bytes_of(secret_value(i)));
    patterns.push_back(bytes_of(math::ModularNumber<M>::from_u64(secret_value(i)).representation().limbs[0]));
  }
  auto secret =
      *variables::encoders::encode_secret<M>(*UserValue::new_array(QuonType::secret_integer(), std::move(values)));
  const auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], 1, model.parties());

  for (bool fail_half_way : {false, true}) {
    SCOPED_TRACE(fail_half_way ? "failing" : "succeeding");
    particle::PartyShareList<M> list;
    for (std::size_t j = 0; j < 3; ++j) list.emplace_back(model.parties()[j], maps[j]);
    // A secret without factors makes the call fail after every reference was reconstructed.
    particle::Secrets secrets{{{"s", 1, 0}, secret}};
    if (fail_half_way) secrets.emplace(SecretReferenceIdentifier{"t", 2, 0}, secret);
    std::optional<std::expected<variables::Particles<M>, variables::ParticleCreationError>> result;
    {
      Armed armed(patterns);
      result.emplace(particle::create_party_particles<M>(std::move(list), std::move(secrets), sharer));
    }
    ASSERT_EQ(result->has_value(), !fail_half_way);
    EXPECT_GT(g_blocks.load(), 0u);
    EXPECT_EQ(g_findings.load(), 0u);
  }
}

// One share is held in place, several in a buffer of their own: either way a released, moved-from
// or overwritten holder leaves no share in the blocks it gives back.
TEST(Wiping, BlindingFactorSharesLeaveNoShareBehind) {
  using Shares = variables::BlindingFactorShares<M::SophiePrime>;
  dealer_model::Model model{8, 3, 1, 11};
  for (std::size_t count : {1u, 2u, 5u}) {
    SCOPED_TRACE(count);
    variables::EncodedBlindingFactorShares encoded;
    for (std::size_t i = 0; i < count; ++i) encoded.shares.push_back(model.share_factor(model.factor())[0]);
    const Shares decoded = *Shares::try_from_encoded(encoded);
    ASSERT_EQ(decoded.shares().size(), count);
    std::vector<Pattern> patterns;
    for (const auto& tuple : decoded.shares())
      patterns.push_back(bytes_of(tuple.prime_element.representation().limbs[0]));
    {
      Armed armed(patterns);
      auto released = std::make_unique<Shares>(decoded);
      released.reset();
      auto moved_from = std::make_unique<Shares>(decoded);
      Shares taken(std::move(*moved_from));
      moved_from.reset();
      auto overwritten = std::make_unique<Shares>(decoded);
      *overwritten = Shares();
      overwritten.reset();
      auto assigned_from = std::make_unique<Shares>(decoded);
      taken = std::move(*assigned_from);
      assigned_from.reset();
      EXPECT_EQ(taken, decoded);
    }
    EXPECT_GT(g_blocks.load(), 0u);
    EXPECT_EQ(g_findings.load(), 0u);
  }
}

// An answer decoded from the wire form grows its one buffer step by step, takes back the room of a
// refusal half-way through a reference, and is copied, moved and assigned: every block it gives
// back, outgrown or released, holds no share.
TEST(Wiping, ReferenceSharesLeaveNoShareBehind) {
  using Answer = variables::ReferenceShares<M::SophiePrime>;
  dealer_model::Model model{8, 3, 1, 13};
  std::vector<variables::EncodedBlindingFactorShares> encoded(6);
  std::vector<Pattern> patterns;
  for (std::size_t r = 0; r < encoded.size(); ++r) {
    for (std::size_t i = 0; i < 3 + 40 * r; ++i) {
      const auto tuple = model.share_factor(model.factor())[0];
      encoded[r].shares.push_back(tuple);
      patterns.push_back(
          bytes_of(math::RingTuple<M::SophiePrime>::try_from_encoded(tuple)->prime_element.representation().limbs[0]));
      // As it is on the wire: a list kept in its bytes holds the plain value.
      patterns.push_back(
          bytes_of(math::RingTuple<M::SophiePrime>::try_from_encoded(tuple)->prime_element.into_value().limbs[0]));
    }
  }
  // The last reference's third tuple is of another width: two tuples are decoded before it.
  auto refused = encoded.back();
  refused.shares.modify(
      2, [](auto& t) { t.prime_element = math::ModularNumber<math::U128SophiePrime>::from_u64(5).encode(); });
  {
    Armed armed(patterns);
    auto answer = std::make_unique<Answer>();
    for (std::size_t r = 0; r + 1 < encoded.size(); ++r)
      ASSERT_TRUE(*answer->emplace_encoded(SecretReferenceIdentifier{"s", 0, r}, encoded[r]));
    ASSERT_FALSE(answer->emplace_encoded(SecretReferenceIdentifier{"s", 0, 9}, refused).has_value());
    // Lists kept as received, in their bytes, beside the decoded ones.
    for (std::size_t r = 0; r + 1 < encoded.size(); ++r) {
      auto list = encoded[r];
      ASSERT_TRUE(*answer->emplace_canonical(SecretReferenceIdentifier{"t", 0, r}, std::move(list)));
    }
    ASSERT_TRUE(answer->has_bytes());
    auto copy = std::make_unique<Answer>(*answer);
    Answer moved(std::move(*copy));
    copy.reset();
    auto assigned = std::make_unique<Answer>();
    *assigned = moved;
    EXPECT_TRUE(*assigned == *answer);
    assigned.reset();
    answer.reset();
    moved.clear();
  }
  EXPECT_GT(g_blocks.load(), 0u);
  EXPECT_EQ(g_findings.load(), 0u);
}

TEST(Wiping, OutputRecoveryReleasesNoShareOrValue) {
  dealer_model::Model model{8, 3, 1, 11};
  using Share = variables::party_output::OutputShareValue<M>;
  using Number = math::ModularNumber<M>;
  const auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], 1, model.parties());
  // Shares of known values: a degree-1 polynomial v + k·x at each party's abscissa.
  std::vector<Pattern> patterns;
  std::map<basic_types::PartyId, Share> group;
  std::vector<std::vector<Number>> per_party(3);
  for (std::size_t i = 0; i < kLeaves; ++i) {
    const Number v = Number::from_u64(secret_value(i));
    patterns.push_back(bytes_of(secret_value(i)));
    patterns.push_back(bytes_of(v.representation().limbs[0]));
    const Number k = Number::from_u64(0x0fedcba987654321ull + i);
    for (std::size_t j = 0; j < 3; ++j) {
      const auto x = sharer.safe_prime_engine()->party_map().abscissa(model.parties()[j]);
      const Number share = v + k * Number(*x);
      per_party[j].push_back(share);
      patterns.push_back(bytes_of(share.into_value().limbs[0]));
      patterns.push_back(bytes_of(share.representation().limbs[0]));
    }
  }
  for (std::size_t j = 0; j < 3; ++j) {
    std::vector<Share> leaves;
    for (const Number& share : per_party[j]) leaves.push_back(Share::new_shamir_share_integer(share));
    group.emplace(model.parties()[j], *Share::new_array(QuonType::shamir_share_integer(), std::move(leaves)));
  }
  std::optional<std::expected<variables::party_output::RecoveredValue<M>, variables::party_output::OutputError>> result;
  {
    Armed armed(patterns);
    result.emplace(variables::party_output::recover_output_value<M>(sharer, std::move(group)));
  }
  ASSERT_TRUE(*result) << (*result).error().display();
  EXPECT_GT(g_blocks.load(), 0u);
  EXPECT_EQ(g_findings.load(), 0u);
}

// Shares of known values at the parties of a degree-1 model, as output-share trees: per party an
// array of share leaves and a blob of shares of the same values; `patterns` receives every form of
// the values and shares.
struct KnownOutputs {
  using Share = variables::party_output::OutputShareValue<M>;
  using Number = math::ModularNumber<M>;
  std::vector<Pattern> patterns;
  std::vector<std::vector<Number>> per_party = std::vector<std::vector<Number>>(3);

  KnownOutputs(const dealer_model::Model& model, const shamir::ShamirSecretSharer<M>& sharer, std::uint64_t salt) {
    for (std::size_t i = 0; i < kLeaves; ++i) {
      const Number v = Number::from_u64(secret_value(i) ^ salt);
      patterns.push_back(bytes_of(v.into_value().limbs[0]));
      patterns.push_back(bytes_of(v.representation().limbs[0]));
      const Number k = Number::from_u64(0x0fedcba987654321ull + i + salt);
      for (std::size_t j = 0; j < 3; ++j) {
        const auto x = sharer.safe_prime_engine()->party_map().abscissa(model.parties()[j]);
        const Number share = v + k * Number(*x);
        per_party[j].push_back(share);
        patterns.push_back(bytes_of(share.into_value().limbs[0]));
        patterns.push_back(bytes_of(share.representation().limbs[0]));
      }
    }
  }
  Share array(std::size_t party) const {
    std::vector<Share> leaves;
    for (const Number& share : per_party[party]) leaves.push_back(Share::new_shamir_share_integer(share));
    return *Share::new_array(QuonType::shamir_share_integer(), std::move(leaves));
  }
  Share blob(std::size_t party) const {
    return Share::new_secret_blob(basic_types::BlobPrimitiveType<Number>::make(per_party[party], 8 * kLeaves));
  }
  // The party's shares in wire form, as an array of share leaves.
  basic_types::EncodedOutputValue encoded_array(std::size_t party) const {
    std::vector<basic_types::EncodedOutputValue> leaves;
    for (const Number& share : per_party[party])
      leaves.push_back(*variables::detail::make_scalar_leaf<basic_types::EncodedOutputTypes>(
          basic_types::QuonValueKind::ShamirShareInteger, share.encode()));
    return *basic_types::EncodedOutputValue::new_array(QuonType::shamir_share_integer(), std::move(leaves));
  }
};

// The whole result side after recovery: the recovered trees are taken over by the conversion to
// output values and must be wiped when it lets them go, blobs and arrays alike.
TEST(Wiping, RecoveredOutputsAreWipedWhenConverted) {
  dealer_model::Model model{8, 3, 1, 13};
  const auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], 1, model.parties());
  const KnownOutputs known(model, sharer, 0);
  variables::party_output::GroupedShares<M> grouped;
  for (std::size_t j = 0; j < 3; ++j) {
    grouped["array"].emplace(model.parties()[j], known.array(j));
    // A blob of shares is only an output inside a structure.
    grouped["pair"].emplace(model.parties()[j], KnownOutputs::Share::new_tuple(known.array(j), known.blob(j)));
  }
  std::optional<std::expected<std::map<std::string, variables::OutputValue>, variables::RecoveredOutputError>> result;
  {
    Armed armed(known.patterns);
    auto recovered = variables::party_output::recover_outputs<M>(sharer, std::move(grouped));
    ASSERT_TRUE(recovered) << recovered.error().display();
    result.emplace(variables::recovered_output::decode_recovered_outputs<M>(std::move(*recovered)));
  }
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->size(), 2u);
  EXPECT_GT(g_blocks.load(), 0u);
  EXPECT_EQ(g_findings.load(), 0u);
}

// Failures half-way: the trees decoded or recovered before the failure (whole outputs, and the
// left half of a tuple whose right half fails) are released wiped.
TEST(Wiping, OutputTreesDroppedByAFailureAreWiped) {
  dealer_model::Model model{8, 3, 1, 17};
  const auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], 1, model.parties());
  const KnownOutputs known(model, sharer, 0x5a5a);
  {
    SCOPED_TRACE("decoding a party's outputs, the second fails in its right half");
    variables::PartyEncodedOutputs outputs;
    outputs.outputs.emplace("a", known.encoded_array(0));
    const auto wrong_width = *variables::detail::make_scalar_leaf<basic_types::EncodedOutputTypes>(
        basic_types::QuonValueKind::ShamirShareInteger,
        math::EncodedModularNumber{core::WipedBytes(8, 1), math::EncodedModulo::U128SafePrime});
    outputs.outputs.emplace("b", basic_types::EncodedOutputValue::new_tuple(known.encoded_array(1), wrong_width));
    std::optional<std::expected<variables::party_output::PartyOutputShares<M>, variables::party_output::OutputError>>
        result;
    {
      Armed armed(known.patterns);
      result.emplace(variables::party_output::decode_party_outputs<M>(std::move(outputs)));
    }
    EXPECT_FALSE(*result);
    EXPECT_GT(g_blocks.load(), 0u);
    EXPECT_EQ(g_findings.load(), 0u);
  }
  {
    SCOPED_TRACE("recovering outputs, the second is not compatible");
    variables::party_output::GroupedShares<M> grouped;
    for (std::size_t j = 0; j < 3; ++j) {
      grouped["a"].emplace(model.parties()[j], known.array(j));
      grouped["b"].emplace(model.parties()[j], j == 2 ? known.blob(j) : known.array(j));
    }
    std::optional<std::expected<std::map<std::string, variables::party_output::RecoveredValue<M>>,
                                variables::party_output::OutputError>>
        result;
    {
      Armed armed(known.patterns);
      result.emplace(variables::party_output::recover_outputs<M>(sharer, std::move(grouped)));
    }
    EXPECT_FALSE(*result);
    EXPECT_GT(g_blocks.load(), 0u);
    EXPECT_EQ(g_findings.load(), 0u);
  }
}

}  // namespace
