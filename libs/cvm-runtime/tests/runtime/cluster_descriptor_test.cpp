/*
 * Feeds hand-encoded bytes to the compact decoder and checks the cluster descriptor that comes
 * out. Refusals happen at two stages: decoding rejects malformed values and repeated parties,
 * while `check()` rejects a descriptor that reads well but cannot work, such as one whose leader
 * is not a party. `Stored` supplies the bytes for both, with defaults that a case overrides in
 * field order.
 */
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <string>
#include <vector>

#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "serde/serde.hpp"
#include "serde/writer.hpp"

namespace {

using namespace cvm_runtime::cluster_descriptor;

// Identifiers differ only in their last byte, so different numbers give different parties.
PartyId party(std::uint8_t n) { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, n}); }

// Writes the stored form by hand, so duplicates and bad texts can be placed.
struct Stored {
  std::vector<std::string> parties;
  std::string leader;
  // Written as a variant index: 8 is the last one accepted.
  std::uint32_t prime = 0;
  std::uint64_t degree = 1;
  std::uint64_t kappa = 40;
  // The order and width of these writes must match what the decoder reads, so a field added to the
  // descriptor has to be added here at the same place.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    auto id = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
    (void)serde::encode_append<serde::Compact>(id, out);
    (void)serde::encode_append<serde::Compact>(parties, out);
    (void)serde::encode_append<serde::Compact>(leader, out);
    (void)serde::encode_append<serde::Compact>(prime, out);
    (void)serde::encode_append<serde::Compact>(degree, out);
    (void)serde::encode_append<serde::Compact>(kappa, out);
    // Ten increasing numbers fill the preprocessing settings, so a value read from the wrong place
    // shows up as a wrong number: the first batch size is 0 and the last is 9.
    for (int i = 0; i < 10; ++i) (void)serde::encode_append<serde::Compact>(std::uint64_t(i), out);
    return out;
  }
};

TEST(ClusterDescriptor, ReadsTheStoredForm) {
  // The default degree of 1 is below the two parties, which `check()` needs at the end.
  Stored s{{party(1).to_base58(), party(2).to_base58()}, party(2).to_base58()};
  auto d = serde::compact::decode<ClusterDescriptor>(s.bytes());
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->parties.size(), 2u);
  EXPECT_EQ(d->leader, party(2));
  EXPECT_EQ(d->kappa, 40u);
  EXPECT_EQ(d->preprocessing.lambda.batch_size, 0u);
  EXPECT_EQ(d->preprocessing.equals_integer_secret.batch_size, 9u);
  EXPECT_TRUE(d->check());
}

TEST(ClusterDescriptor, ReadFailures) {
  struct Case {
    const char* name;
    Stored stored;
    std::string part;
  };
  const std::string p1 = party(1).to_base58();
  const std::vector<Case> cases{
      {"bad base58 anywhere", {{p1, "0OIl"}, p1}, "Not able to decode base58: "},
      {"prime 9", {{p1}, p1, 9}, "expected variant index 0 <= i < 9"},
      {"kappa over 32 bits", {{p1}, p1, 0, 0, 4294967296ull}, ""},
      // A repeated party would collapse the list into a smaller set, changing what the degree means.
      {"a party listed twice",
       {{p1, party(2).to_base58(), p1}, p1},
       "invalid cluster descriptor: party " + p1 + " is listed twice"},
      {"a party listed three times", {{p1, p1, p1}, p1, 0, 1}, "is listed twice"},
  };
  for (const auto& c : cases) {
    auto d = serde::compact::decode<ClusterDescriptor>(c.stored.bytes());
    ASSERT_FALSE(d) << c.name;
    EXPECT_NE(d.error().display().find(c.part), std::string::npos) << c.name << ": " << d.error().display();
  }
  // The highest values that still decode, each one below a refused case above: index 8 against 9,
  // and 4294967295 against 4294967296.
  Stored edge{{p1}, p1, 8, 0, 4294967295ull};
  auto d = serde::compact::decode<ClusterDescriptor>(edge.bytes());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->prime, math::EncodedModulo::U256SemiPrime);
  EXPECT_EQ(d->kappa, 4294967295u);
}

TEST(ClusterDescriptor, CheckRefusesUnusableClusters) {
  const std::string p1 = party(1).to_base58(), p2 = party(2).to_base58(), p3 = party(3).to_base58();
  struct Case {
    const char* name;
    Stored stored;
    bool ok;
  };
  // The degree must be below the number of parties: 1 of 3 passes, 2 of 2 does not.
  const std::vector<Case> cases{
      {"three parties, degree 1", {{p1, p2, p3}, p1, 0, 1}, true},
      {"no parties", {{}, p1, 0, 0}, false},
      {"leader outside", {{p1, p2}, p3, 0, 1}, false},
      {"degree equal to parties", {{p1, p2}, p1, 0, 2}, false},
  };
  for (const auto& c : cases) {
    auto d = serde::compact::decode<ClusterDescriptor>(c.stored.bytes());
    // Every case has to decode, so that a refusal can only come from `check()`.
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->check().has_value(), c.ok) << c.name;
  }
}

}  // namespace
