// The dealer machines driven by the node model: 3 and 5 parties answer in random orders; the
// particles the store, update and compute dealers make must unmask, under the model's own
// factors, to the encoded secrets, and a retrieval of those particles must give the user values
// back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cvm_sm/factory/factory.hpp"
#include "model_values.hpp"
#include "node_model.hpp"
#include "test_util.hpp"

namespace {

using basic_types::PartyMessage;
using basic_types::UserValue;
using cvm_sm::factory::factory_for;
using cvm_sm::factory::StateMachineFactory;
namespace msg = cvm_runtime::messages;

// The model's party list is copied before sorting, so its own order stays as it was. The party
// that sorts last acts as the local one.
template <class M>
std::unique_ptr<StateMachineFactory> initialized_factory(const dealer_model::Model& model, std::size_t degree) {
  auto factory = factory_for(M::tag);
  EXPECT_TRUE(factory);
  auto parties = model.parties();
  std::sort(parties.begin(), parties.end());
  EXPECT_TRUE(factory->initialize(parties.back(), degree, parties));
  return factory;
}

enum class Operation { Store, Update, Compute };

// Feeds the machine every party's answer in `order`; returns the final particles.
template <class Machine, class MakeMessage>
std::optional<variables::EncodedParticles> feed(Machine& machine, const std::vector<std::size_t>& order,
                                                MakeMessage make, std::vector<basic_types::PartyId>* recipients) {
  // Filled only by the last answer. With three parties, answers 0 and 1 must each give an empty
  // result and answer 2 the final output.
  std::optional<variables::EncodedParticles> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    auto r = machine.handle_message(make(order[i]));
    if (!r) {
      // The fatal gtest assertions need a function returning void, so a failure here is recorded
      // and nullopt returned; `run` then stops at its check of `particles`.
      ADD_FAILURE() << r.error().debug();
      return std::nullopt;
    }
    if (i + 1 < order.size()) {
      EXPECT_TRUE(r->is_empty()) << "answer " << i;
      continue;
    }
    auto* final_output = r->final_output();
    if (!final_output) {
      ADD_FAILURE() << "the last answer did not finish the machine";
      return std::nullopt;
    }
    // Final outputs come in two shapes: one holds the particles itself, the other holds a message
    // that carries them. The test is made at compile time because the branch for the other shape
    // would not compile for this machine.
    if constexpr (requires { final_output->particles; }) {
      *recipients = final_output->recipients.as_computes()->parties;
      out = std::move(final_output->particles);
    } else {
      *recipients = final_output->recipients.as_computes()->parties;
      out = std::move(final_output->message.set_particles().particles);
    }
  }
  return out;
}

// One whole round for the prime `M`: deal shares, let the chosen dealer make particles from them,
// check each particle against the model, then retrieve each one. The seed goes to the model, whose
// generator also draws the delivery orders.
template <class M>
void run(Operation op, std::size_t parties, std::size_t degree, std::uint64_t seed) {
  // The width is in bytes, eight per limb, and the operation shows as its enum number: 0 store, 1
  // update, 2 compute.
  SCOPED_TRACE("parties " + std::to_string(parties) + ", width " + std::to_string(8 * M::limbs) + ", operation " +
               std::to_string(static_cast<int>(op)));
  dealer_model::Model model(8 * M::limbs, parties, degree, seed);
  auto secrets = model_values::user_secrets(model.width_params());
  // A particle does not record the non-zero marking, so those kinds come back as their plain kinds.
  secrets.erase("non_zero_int");
  secrets.erase("non_zero_uint");
  auto round = node_model::deal(model, secrets);
  auto factory = initialized_factory<M>(model, degree);
  // Sorting must work on a copy: each `j` below indexes the model's own order, where
  // `round.shares[j]` belongs to `model.parties()[j]`. The machines get the sorted list, which is
  // also what the recipients are compared with.
  auto sorted = model.parties();
  std::sort(sorted.begin(), sorted.end());
  const auto order = node_model::delivery_order(parties, model.rng());

  std::vector<basic_types::PartyId> recipients;
  std::optional<variables::EncodedParticles> particles;
  auto input = node_model::encoded_secrets<M>(secrets, round);
  // The wire form of each answer, as it reaches the client.
  auto through_wire = [](auto message) {
    // Encoding and decoding again means the machine handles a message rebuilt from bytes, not the
    // object the test built, so a field lost on the wire would show up in the results.
    auto bytes = serde::compact::encode(message);
    EXPECT_TRUE(bytes);
    auto back = serde::compact::decode<decltype(message)>(*bytes);
    EXPECT_TRUE(back);
    return std::move(*back);
  };
  // Exactly one branch runs, so `input` is moved from once.
  if (op == Operation::Store) {
    // A store answer names its sender inside the message, so the party id crosses the wire with
    // the shares.
    auto machine = factory->build_store_secret_dealer(std::move(input), sorted);
    ASSERT_TRUE(machine);
    particles = feed(
        *machine, order,
        [&](std::size_t j) {
          return through_wire(
              msg::StoreDealerStateMachineMessage(msg::SetPartySharesRecord{model.parties()[j], round.shares[j]}));
        },
        &recipients);
  } else if (op == Operation::Update) {
    // Here the message carries shares alone; the sender is set beside it in `PartyMessage`, after
    // the wire round trip. The compute dealer takes its answers the same way.
    auto machine = factory->build_update_secret_dealer(std::move(input), sorted);
    ASSERT_TRUE(machine);
    particles = feed(
        *machine, order,
        [&](std::size_t j) {
          return PartyMessage<msg::UpdateDealerStateMachineMessage>{
              model.parties()[j],
              through_wire(msg::UpdateDealerStateMachineMessage(msg::SetPartyShares{round.shares[j]}))};
        },
        &recipients);
  } else {
    auto machine = factory->build_compute_dealer(std::move(input), sorted);
    ASSERT_TRUE(machine);
    particles = feed(
        *machine, order,
        [&](std::size_t j) {
          return PartyMessage<msg::ComputeDealerStateMachineMessage>{
              model.parties()[j],
              through_wire(msg::ComputeDealerStateMachineMessage(msg::SetPartyShares{round.shares[j]}))};
        },
        &recipients);
  }
  ASSERT_TRUE(particles);
  EXPECT_EQ(recipients, sorted);
  // Equal sizes, together with the lookup of every name below, prove there is one particle per
  // secret and none besides.
  ASSERT_EQ(particles->particles.size(), secrets.size());
  for (const auto& [name, value] : secrets) {
    const auto& tree = particles->particles.at(node_model::reference(name, round.ids.at(name), 0));
    // The check returns a description of the mismatch, empty when the particle is right, so a
    // failure prints its reason.
    EXPECT_EQ(node_model::check_particle(model, name, value, round, tree), "");
  }

  // Retrieval of every particle: fresh shares of the same factors, answers in a random order.
  for (const auto& [name, value] : secrets) {
    SCOPED_TRACE("retrieve " + name);
    auto machine = factory->build_retrieve_secret_dealer();
    ASSERT_TRUE(machine);
    const auto& tree = particles->particles.at(node_model::reference(name, round.ids.at(name), 0));
    // `answers` follows the model's party order, like `round.shares`. The delivery order names
    // each party once, so moving `answers[j]` out below never meets an emptied entry.
    auto answers = node_model::retrieve_answers(model, round.factors.at(name), tree);
    const auto retrieve_order = node_model::delivery_order(parties, model.rng());
    for (std::size_t i = 0; i < parties; ++i) {
      const std::size_t j = retrieve_order[i];
      auto r = machine->handle_message(
          {model.parties()[j], through_wire(msg::RetrieveDealerStateMachineMessage(std::move(answers[j])))});
      ASSERT_TRUE(r) << r.error().debug();
      // The machine must wait for every party even when fewer shares would fix the polynomial:
      // with 5 parties and degree 2, three would do, yet the first four answers must give nothing.
      if (i + 1 < parties) {
        EXPECT_TRUE(r->is_empty());
        continue;
      }
      ASSERT_TRUE(r->is_final());
      EXPECT_EQ(test_util::fixed_hex(*r->final_output()), test_util::fixed_hex(value));
    }
  }
}

// The arguments are operation, parties, degree and seed. Each of the three operations is run at
// all three widths, and each run ends with the retrieval.
TEST(DealerMachines, StoreParticlesUnmaskToTheSecretsAndRetrieveRestoresThem) {
  run<math::U64SafePrime>(Operation::Store, 3, 1, 11);
  run<math::U64SafePrime>(Operation::Store, 5, 2, 12);
  run<math::U128SafePrime>(Operation::Store, 5, 2, 13);
  run<math::U256SafePrime>(Operation::Store, 3, 1, 14);
}

// The last run pairs five parties with degree 1, so the degree is lower than the 2 that five
// parties have elsewhere, and more shares arrive than the polynomial needs.
TEST(DealerMachines, UpdateParticlesUnmaskToTheSecrets) {
  run<math::U64SafePrime>(Operation::Update, 5, 2, 21);
  run<math::U128SafePrime>(Operation::Update, 3, 1, 22);
  run<math::U256SafePrime>(Operation::Update, 5, 1, 23);
}

TEST(DealerMachines, ComputeParticlesUnmaskToTheSecrets) {
  run<math::U64SafePrime>(Operation::Compute, 3, 1, 31);
  run<math::U128SafePrime>(Operation::Compute, 5, 2, 32);
  run<math::U256SafePrime>(Operation::Compute, 3, 1, 33);
}

}  // namespace
