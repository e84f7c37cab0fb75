// The factories: one per safe prime, none for any other prime kind; initialisation once; every
// build operation refused until then.
#include <gtest/gtest.h>

#include <vector>

#include "cvm_sm/factory/prime_factory.hpp"

namespace {

using basic_types::PartyId;
using cvm_sm::factory::factory_for;
using cvm_sm::factory::FactoryNotInitialized;
using cvm_sm::factory::PrimeStateMachineFactory;
using math::EncodedModulo;

const std::vector<PartyId> parties{PartyId({1}), PartyId({2}), PartyId({3})};

TEST(Factory, OnlyTheSafePrimesHaveAFactory) {
  // Walks nine tags: 0, 3 and 6 are the safe primes, and the six others must give null. A new
  // prime kind with a factory needs its tag added to the condition below.
  for (int tag = 0; tag <= 8; ++tag) {
    const auto modulo = static_cast<EncodedModulo>(tag);
    auto factory = factory_for(modulo);
    if (tag == 0 || tag == 3 || tag == 6) {
      ASSERT_TRUE(factory) << tag;
      // Guards against a switch case that returns the factory of another prime.
      EXPECT_EQ(factory->modulo(), modulo);
    } else {
      EXPECT_FALSE(factory) << tag;
    }
  }
  // Every call makes a new factory: initialising one leaves the other empty.
  auto a = factory_for(EncodedModulo::U128SafePrime);
  auto b = factory_for(EncodedModulo::U128SafePrime);
  ASSERT_NE(a.get(), b.get());
  ASSERT_TRUE(a->initialize(parties[0], 1, parties));
  EXPECT_TRUE(a->build_retrieve_secret_dealer());
  EXPECT_EQ(b->build_retrieve_secret_dealer().error(), FactoryNotInitialized{});
}

TEST(Factory, BuildOperationsNeedTheSharer) {
  for (auto modulo : {EncodedModulo::U64SafePrime, EncodedModulo::U128SafePrime, EncodedModulo::U256SafePrime}) {
    auto factory = factory_for(modulo);
    ASSERT_TRUE(factory);
    // Empty secrets are enough, as only the missing sharer decides: the same calls with the same
    // arguments succeed after `initialize`.
    EXPECT_FALSE(factory->build_store_secret_dealer({}, parties));
    EXPECT_FALSE(factory->build_update_secret_dealer({}, parties));
    EXPECT_FALSE(factory->build_compute_dealer({}, parties));
    EXPECT_FALSE(factory->build_retrieve_secret_dealer());
    auto refused = factory->build_compute_result();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), FactoryNotInitialized{});
    EXPECT_EQ(refused.error().display(), "factory not initialized");

    ASSERT_TRUE(factory->initialize(parties[0], 1, parties));
    EXPECT_TRUE(factory->build_store_secret_dealer({}, parties));
    EXPECT_TRUE(factory->build_update_secret_dealer({}, parties));
    EXPECT_TRUE(factory->build_compute_dealer({}, parties));
    EXPECT_TRUE(factory->build_retrieve_secret_dealer());
    EXPECT_TRUE(factory->build_compute_result());
  }
}

TEST(Factory, InitialisationTexts) {
  // The concrete class is used instead of `factory_for` because the test needs `sharer()`.
  PrimeStateMachineFactory<math::U64SafePrime> factory;
  // A polynomial of degree 3 takes 3 + 1 = 4 shares to fix, and there are only three parties.
  auto too_high = factory.initialize(parties[0], 3, parties);
  ASSERT_FALSE(too_high);
  EXPECT_EQ(too_high.error().display(), "shamir: polynomial degree too high for provided parties");
  // The display text puts "shamir: " before the inner error's text, while the cause is that text
  // alone. `AlreadyInitialized` wraps nothing, so its cause is empty.
  EXPECT_EQ(too_high.error().cause(), std::optional<std::string>("polynomial degree too high for provided parties"));
  // A failed attempt leaves no sharer behind and does not count as the one initialisation, so the
  // valid call below is accepted.
  EXPECT_FALSE(factory.sharer());

  ASSERT_TRUE(factory.initialize(parties[0], 1, parties));
  const auto first = factory.sharer();
  // Another local party and degree are passed on purpose: had the refused call replaced the
  // sharer, the pointer and local party checked below would differ.
  auto again = factory.initialize(parties[1], 2, parties);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_already_initialized());
  EXPECT_EQ(again.error().display(), "already initialized");
  EXPECT_EQ(again.error().debug(), "AlreadyInitialized");
  EXPECT_EQ(again.error().cause(), std::nullopt);
  EXPECT_EQ(FactoryNotInitialized{}.debug(), "FactoryNotInitialized");  // a build operation's refusal
  EXPECT_EQ(factory.sharer(), first);
  EXPECT_EQ(factory.sharer()->local_party(), parties[0]);

  // Machines hold further references to the one sharer.
  const long before = first.use_count();
  // Both machines are kept in named variables so that they are alive when the count is read.
  // `first` is itself one of the references, so only the difference is checked: one more per
  // machine.
  auto m1 = factory.build_retrieve_secret_dealer();
  auto m2 = factory.build_compute_result();
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(first.use_count(), before + 2);
}

}  // namespace
