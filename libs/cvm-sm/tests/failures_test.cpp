// Every failure of the machines, with its exact text and cause, and what the machine answers
// afterwards. Small fixtures: three parties of the 64-bit width, one secret.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cvm_sm/factory/prime_factory.hpp"
#include "node_model.hpp"
#include "repeat_forms.hpp"
#include "runtime/testing/log_capture.hpp"
#include "serde/serde.hpp"
#include "variables/secrets/encoders.hpp"

namespace {

using basic_types::EncodedOutputValue;
using basic_types::PartyId;
using basic_types::PartyMessage;
using basic_types::QuonValueKind;
using basic_types::UserValue;
using M = math::U64SafePrime;
namespace msg = cvm_runtime::messages;

struct Answer {
  std::string text;
  std::vector<std::string> causes;
  bool empty = false;
  bool final_output = false;
};

template <class R>
Answer answer_of(R r) {
  if (!r) return {r.error().display(), r.error().causes()};
  return {"", {}, r->is_empty(), r->is_final()};
}

std::string party_text(const PartyId& p) { return "party " + p.to_base58() + " already provided element"; }

class Fixture : public ::testing::Test {
 protected:
  Fixture() : model(8, 3, 1, 99) {
    secrets.emplace("x", UserValue::new_secret_unsigned_integer(basic_types::SecretUint(5)));
    round = node_model::deal(model, secrets);
    factory = cvm_sm::factory::factory_for(math::EncodedModulo::U64SafePrime);
    EXPECT_TRUE(factory->initialize(model.parties()[0], 1, model.parties()));
  }
  // A second secret, a blob of four chunks, dealt anew with the first: each answer then also
  // carries a list of many shares ("z" comes after "x").
  void with_blob() {
    constexpr std::size_t chunk = variables::encoders::blob_chunk_size<M>();
    core::WipedBytes bytes(3 * chunk + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x5a + 29 * i);
    secrets.emplace("z", UserValue::new_secret_blob(std::move(bytes)));
    round = node_model::deal(model, secrets);
  }
  const PartyId& party(std::size_t j) const { return model.parties()[j]; }
  variables::particle::Secrets input() const { return node_model::encoded_secrets<M>(secrets, round); }
  msg::StoreDealerStateMachineMessage store(std::size_t j, msg::SharesBySecret shares) const {
    return msg::StoreDealerStateMachineMessage(msg::SetPartySharesRecord{party(j), std::move(shares)});
  }
  msg::StoreDealerStateMachineMessage store(std::size_t j) const { return store(j, round.shares[j]); }
  // Shares of party j whose first tuple carries the safe prime's tag: they do not decode.
  msg::SharesBySecret bad_shares(std::size_t j) const {
    auto s = round.shares[j];
    s.begin()->second.shares.modify(0, [](auto& t) { t.prime_element.modulo = math::EncodedModulo::U64SafePrime; });
    return s;
  }

  // The machines that collect shares, each started afresh by `start`, which gives a function
  // that hands the machine one party's shares and returns its answer.
  using Send = std::function<Answer(std::size_t sender, msg::SharesBySecret shares)>;
  struct Machine {
    const char* name;
    std::function<Send()> start;
  };
  // `built`, kept alive by the function that hands it one party's shares as `message_of` makes them.
  template <class Built, class MessageOf>
  Send sending_to(Built built, MessageOf message_of) {
    auto m = std::make_shared<Built>(std::move(built));
    return [this, m, message_of](std::size_t sender, msg::SharesBySecret shares) {
      return answer_of(m->handle_message(message_of(sender, std::move(shares))));
    };
  }
  // One party's shares as the message `Message` of the update and compute dealers carries them.
  template <class Message>
  auto set_party_shares() const {
    return [this](std::size_t sender, msg::SharesBySecret shares) {
      return PartyMessage<Message>{party(sender), Message(msg::SetPartyShares{std::move(shares)})};
    };
  }
  std::vector<Machine> collecting_machines() {
    return {
        {"store",
         [&] {
           return sending_to(
               *factory->build_store_secret_dealer(input(), model.parties()),
               [this](std::size_t sender, msg::SharesBySecret shares) { return store(sender, std::move(shares)); });
         }},
        {"update",
         [&] {
           return sending_to(*factory->build_update_secret_dealer(input(), model.parties()),
                             set_party_shares<msg::UpdateDealerStateMachineMessage>());
         }},
        {"compute",
         [&] {
           return sending_to(*factory->build_compute_dealer(input(), model.parties()),
                             set_party_shares<msg::ComputeDealerStateMachineMessage>());
         }},
    };
  }

  dealer_model::Model model;
  std::map<std::string, UserValue> secrets;
  node_model::DealerRound round;
  std::unique_ptr<cvm_sm::factory::StateMachineFactory> factory;
};

using DealerFailures = Fixture;

TEST_F(DealerFailures, DecodingComesBeforeTheDuplicateCheckAndFailuresAreFinal) {
  {
    auto m = *factory->build_store_secret_dealer(input(), model.parties());
    auto a = answer_of(m.handle_message(store(0, bad_shares(0))));
    EXPECT_EQ(a.text, "share decoding");
    EXPECT_EQ(a.causes, std::vector<std::string>{"modulo mismatch"});
    EXPECT_EQ(answer_of(m.handle_message(store(1))).text, "state unavailable: state is taken");
  }
  {
    auto m = *factory->build_store_secret_dealer(input(), model.parties());
    EXPECT_TRUE(answer_of(m.handle_message(store(1))).empty);
    auto a = answer_of(m.handle_message(store(1, bad_shares(1))));
    EXPECT_EQ(a.text, "share decoding");
  }
  {
    auto m = *factory->build_store_secret_dealer(input(), model.parties());
    EXPECT_TRUE(answer_of(m.handle_message(store(1))).empty);
    auto a = answer_of(m.handle_message(store(1, round.shares[0])));
    EXPECT_EQ(a.text, "adding shares");
    EXPECT_EQ(a.causes, std::vector<std::string>{party_text(party(1))});
    EXPECT_EQ(answer_of(m.handle_message(store(2))).text, "state unavailable: state is taken");
  }
}

// A party's second answer, in each machine that collects shares: the same bytes again (a node
// repeating a message the client had in fact taken in) are ignored, logged at DEBUG, and the
// machine still completes with the others' answers; a different second answer is refused.
TEST_F(DealerFailures, AnIdenticalRepeatIsIgnoredAndADifferentSecondAnswerRefused) {
  struct Repeat {
    const char* name;
    std::size_t content;                               // what party 2 sends the second time
    std::function<void(msg::SharesBySecret&)> change;  // of that content
    std::string text;                                  // the answer to it: empty when ignored
  };
  const auto none = [](msg::SharesBySecret&) {};
  const std::vector<Repeat> repeats{
      {"identical", 2, none, ""},
      {"different", 0, none, "adding shares"},
      // The same shares, filed under another reference id: another answer.
      {"its own shares under another reference id", 2,
       [](msg::SharesBySecret& s) {
         msg::SharesBySecret renamed;
         for (auto& [reference, shares] : s) {
           auto key = reference;
           key.reference_id += 7;
           renamed.emplace(std::move(key), std::move(shares));
         }
         s = std::move(renamed);
       },
       "adding shares"},
      {"its own shares with the last tuple changed", 2,
       [](msg::SharesBySecret& s) {
         auto& shares = s.rbegin()->second.shares;
         shares.modify(shares.size() - 1, [](auto& t) { t.binary_ext_element ^= 1; });
       },
       "adding shares"},
  };
  for (const bool blob : {false, true}) {
    if (blob) with_blob();
    for (const auto& machine : collecting_machines()) {
      for (const auto& repeat : repeats) {
        SCOPED_TRACE(std::string(machine.name) + ", " + repeat.name + (blob ? ", with a blob" : ""));
        runtime::testing::LogCapture logs;
        auto send = machine.start();
        EXPECT_TRUE(send(2, round.shares[2]).empty);
        auto content = round.shares[repeat.content];
        repeat.change(content);
        auto second = send(2, std::move(content));
        EXPECT_EQ(second.text, repeat.text);
        if (!repeat.text.empty()) {
          EXPECT_EQ(second.causes, std::vector<std::string>{party_text(party(2))});
          EXPECT_EQ(send(0, round.shares[0]).text, "state unavailable: state is taken");
          continue;
        }
        EXPECT_TRUE(second.empty);
        EXPECT_EQ(logs.find(spdlog::level::debug, "party " + party(2).to_base58() + " sent its answer again").size(),
                  1u);
        EXPECT_TRUE(send(0, round.shares[0]).empty);
        EXPECT_TRUE(send(1, round.shares[1]).final_output);
      }
    }
  }
}

// Byte forms of one answer that decode to the same tuples: a value written as itself or plus the
// prime (the decoder takes both), a list held flat or as records (the same bytes), and the
// reference id a party files its secrets under. A repeat is ignored exactly when its bytes are
// those of the party's first answer, in whichever form that came.
TEST_F(DealerFailures, ARepeatIsToldByItsBytesNotByTheTuplesTheyDecodeTo) {
  using S = M::SophiePrime;
  using Change = std::function<void(msg::SharesBySecret&)>;
  // The first value of every list raised by the prime (a 64-bit value below it always leaves room).
  const Change raised = [](msg::SharesBySecret& s) {
    for (auto& [reference, list] : s) {
      auto& t = list.shares;
      ASSERT_TRUE(t.packed());
      std::uint64_t v = 0;
      for (std::size_t b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(t.values()[b]) << (8 * b);
      v += S::modulus.limbs[0];
      for (std::size_t b = 0; b < 8; ++b) t.values_mut()[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  };
  const Change as_records = [](msg::SharesBySecret& s) {
    for (auto& [reference, list] : s) cvm_sm_testing::hold_as_records(list.shares);
  };
  const auto under_id = [](std::uint64_t id) -> Change {
    return [id](msg::SharesBySecret& s) {
      msg::SharesBySecret renamed;
      for (auto& [reference, shares] : s) {
        auto key = reference;
        key.reference_id = id;
        renamed.emplace(std::move(key), std::move(shares));
      }
      s = std::move(renamed);
    };
  };
  const Change none = [](msg::SharesBySecret&) {};
  auto cases = cvm_sm_testing::repeat_cases(raised, as_records);
  cases.insert(cases.end(), {
                                {"under id 0, repeated so", under_id(0), under_id(0), ""},
                                {"under id 0, repeated under the fixture's id", under_id(0), none, "adding shares"},
                                {"under the fixture's id, repeated under id 0", none, under_id(0), "adding shares"},
                            });
  for (const bool blob : {false, true}) {
    if (blob) with_blob();
    for (const auto& machine : collecting_machines()) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(machine.name) + ", " + c.name + (blob ? ", with a blob" : ""));
        auto first = round.shares[2];
        c.first(first);
        auto repeat = round.shares[2];
        c.repeat(repeat);
        ASSERT_EQ(serde::compact::encode(first) == serde::compact::encode(repeat), c.text.empty());
        auto send = machine.start();
        EXPECT_TRUE(send(2, first).empty);
        auto second = send(2, repeat);
        EXPECT_EQ(second.text, c.text);
        if (!c.text.empty()) continue;
        EXPECT_TRUE(second.empty);
        EXPECT_TRUE(send(0, round.shares[0]).empty);
        EXPECT_TRUE(send(1, round.shares[1]).final_output);
      }
    }
  }
}

TEST_F(DealerFailures, ParticleCreationFailuresCarryTheOperationsPrefix) {
  const PartyId stranger({9, 9, 9});
  struct Case {
    std::string name;
    std::function<msg::StoreDealerStateMachineMessage(std::size_t)> message;
    std::string text;
  };
  // Besides the shares of "x", shares of an input "y" that the dealer was not given.
  auto with_unknown_input = [&](std::size_t j) {
    msg::SharesBySecret s = round.shares[j];
    for (auto& [reference, shares] : round.shares[j])
      s.emplace(node_model::reference("y", 77, reference.offset), shares);
    return store(j, std::move(s));
  };
  const std::vector<Case> cases{
      {"a party the sharer does not know",
       [&](std::size_t j) {
         return j == 2 ? msg::StoreDealerStateMachineMessage(msg::SetPartySharesRecord{stranger, round.shares[2]})
                       : store(j);
       },
       "failed to create particles: failed to reconstruct blinding factors: recovery: party not found"},
      {"shares for an input that is not among the secrets", with_unknown_input,
       "failed to create particles: failed to find input blinding factors: y"},
      {"a secret without shares", [&](std::size_t j) { return store(j, {}); },
       "failed to create particles: missing blinding factors for secret: x"},
      {"a party that sent no shares for the secret", [&](std::size_t j) { return j == 1 ? store(j, {}) : store(j); },
       "failed to create particles: missing blinding factors for secret: x"},
      {"a share off the polynomial of the others",
       [&](std::size_t j) {
         if (j != 1) return store(j);
         auto s = round.shares[j];
         s.begin()->second.shares.modify(0, [](auto& t) { t.prime_element.value[0] ^= 1; });
         return store(j, std::move(s));
       },
       "store secret: the parties' blinding-factor shares disagree (the shares of the parties do not lie on one "
       "polynomial of the cluster's degree)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = *factory->build_store_secret_dealer(input(), model.parties());
    EXPECT_TRUE(answer_of(m.handle_message(c.message(0))).empty);
    EXPECT_TRUE(answer_of(m.handle_message(c.message(1))).empty);
    auto a = answer_of(m.handle_message(c.message(2)));
    EXPECT_EQ(a.text, c.text);
    EXPECT_TRUE(a.causes.empty());
    EXPECT_EQ(answer_of(m.handle_message(store(0))).text, "state unavailable: state is taken");
  }
  // A share of the blob's list off the polynomial, sent first, in the middle or last.
  with_blob();
  for (const std::size_t sender : {0u, 1u, 2u}) {
    for (const std::size_t at : {0u, 3u}) {
      SCOPED_TRACE("blob share " + std::to_string(at) + " of party " + std::to_string(sender));
      auto m = *factory->build_store_secret_dealer(input(), model.parties());
      for (std::size_t j = 0; j < 3; ++j) {
        auto s = round.shares[j];
        if (j == sender) s.rbegin()->second.shares.modify(at, [](auto& t) { t.prime_element.value[1] ^= 4; });
        const auto a = answer_of(m.handle_message(store(j, std::move(s))));
        if (j < 2) {
          EXPECT_TRUE(a.empty);
          continue;
        }
        EXPECT_EQ(a.text,
                  "store secret: the parties' blinding-factor shares disagree (the shares of the parties do not lie "
                  "on one polynomial of the cluster's degree)");
      }
    }
  }
  // The compute dealer says "failed to recover particles: ".
  auto m = *factory->build_compute_dealer(input(), model.parties());
  for (std::size_t j = 0; j < 3; ++j) {
    auto a = answer_of(m.handle_message(
        {j == 2 ? stranger : party(j), msg::ComputeDealerStateMachineMessage(msg::SetPartyShares{round.shares[j]})}));
    if (j < 2) {
      EXPECT_TRUE(a.empty);
    } else {
      EXPECT_EQ(a.text,
                "failed to recover particles: failed to reconstruct blinding factors: recovery: party not found");
    }
  }
}

TEST_F(DealerFailures, AFinishedMachineRefusesEveryMessageAndLogsItsTransition) {
  runtime::testing::LogCapture logs;
  auto m = *factory->build_store_secret_dealer(input(), model.parties());
  EXPECT_TRUE(answer_of(m.handle_message(store(2))).empty);
  EXPECT_TRUE(answer_of(m.handle_message(store(0))).empty);
  EXPECT_TRUE(logs.find(spdlog::level::debug, "State transition").empty());
  EXPECT_TRUE(answer_of(m.handle_message(store(1))).final_output);
  const auto lines = logs.find(spdlog::level::debug, "State transition");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "state_machine::sm");
  EXPECT_EQ(lines[0].message,
            "State transition: StateMachine(StoreDealerState::WaitingShares) -> StateMachine(Finalized)");
  EXPECT_EQ(answer_of(m.handle_message(store(1))).text, "state unavailable: state machine reached terminal state");
  EXPECT_EQ(answer_of(m.handle_message(store(1))).text, "state unavailable: state is taken");
}

TEST(MachineTexts, EveryStateNamesItself) {
  auto factory = cvm_sm::factory::factory_for(math::EncodedModulo::U256SafePrime);
  const std::vector<PartyId> parties{PartyId({1}), PartyId({2})};
  ASSERT_TRUE(factory->initialize(parties[0], 1, parties));
  auto sharer = static_cast<cvm_sm::factory::PrimeStateMachineFactory<math::U256SafePrime>&>(*factory).sharer();
  using W = math::U256SafePrime;
  EXPECT_EQ(
      state_machine::StateMachine(cvm_sm::store_secret::dealer::StoreDealerState<W>({}, parties, sharer)).display(),
      "StateMachine(StoreDealerState::WaitingShares)");
  EXPECT_EQ(
      state_machine::StateMachine(cvm_sm::update_secret::dealer::UpdateDealerState<W>({}, parties, sharer)).display(),
      "StateMachine(UpdateDealerState::WaitingShares)");
  EXPECT_EQ(state_machine::StateMachine(cvm_sm::compute::dealer::ComputeDealerState<W>({}, parties, sharer)).display(),
            "StateMachine(ComputeDealerState::WaitingShares)");
  EXPECT_EQ(state_machine::StateMachine(cvm_sm::retrieve::dealer::RetrieveDealerState<W>(sharer)).display(),
            "StateMachine(RetrieveDealerState::WaitingBlindingFactorsAndParticle)");
  EXPECT_EQ(state_machine::StateMachine(cvm_sm::compute::result::ComputeResultState<W>(sharer)).display(),
            "StateMachine(ComputeResultState::WaitingPartialResults)");
}

}  // namespace
