// The compute-result machine driven by the node model: 3 and 5 parties send their shares of the
// outputs in random orders; the machine must end with the values the model shared.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "cvm_sm/factory/factory.hpp"
#include "dealer_model.hpp"
#include "output_model.hpp"
#include "test_util.hpp"

namespace {

using basic_types::EncodedOutputValue;
using basic_types::PartyMessage;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using dealer_model::Int;
using variables::OutputValue;
namespace msg = cvm_runtime::messages;

using model_values::OutputModel;
using model_values::Shared;

// Runs one round at the width of M, 8 bytes for each limb, and compares the result with what the
// model shared, so the expected values do not come from the machine under test. For each name
// `outputs` keeps the shares by party index next to the clear value expected back.
template <class M>
void run(std::size_t parties, std::size_t degree, std::uint64_t seed) {
  SCOPED_TRACE("parties " + std::to_string(parties) + ", width " + std::to_string(8 * M::limbs));
  dealer_model::Model model(8 * M::limbs, parties, degree, seed);
  OutputModel out(model);
  const Int q = model.width_params().q;
  std::map<std::string, Shared> outputs;
  // The fixed values q - 1, 0 and 1 stand among the drawn ones, so they are recovered whatever the
  // seed gives.
  outputs.emplace("scalar", out.share(QuonValueKind::ShamirShareInteger, q - 1));
  std::vector<Shared> elements;
  for (int i = 0; i < 6; ++i)
    elements.push_back(out.share(QuonValueKind::ShamirShareUnsignedInteger, model.uniform(q)));
  outputs.emplace("array", out.array(QuonType::shamir_share_unsigned_integer(), std::move(elements),
                                     QuonType::secret_unsigned_integer()));
  outputs.emplace("tuple", out.tuple(out.share(QuonValueKind::ShamirShareUnsignedInteger, 0),
                                     out.tuple(out.share(QuonValueKind::ShamirShareInteger, model.uniform(q)),
                                               out.share(QuonValueKind::ShamirShareInteger, 1))));

  auto factory = cvm_sm::factory::factory_for(M::tag);
  ASSERT_TRUE(factory);
  ASSERT_TRUE(factory->initialize(model.parties()[0], degree, model.parties()));
  auto machine = factory->build_compute_result();
  ASSERT_TRUE(machine);
  // order[i] is the index of the party that sends at step i: with {2, 0, 1} party 2 opens the
  // round and party 1 completes it.
  const auto order = [&] {
    std::vector<std::size_t> o(parties);
    for (std::size_t i = 0; i < parties; ++i) o[i] = i;
    std::shuffle(o.begin(), o.end(), model.rng());
    return o;
  }();
  for (std::size_t i = 0; i < parties; ++i) {
    const std::size_t j = order[i];
    variables::PartyEncodedOutputs message;
    for (const auto& [name, shared] : outputs) message.outputs.emplace(name, shared.per_party[j]);
    // The message goes to bytes and back before the machine sees it, so nested arrays and tuples
    // must survive the codec as well as the recovery.
    auto wire = serde::compact::encode(msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{message}));
    ASSERT_TRUE(wire);
    auto received = serde::compact::decode<msg::ComputeResultStateMachineMessage>(*wire);
    ASSERT_TRUE(received);
    auto r = machine->handle_message({model.parties()[j], std::move(*received)});
    ASSERT_TRUE(r) << r.error().debug();
    // With 3 parties, steps 0 and 1 must answer empty and step 2 must bring the outputs.
    if (i + 1 < parties) {
      EXPECT_TRUE(r->is_empty());
      continue;
    }
    auto* final_outputs = r->final_output();
    ASSERT_TRUE(final_outputs);
    // Equal sizes, with a lookup of each shared name below, leave no room for an extra output.
    ASSERT_EQ(final_outputs->size(), outputs.size());
    for (const auto& [name, shared] : outputs) {
      SCOPED_TRACE(name);
      EXPECT_EQ(final_outputs->at(name).to_type(), shared.expected.to_type());
      EXPECT_EQ(test_util::fixed_hex(final_outputs->at(name)), test_util::fixed_hex(shared.expected));
    }
  }
}

// The arguments are parties, degree and seed; the party count is 2 * degree + 1 in each run.
TEST(ComputeResultMachine, RecoversArrayAndTupleOutputs) {
  run<math::U64SafePrime>(3, 1, 41);
  run<math::U64SafePrime>(5, 2, 42);
  run<math::U128SafePrime>(5, 2, 43);
  run<math::U256SafePrime>(3, 1, 44);
}

}  // namespace
