// The result side driven by the node model: each party's output shares, in their wire form, are
// decoded, recovered and converted; the outputs must be the values the model shared.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dealer_model.hpp"
#include "output_model.hpp"
#include "test_util.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/outputs/recovered_output.hpp"

namespace {

using basic_types::EncodedOutputValue;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using dealer_model::Int;
using variables::OutputValue;
using variables::PartyEncodedOutputs;
namespace party_output = variables::party_output;
using model_values::OutputModel;
using model_values::Shared;

// Deals four named outputs at one prime width, then takes them through the client's steps in
// order: codec, decoding per party, regrouping by output name, recovery, conversion to final
// values. The expected value was stored next to the shares when they were dealt, so the random
// inputs need no fixed answers. `parties` must be greater than `degree`, or there are too few
// shares to recover from.
template <class M>
void run_outputs(std::size_t parties, std::size_t degree) {
  dealer_model::Model model(8 * M::limbs, parties, degree, 7 + parties);
  OutputModel out(model);
  const Int q = model.width_params().q;
  std::map<std::string, Shared> outputs;
  // q - 1 is the largest residue, the upper edge for a shared number. The public 42 after it is
  // not split: the model hands the same number to each party.
  outputs.emplace("share", out.share(QuonValueKind::ShamirShareInteger, q - 1));
  outputs.emplace("public", out.share(QuonValueKind::Integer, 42));
  std::vector<Shared> elements;
  for (int i = 0; i < 5; ++i)
    elements.push_back(out.share(QuonValueKind::ShamirShareUnsignedInteger, model.uniform(q)));
  // The parties' side is declared with the share type and the expected side with the clear type,
  // because recovery changes the kind of the leaves.
  outputs.emplace("array", out.array(QuonType::shamir_share_unsigned_integer(), std::move(elements),
                                     QuonType::secret_unsigned_integer()));
  // Puts public and shared leaves into one output at two depths, so the kind has to be handled
  // leaf by leaf and not once per output.
  outputs.emplace("tuple", out.tuple(out.share(QuonValueKind::Boolean, 1),
                                     out.tuple(out.share(QuonValueKind::ShamirShareBoolean, 0),
                                               out.share(QuonValueKind::ShamirShareInteger, model.uniform(q)))));

  // Each party's message, through the codec, decoded by the client.
  party_output::GroupedShares<M> grouped;
  for (std::size_t j = 0; j < parties; ++j) {
    PartyEncodedOutputs message;
    for (const auto& [name, shared] : outputs) message.outputs.emplace(name, shared.per_party[j]);
    // The round trip through the codec makes the client work on what can be read from the wire,
    // not on the objects the model built.
    auto received = serde::compact::decode<PartyEncodedOutputs>(*serde::compact::encode(message));
    ASSERT_TRUE(received);
    auto decoded = party_output::decode_party_outputs<M>(std::move(*received));
    ASSERT_TRUE(decoded) << decoded.error().display();
    // Turns the grouping round: a message maps names to one party's shares, while recovery wants,
    // for each name, a map from party to share. The index j picks both the share and the party id,
    // which keeps a share with the party it was dealt to.
    for (auto& [name, value] : *decoded) grouped[name].emplace(model.parties()[j], std::move(value));
  }
  // Recovery needs the party list and the degree that were used for dealing. With another degree
  // or other parties the shares would not fit the polynomial they are read against.
  auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], degree, model.parties());
  auto recovered = party_output::recover_outputs<M>(sharer, std::move(grouped));
  ASSERT_TRUE(recovered) << recovered.error().display();
  auto final_outputs = variables::recovered_output::decode_recovered_outputs<M>(std::move(*recovered));
  ASSERT_TRUE(final_outputs) << final_outputs.error().display();
  // The loop below looks up the dealt names and so would not notice an extra output; the size
  // check does.
  ASSERT_EQ(final_outputs->size(), outputs.size());
  for (const auto& [name, shared] : outputs) {
    SCOPED_TRACE(name);
    // The type is compared on its own, so a right number under the wrong kind shows up as a type
    // failure.
    EXPECT_EQ(final_outputs->at(name).to_type(), shared.expected.to_type());
    EXPECT_EQ(test_util::fixed_hex(final_outputs->at(name)), test_util::fixed_hex(shared.expected));
  }
}

// The three clusters differ in spare shares. Five parties at degree 2 have two more than the three
// needed, three at degree 1 have one, and four at degree 3 have none, so there the value rests on
// the full set with nothing left to cross-check.
TEST(Outputs, ModelSharesRecoverToTheOutputValues) {
  run_outputs<math::U64SafePrime>(5, 2);
  run_outputs<math::U128SafePrime>(3, 1);
  run_outputs<math::U256SafePrime>(4, 3);
}

using M = math::U64SafePrime;
using Share = party_output::OutputShareValue<M>;
using Number = math::ModularNumber<M>;

TEST(Outputs, RecoveryRefusals) {
  const basic_types::PartyId a({1}), b({2}), c({3});
  // One cluster serves all the cases: at degree 1 two shares fix a value, and a third can
  // contradict them.
  auto sharer = *shamir::ShamirSecretSharer<M>::make(a, 1, {a, b, c});
  auto recover = [&](std::map<basic_types::PartyId, Share> group) {
    return party_output::recover_output_value<M>(sharer, std::move(group));
  };
  EXPECT_EQ(recover({}).error().display(), "party shares is empty");
  // A secret integer is what recovery yields, not what a party holds. One party is also too few
  // for degree 1, so this and the particle case below pin that the wrong kind is what gets
  // reported.
  EXPECT_EQ(recover({{a, Share::new_secret_integer(Number::one())}}).error().display(),
            "the provided value is not a shamir share");
  EXPECT_EQ(recover({{a, Share::new_shamir_particle_integer(Number::one())}}).error().display(),
            "the provided value is not a shamir share");
  // Both parties hold the number one, and two shares would be enough; the signed and unsigned
  // kinds alone make the group incompatible.
  EXPECT_EQ(recover({{a, Share::new_shamir_share_integer(Number::one())},
                     {b, Share::new_shamir_share_unsigned_integer(Number::one())}})
                .error()
                .display(),
            "provided shares are not compatible");
  // Blobs of different lengths inside arrays have the same shape but cannot be paired.
  auto blob_array = [](std::size_t n) {
    // The inner type is the same whatever n is, so comparing array types cannot tell two lengths
    // apart.
    return *Share::new_array(QuonType::secret_blob(),
                             {Share::new_secret_blob({std::vector<Number>(n, Number::one()), n})});
  };
  EXPECT_EQ(recover({{a, blob_array(2)}, {b, blob_array(3)}, {c, blob_array(2)}}).error().display(),
            "provided shares are not compatible");
  // Too few shares for the degree, and a party outside the cluster.
  EXPECT_FALSE(recover({{a, Share::new_shamir_share_integer(Number::one())}}));
  // Two shares are enough for degree 1, so the refusal is about the unknown party and not the
  // count.
  EXPECT_EQ(recover({{basic_types::PartyId({9}), Share::new_shamir_share_integer(Number::one())},
                     {a, Share::new_shamir_share_integer(Number::one())}})
                .error()
                .display(),
            "party not found");
  // Shares of 3 + 2x hold; one party's forged share, at any leaf of the tree, refuses the output
  // instead of moving it.
  auto shares = [](std::uint64_t va, std::uint64_t vb, std::uint64_t vc) {
    std::vector<Share> values;
    for (std::uint64_t v : {va, vb, vc}) values.push_back(Share::new_shamir_share_integer(Number::from_u64(v)));
    return values;
  };
  // The parties sit at x = 1, 2, 3, where 3 + 2x gives 5, 7, 9. The line through 5 and 7 reaches 9
  // at x = 3, so a 10 from c cannot lie on it.
  auto honest = shares(5, 7, 9);
  auto forged_c = shares(5, 7, 10);
  auto three = recover({{a, honest[0]}, {b, honest[1]}, {c, honest[2]}});
  ASSERT_TRUE(three) << three.error().display();
  const auto* value = three->get_if<QuonValueKind::SecretInteger>();
  ASSERT_NE(value, nullptr);
  // The value is the polynomial's constant term: a and b alone give 2·5 − 7 = 3, and c's 9 agrees.
  // The leaf's kind has changed from share to secret integer.
  EXPECT_EQ(*value, Number::from_u64(3));
  EXPECT_EQ(recover({{a, honest[0]}, {b, honest[1]}, {c, forged_c[2]}}).error().display(),
            "the shares of the parties do not lie on one polynomial of the cluster's degree");
  auto in_tuple = [&](const Share& first, const Share& second) { return Share::new_tuple(first, second); };
  // The first leaf is consistent and the forged share sits in the second, so a check that stopped
  // after the first leaf would accept this.
  EXPECT_EQ(recover({{a, in_tuple(honest[0], honest[0])},
                     {b, in_tuple(honest[1], honest[1])},
                     {c, in_tuple(honest[2], forged_c[2])}})
                .error()
                .display(),
            "the shares of the parties do not lie on one polynomial of the cluster's degree");
  // With degree + 1 parties nothing can be checked: any two shares give a value.
  EXPECT_TRUE(recover({{a, honest[0]}, {c, forged_c[2]}}));
  // Blobs inside arrays keep their elements and recorded size.
  auto kept = recover({{a, blob_array(2)}, {b, blob_array(2)}, {c, blob_array(2)}});
  ASSERT_TRUE(kept);
  // Equal shares lie on a constant polynomial, so ones from three parties recover to one.
  const auto& blob = *kept->as_array()->values[0].get_if<QuonValueKind::SecretBlob>();
  EXPECT_EQ(blob.value, std::vector<Number>(2, Number::one()));
  EXPECT_EQ(blob.unencoded_size, 2u);
}

TEST(Outputs, NotAllowedAndTypeTexts) {
  using Recovered = party_output::RecoveredValue<M>;
  std::map<std::string, Recovered> values;
  // The left leaf is a public integer, so the refusal has to come from reaching the right leaf of
  // the tuple.
  values.emplace("x", Recovered::new_tuple(Recovered::new_integer(Number::one()),
                                           Recovered::new_shamir_particle_boolean(Number::one())));
  auto refused = variables::recovered_output::decode_recovered_outputs<M>(values);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "ShamirParticleBoolean is not allowed as recovered output");
  // Drops x, which would otherwise still be in the map and refuse the call for its own reason.
  values.clear();
  values.emplace("y", Recovered::new_shamir_share_boolean(Number::one()));
  EXPECT_EQ(variables::recovered_output::decode_recovered_outputs<M>(values).error().display(),
            "ShamirShareBoolean is not allowed as recovered output");
}

TEST(Outputs, HostileInputIsRefused) {
  // A modulus tag of another width.
  PartyEncodedOutputs other;
  // The 16 bytes fit the 128-bit tag, so the number agrees with itself and differs just from the
  // 64-bit prime that the decoding asks for.
  other.outputs.emplace("o", EncodedOutputValue::new_shamir_share_integer(math::EncodedModularNumber{
                                 std::vector<std::uint8_t>(16, 0), math::EncodedModulo::U128SafePrime}));
  EXPECT_EQ(party_output::decode_party_outputs<M>(other).error().display(), "modulo mismatch");
  // An array whose values do not have its inner type.
  PartyEncodedOutputs bad_array;
  std::vector<std::uint8_t> bytes = {1, 1, 'o', 15, 9, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto read = serde::compact::decode<PartyEncodedOutputs>(bytes);
  // The codec accepts this message; that the array's values match its inner type is checked one
  // step later, when the party's outputs are decoded.
  ASSERT_TRUE(read);
  EXPECT_EQ(party_output::decode_party_outputs<M>(std::move(*read)).error().display(),
            "only a vector with homogeneous types (same type variant) is allowed");
  // Lengths far beyond the input allocate nothing and fail.
  const std::vector<std::uint8_t> huge_map = {253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_FALSE(serde::compact::decode<PartyEncodedOutputs>(huge_map));
  const std::vector<std::uint8_t> huge_array = {1, 1, 'o', 15, 9, 253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_FALSE(serde::compact::decode<PartyEncodedOutputs>(huge_array));
  const std::vector<std::uint8_t> huge_blob = {1, 1, 'o', 8, 253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_FALSE(serde::compact::decode<PartyEncodedOutputs>(huge_blob));
  // A nested array type claiming 2^60 elements per value with none present.
  std::vector<std::uint8_t> claim = {1, 1, 'o', 15, 15, 9, 253, 0, 0, 0, 0, 0, 0, 0, 0x10, 1, 15, 9, 0};
  auto claimed = serde::compact::decode<PartyEncodedOutputs>(claim);
  // Reading succeeds here too, so the refusal must come from decoding the outputs.
  ASSERT_TRUE(claimed);
  EXPECT_FALSE(party_output::decode_party_outputs<M>(std::move(*claimed)));
}

}  // namespace

// A plan serves exactly the parties it was made for: with it the value and the refusal of a forged
// share are those of recovery without it; for any other answering parties recovery does not use it.
TEST(Outputs, RecoveryWithAPlanOfTheAnsweringParties) {
  const basic_types::PartyId a({1}), b({2}), c({3});
  auto sharer = *shamir::ShamirSecretSharer<M>::make(a, 1, {a, b, c});
  auto plan_of = [&](std::vector<basic_types::PartyId> parties) {
    auto made = party_output::RecoveryPlan<M>::make(sharer, std::move(parties));
    EXPECT_TRUE(made) << made.error().display();
    return *made;
  };
  const auto all = plan_of({a, b, c});
  const auto first_two = plan_of({a, b});
  // One party is below the two that degree 1 needs. Making the plan reports this in the same words
  // as recovery, so a caller sees the same error either way.
  EXPECT_EQ(party_output::RecoveryPlan<M>::make(sharer, {a}).error().display(),
            party_output::recover_output_value<M>(sharer, {{a, Share::new_shamir_share_integer(Number::one())}})
                .error()
                .display());
  // Shares of 3 + 2x at x = 1, 2, 3; c's forged.
  auto share = [](std::uint64_t v) { return Share::new_shamir_share_integer(Number::from_u64(v)); };
  // Pairs the parties that answered with a plan that may or may not be theirs. The pointer refers
  // to a plan declared above, which must outlive the table.
  struct Case {
    const char* name;
    const party_output::RecoveryPlan<M>* plan;
    std::map<basic_types::PartyId, Share> group;
    std::optional<std::uint64_t> value;  // nothing: refused as inconsistent
  };
  // Consistent shares must give 3 whatever the plan: b and c alone give 3·7 − 2·9 = 3. The forged
  // share under the smaller plan is the telling case, since a and b by themselves give 2·5 − 7 = 3
  // and c's 10 would go unnoticed.
  const std::vector<Case> cases = {
      {"the parties' own plan", &all, {{a, share(5)}, {b, share(7)}, {c, share(9)}}, 3},
      {"a forged share under the parties' own plan", &all, {{a, share(5)}, {b, share(7)}, {c, share(10)}}, {}},
      {"a plan of fewer parties than answered", &first_two, {{a, share(5)}, {b, share(7)}, {c, share(9)}}, 3},
      {"a forged share under a plan of fewer parties", &first_two, {{a, share(5)}, {b, share(7)}, {c, share(10)}}, {}},
      // Its coefficients would make 2·5 − 9 = 1 of a and c's shares.
      {"a plan of other parties as many", &first_two, {{a, share(5)}, {c, share(9)}}, 3},
      {"a plan of more parties than answered", &all, {{b, share(7)}, {c, share(9)}}, 3},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto recovered = party_output::recover_output_value<M>(sharer, tc.group, tc.plan);
    if (!tc.value) {
      ASSERT_FALSE(recovered);
      EXPECT_EQ(recovered.error().display(),
                "the shares of the parties do not lie on one polynomial of the cluster's degree");
      // A refused case has no value to read, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(recovered) << recovered.error().display();
    const auto* value = recovered->get_if<QuonValueKind::SecretInteger>();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, Number::from_u64(*tc.value));
  }
}
