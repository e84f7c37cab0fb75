// The failures of the retrieve-secret and compute-result machines, with their exact texts and
// causes. Three parties of the 64-bit width.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cvm_sm/factory/factory.hpp"
#include "node_model.hpp"
#include "repeat_forms.hpp"
#include "runtime/testing/log_capture.hpp"
#include "serde/serde.hpp"
#include "test_util.hpp"

namespace {

using basic_types::EncodedOutputValue;
using basic_types::PartyId;
using basic_types::PartyMessage;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;
using M = math::U64SafePrime;
namespace msg = cvm_runtime::messages;

// A machine's answer flattened for comparison. An error fills `text` and `causes` and leaves both
// flags false; a success leaves `text` empty and sets the flag that applies. An empty `text` alone
// therefore does not tell an ignored message from a final one, and the tests check a flag too.
struct FetchAnswer {
  std::string text;
  std::vector<std::string> causes;
  bool empty = false;
  bool final_output = false;
};

// A template because the two machines answer with different result types. It drops the final
// value, so a test that compares the value keeps the machine's own result instead.
template <class R>
FetchAnswer fetch_answer_of(R r) {
  if (!r) return {r.error().display(), r.error().causes()};
  return {"", {}, r->is_empty(), r->is_final()};
}

// The fixture uses this for both secrets, {3, 4} and {5, 6}. They have the same shape, so swapping
// one's particle for the other's changes the numbers but not the structure.
UserValue pair_of(std::uint64_t a, std::uint64_t b) {
  std::vector<UserValue> v;
  v.push_back(UserValue::new_secret_unsigned_integer(SecretUint(a)));
  v.push_back(UserValue::new_secret_unsigned_integer(SecretUint(b)));
  return *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(v));
}

// A one-leaf particle of the 128-bit width: the 64-bit machine cannot read it.
basic_types::EncodedParticleValue wide_particle() {
  // The 16 bytes agree with the leaf's own 128-bit tag, so it is the machine's width that it fails
  // to match.
  return *variables::detail::make_scalar_leaf<basic_types::EncodedParticleTypes>(
      QuonValueKind::ShamirParticleUnsignedInteger, basic_types::EncodedUnitParticle{math::EncodedModularNumber{
                                                        core::WipedBytes(16, 1), math::EncodedModulo::U128SafePrime}});
}

// Deals two secrets to three parties with degree 1 and passes the dealt shares through the store
// machine to get real particles. The tests then retrieve "x" with new shares of the factors that
// `round` kept; "z" is there to supply a particle that is well formed but belongs to another
// secret.
class RetrieveFailures : public ::testing::Test {
 protected:
  RetrieveFailures() : model(8, 3, 1, 5) {
    secrets.emplace("x", pair_of(3, 4));
    secrets.emplace("z", pair_of(5, 6));
    // The deal comes before the store machine is built, because it assigns the reference ids under
    // which the secrets are handed to that machine.
    round = node_model::deal(model, secrets);
    factory = cvm_sm::factory::factory_for(math::EncodedModulo::U64SafePrime);
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, so a
    // failure here is recorded and the setup goes on.
    EXPECT_TRUE(factory->initialize(model.parties()[1], 1, model.parties()));
    auto store = *factory->build_store_secret_dealer(node_model::encoded_secrets<M>(secrets, round), model.parties());
    for (std::size_t j = 0; j < 3; ++j) {
      auto r = store.handle_message(
          msg::StoreDealerStateMachineMessage(msg::SetPartySharesRecord{model.parties()[j], round.shares[j]}));
      EXPECT_TRUE(r);
      // The particles come with whichever answer is final, and are moved out because the result
      // ends with this loop step.
      if (r && r->is_final()) particles = std::move(r->final_output()->particles);
    }
  }
  // A secret has one particle tree for all its leaves, stored under leaf offset 0, the same key
  // under which the dealer got the secret. An unknown name makes at() throw.
  const basic_types::EncodedParticleValue& particle(const std::string& name) const {
    return particles.particles.at(node_model::reference(name, round.ids.at(name), 0));
  }
  // Shares are drawn again on each call, so a test that needs an identical repeat must copy an
  // answer from one returned vector, not call this twice.
  std::vector<msg::SetBlindingFactorsAndParticle> answers() {
    return node_model::retrieve_answers(model, round.factors.at("x"), particle("x"));
  }
  // Runs the three answers (after `change`) with their senders; returns the answer to each.
  std::vector<FetchAnswer> run(
      std::function<void(std::vector<msg::SetBlindingFactorsAndParticle>&, std::vector<PartyId>&)> change) {
    // `change` gets copies of the answers and the senders, so what one case alters does not reach
    // the next.
    auto a = answers();
    std::vector<PartyId> senders = model.parties();
    change(a, senders);
    auto m = *factory->build_retrieve_secret_dealer();
    std::vector<FetchAnswer> out;
    for (std::size_t j = 0; j < a.size(); ++j)
      out.push_back(fetch_answer_of(m.handle_message({senders[j], msg::RetrieveDealerStateMachineMessage(a[j])})));
    // A fourth message, sender 0's answer again, probes the state left behind. The result thus
    // holds the three answers at 0 to 2 and the probe at 3.
    out.push_back(fetch_answer_of(m.handle_message({senders[0], msg::RetrieveDealerStateMachineMessage(a[0])})));
    return out;
  }

  // The model keeps its random generator between calls, so the order in which a test asks for
  // shares decides which ones it gets.
  dealer_model::Model model;
  std::map<std::string, UserValue> secrets;
  // Holds the factors of each secret, needed to make retrieval answers, and the reference ids,
  // needed to find the particles.
  node_model::DealerRound round;
  // Initialized once and then asked for a new machine per case, since a machine that failed or
  // finished takes no further answers.
  std::unique_ptr<cvm_sm::factory::StateMachineFactory> factory;
  variables::EncodedParticles particles;
};

// These faults show only when the answers are put together: the first two messages are accepted
// and the error comes with the third. The recovery's reason is part of the text itself, so the
// list of causes is empty.
TEST_F(RetrieveFailures, CompletingFailuresAndTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(std::vector<msg::SetBlindingFactorsAndParticle>&, std::vector<PartyId>&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"a node holds another particle", [&](auto& a, auto&) { a[1].particle = particle("z"); },
       "secret restore failed: parties returned different particles"},
      {"a node sends fewer shares than the others", [](auto& a, auto&) { a[2].shares.pop_back(); },
       "failed to reconstruct blinding factors: recovery: share count mismatch"},
      {"a node sends more shares than the others", [](auto& a, auto&) { a[0].shares.push_back(a[0].shares.back()); },
       "failed to reconstruct blinding factors: recovery: share count mismatch"},
      {"a sender the sharer does not know",
       [](auto&, auto& senders) {
         // The unknown sender still counts as the third answer, so the machine goes on to the
         // recovery, and it is the recovery that refuses the party.
         senders[2] = PartyId({7, 7});
       },
       "failed to reconstruct blinding factors: recovery: party not found"},
      {"no shares at all",
       [](auto& a, auto&) {
         // All three lists are emptied so that their counts agree at zero. Emptying just one would
         // end in the share count mismatch above and never reach the restore.
         for (auto& e : a) e.shares.clear();
       },
       "secret restore failed: mask not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = run(c.change);
    EXPECT_TRUE(out[0].empty);
    EXPECT_TRUE(out[1].empty);
    EXPECT_EQ(out[2].text, c.text);
    EXPECT_TRUE(out[2].causes.empty());
    // The failed completion has used up the machine's state, so the round cannot be continued with
    // a better answer; a new machine is needed.
    EXPECT_EQ(out[3].text, "state unavailable: state is taken");
  }
  // Unchanged answers restore the value.
  const auto out = run([](auto&, auto&) {});
  // The control for the cases above. The probe's text also differs: a finished machine reports its
  // terminal state, a failed one that its state is taken.
  EXPECT_TRUE(out[2].final_output);
  EXPECT_EQ(out[3].text, "state unavailable: state machine reached terminal state");
}

// Shares and particle are decoded as the message arrives, so a bad one fails at once, without
// waiting for the other parties. Each check has its own machine, so that an earlier failure cannot
// shape a later answer.
TEST_F(RetrieveFailures, DecodingAndDuplicates) {
  auto m = *factory->build_retrieve_secret_dealer();
  auto a = answers();
  auto bad_shares = a[0];
  // Only the modulus tag of the first tuple changes, to that of the safe prime, while the shares
  // live in the field of M::SophiePrime. The number itself is untouched, so the tag is what is
  // refused.
  bad_shares.shares[0].shares.modify(0, [](auto& t) { t.prime_element.modulo = math::EncodedModulo::U64SafePrime; });
  auto r = fetch_answer_of(m.handle_message({model.parties()[0], msg::RetrieveDealerStateMachineMessage(bad_shares)}));
  EXPECT_EQ(r.text, "share decoding");
  EXPECT_EQ(r.causes, std::vector<std::string>{"modulo mismatch"});

  auto m2 = *factory->build_retrieve_secret_dealer();
  auto bad_particle = a[0];
  // The shares are good here and the particle is not. The outer text is the same as for bad
  // shares, and only the cause tells the two apart.
  bad_particle.particle = wide_particle();
  r = fetch_answer_of(m2.handle_message({model.parties()[0], msg::RetrieveDealerStateMachineMessage(bad_particle)}));
  EXPECT_EQ(r.text, "share decoding");
  EXPECT_EQ(r.causes, std::vector<std::string>{"modular number decoding failed"});

  auto m3 = *factory->build_retrieve_secret_dealer();
  EXPECT_TRUE(
      fetch_answer_of(m3.handle_message({model.parties()[1], msg::RetrieveDealerStateMachineMessage(a[1])})).empty);
  // A repeat that does not decode is a decoding failure; one that does is a duplicate.
  auto m4 = *factory->build_retrieve_secret_dealer();
  EXPECT_TRUE(
      fetch_answer_of(m4.handle_message({model.parties()[1], msg::RetrieveDealerStateMachineMessage(a[1])})).empty);
  // Decoding comes before the check for a repeat: party 1 has already answered, yet the error is
  // about the decoding.
  EXPECT_EQ(
      fetch_answer_of(m4.handle_message({model.parties()[1], msg::RetrieveDealerStateMachineMessage(bad_shares)})).text,
      "share decoding");
  // Party 0's answer sent under party 1's name decodes well, so this one reaches the check for a
  // repeat. The cause names the sender, not the party whose shares they are.
  r = fetch_answer_of(m3.handle_message({model.parties()[1], msg::RetrieveDealerStateMachineMessage(a[0])}));
  EXPECT_EQ(r.text, "adding shares");
  EXPECT_EQ(r.causes,
            std::vector<std::string>{"party " + model.parties()[1].to_base58() + " already provided element"});
}

// A party's second answer: the same bytes again (a node repeating a message the client had in
// fact taken in) are ignored and the value is still restored from every party's first answer;
// different bytes (here another party's answer, or its own with another particle) are refused.
TEST_F(RetrieveFailures, AnIdenticalRepeatIsIgnoredAndADifferentSecondAnswerRefused) {
  const auto duplicate = "party " + model.parties()[1].to_base58() + " already provided element";
  struct Repeat {
    const char* name;
    // Picks the repeat out of the same vector that supplied the first answer, as newly drawn
    // shares would not be identical.
    std::function<msg::SetBlindingFactorsAndParticle(const std::vector<msg::SetBlindingFactorsAndParticle>&)> second;
    std::string text;  // the answer to the repeat: empty when ignored
  };
  const std::vector<Repeat> repeats{
      {"identical", [](const auto& a) { return a[1]; }, ""},
      {"another party's answer", [](const auto& a) { return a[0]; }, "adding shares"},
      {"its own shares with another particle",
       [this](const auto& a) {
         // The shares stay byte for byte the same, so the refusal shows that the particle takes
         // part in the comparison.
         auto changed = a[1];
         changed.particle = particle("z");
         return changed;
       },
       "adding shares"},
  };
  for (const auto& repeat : repeats) {
    SCOPED_TRACE(repeat.name);
    auto a = answers();
    auto m = *factory->build_retrieve_secret_dealer();
    auto send = [&](std::size_t sender, const msg::SetBlindingFactorsAndParticle& answer) {
      return fetch_answer_of(
          m.handle_message({model.parties()[sender], msg::RetrieveDealerStateMachineMessage(answer)}));
    };
    EXPECT_TRUE(send(1, a[1]).empty);
    auto second = send(1, repeat.second(a));
    EXPECT_EQ(second.text, repeat.text);
    if (!repeat.text.empty()) {
      EXPECT_EQ(second.causes, std::vector<std::string>{duplicate});
      continue;
    }
    EXPECT_TRUE(second.empty);
    // This is the third message but only the second party, and the answer must still be empty. A
    // machine that counted messages instead of parties would try to finish here.
    EXPECT_TRUE(send(0, a[0]).empty);
    auto restored = m.handle_message({model.parties()[2], msg::RetrieveDealerStateMachineMessage(a[2])});
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->is_final());
    // The value dealt as "x" in the fixture.
    EXPECT_EQ(test_util::fixed_hex(*restored->final_output()), test_util::fixed_hex(pair_of(3, 4)));
  }
}

// A party whose particle differs from the first answer's repeats itself: the repeat is told from
// its own first particle (not from the first answer's), so it is ignored, and the restore still
// fails on the particles, not on the repeat; a changed share of a repeat is refused.
TEST_F(RetrieveFailures, ARepeatIsToldFromThePartysOwnFirstAnswer) {
  struct Case {
    const char* name;
    std::function<void(msg::SetBlindingFactorsAndParticle&)> change;  // of the repeat
    std::string text;                                                 // the answer to it
  };
  // Party 1's own first answer carries the particle of "z" and party 0's that of "x". Sending "x"
  // as the repeat therefore matches the machine's first answer but not party 1's own, and must be
  // refused. The flipped bit leaves a tuple that still decodes, so that case ends as a refused
  // repeat and not as a decoding failure.
  const std::vector<Case> cases{
      {"identical", [](auto&) {}, ""},
      {"the first answer's particle", [this](auto& r) { r.particle = particle("x"); }, "adding shares"},
      {"one share changed",
       [](auto& r) { r.shares.back().shares.modify(0, [](auto& t) { t.binary_ext_element ^= 1; }); }, "adding shares"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = answers();
    a[1].particle = particle("z");
    auto m = *factory->build_retrieve_secret_dealer();
    auto send = [&](std::size_t sender, const msg::SetBlindingFactorsAndParticle& answer) {
      return fetch_answer_of(
          m.handle_message({model.parties()[sender], msg::RetrieveDealerStateMachineMessage(answer)}));
    };
    EXPECT_TRUE(send(0, a[0]).empty);
    EXPECT_TRUE(send(1, a[1]).empty);
    auto repeat = a[1];
    c.change(repeat);
    auto second = send(1, repeat);
    EXPECT_EQ(second.text, c.text);
    if (!c.text.empty()) continue;
    EXPECT_TRUE(second.empty);
    // The three particles are those of x, z and x, so the ignored repeat neither hid the
    // difference nor replaced what party 1 sent first.
    EXPECT_EQ(send(2, a[2]).text, "secret restore failed: parties returned different particles");
  }
}

// Two byte forms of the same tuples: a value written as itself or plus the prime (which decodes to
// the same tuple), and a list held flat or as records (the same bytes). A repeat is ignored
// exactly when its bytes are those of the party's first answer, in whichever form that came.
TEST_F(RetrieveFailures, ARepeatIsToldByItsBytesNotByTheTuplesTheyDecodeTo) {
  using S = M::SophiePrime;
  // The first tuple of the last list whose value plus the prime still fits, raised by the prime.
  const auto raised = [](msg::SetBlindingFactorsAndParticle& r) {
    // Each value takes 8 bytes, lowest byte first, so value i starts at byte i * 8.
    auto& t = r.shares.back().shares;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto bytes = t.values().subspan(i * 8, 8);
      std::uint64_t v = 0;
      for (std::size_t b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(bytes[b]) << (8 * b);
      const std::uint64_t p = S::modulus.limbs[0];
      // ~p is the largest v for which v + p does not wrap. In 8 bits with p = 200, ~p is 55: 55 +
      // 200 gives 255, while 56 + 200 wraps to 0 and would be another number altogether.
      if (v > ~p) continue;
      v += p;
      for (std::size_t b = 0; b < 8; ++b) t.values_mut()[i * 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
      return;
    }
    // Reached when no value of the list has room for the prime. FAIL returns from this lambda
    // only, so the test is marked failed but goes on.
    FAIL() << "no value to raise";
  };
  const auto as_records = [](msg::SetBlindingFactorsAndParticle& r) {
    cvm_sm_testing::hold_as_records(r.shares.back().shares);
  };
  const auto cases = cvm_sm_testing::repeat_cases<msg::SetBlindingFactorsAndParticle>(raised, as_records);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = answers();
    // Both forms start from the same a[1], so any difference in their bytes comes from the case's
    // two changes.
    auto first = a[1];
    c.first(first);
    auto repeat = a[1];
    c.repeat(repeat);
    // Checks the table itself first: the encoded bytes must be equal exactly for the cases that
    // expect an ignored repeat. Without this, a change that had no effect could pass for a machine
    // that ignores it.
    ASSERT_EQ(serde::compact::encode(first) == serde::compact::encode(repeat), c.text.empty());
    auto m = *factory->build_retrieve_secret_dealer();
    auto send = [&](std::size_t sender, const msg::SetBlindingFactorsAndParticle& answer) {
      return fetch_answer_of(
          m.handle_message({model.parties()[sender], msg::RetrieveDealerStateMachineMessage(answer)}));
    };
    EXPECT_TRUE(send(1, first).empty);
    auto second = send(1, repeat);
    EXPECT_EQ(second.text, c.text);
    if (!c.text.empty()) continue;
    EXPECT_TRUE(second.empty);
  }
}

// Lists that are flat and canonical are read from their bytes, others decoded: every mix of the
// forms restores the value, and a share moved off the polynomial is refused in each form.
TEST_F(RetrieveFailures, SharesInEveryFormRestoreTheValueOrAreRefusedOffThePolynomial) {
  using S = M::SophiePrime;
  using Answer = msg::SetBlindingFactorsAndParticle;
  const std::uint64_t p = S::modulus.limbs[0];
  const auto value_of = [](const Answer& r, std::size_t list) {
    const auto bytes = r.shares[list].shares.values().subspan(0, 8);
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(bytes[b]) << (8 * b);
    return v;
  };
  const auto set_value = [](Answer& r, std::size_t list, std::uint64_t v) {
    for (std::size_t b = 0; b < 8; ++b) r.shares[list].shares.values_mut()[b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  // Each list's first value: as it is, plus the prime where that fits (the same tuple, not
  // canonical), or the list held as records (canonical, not flat); `off` moves the value by one.
  enum class Form { Flat, Raised, Records };
  // Rewrites the first value of every list of one answer. The move off the polynomial comes before
  // the change of form, so that each form carries the moved value.
  const auto reshape = [&](Answer& r, Form form, bool off) {
    for (std::size_t list = 0; list < r.shares.size(); ++list) {
      std::uint64_t v = value_of(r, list);
      // Moves down by one, except from 0, which becomes 1, so the value neither wraps below zero
      // nor climbs up to the prime. With v = 5 the list gets 4, or 4 + p when raised.
      if (off) v = v == 0 ? 1 : v - 1;
      // A value without room for the prime stays as it is, so under Raised some lists may remain
      // canonical.
      if (form == Form::Raised && v <= ~p) v += p;
      set_value(r, list, v);
      if (form == Form::Records) {
        auto& t = r.shares[list].shares;
        // Read after set_value, so the records hold the new value. The first modify gives the
        // tuple a tag the flat form cannot hold, which turns the list into records; the second
        // puts the tuple back and the list stays records.
        const auto kept = t[0];
        t.modify(0, [](auto& x) { x.prime_element.modulo = math::EncodedModulo::U64SafePrime; });
        t.modify(0, [&](auto& x) { x = kept; });
      }
    }
  };
  const std::string value = test_util::fixed_hex(secrets.at("x"));
  for (const Form form : {Form::Flat, Form::Raised, Form::Records}) {
    for (std::size_t changed = 0; changed <= 3; ++changed) {  // 3: every party
      for (const bool off : {false, true}) {
        // Moving every party by one can leave the shares in agreement: 4, 7, 10 on a line become
        // 3, 6, 9, again a line. The recovery would then give another value instead of an error,
        // so this mix is left out.
        if (changed == 3 && off) continue;
        SCOPED_TRACE("form " + std::to_string(static_cast<int>(form)) + ", party " + std::to_string(changed) +
                     (off ? ", off the polynomial" : ""));
        auto a = answers();
        for (std::size_t j = 0; j < 3; ++j)
          if (changed == 3 || j == changed) reshape(a[j], form, off);
        auto m = *factory->build_retrieve_secret_dealer();
        for (std::size_t j = 0; j < 2; ++j) {
          auto r = m.handle_message({model.parties()[j], msg::RetrieveDealerStateMachineMessage(a[j])});
          // Also holds for a moved share: the disagreement is not reported before the last party
          // has answered.
          ASSERT_TRUE(r && r->is_empty());
        }
        auto last = m.handle_message({model.parties()[2], msg::RetrieveDealerStateMachineMessage(a[2])});
        if (off) {
          ASSERT_FALSE(last);
          // With degree 1, three shares must lie on one line. Moving one of 4, 7, 10 gives, say,
          // 3, 7, 10, which no line fits, so one party is enough to be noticed.
          EXPECT_EQ(last.error().display(), cvm_sm::disagreeing_shares("retrieve secret"));
          continue;
        }
        ASSERT_TRUE(last) << last.error().debug();
        ASSERT_TRUE(last->is_final());
        EXPECT_EQ(test_util::fixed_hex(*last->final_output()), value);
      }
    }
  }
}

// The result side: each party's outputs, made by the model.
class ResultFailures : public ::testing::Test {
 protected:
  // No store step is needed here, as the model shares the output values directly. outputs[j] is
  // what party j sends: its shares of "a" = 11 and "b" = 12.
  ResultFailures() : model(8, 3, 1, 17) {
    factory = cvm_sm::factory::factory_for(math::EncodedModulo::U64SafePrime);
    EXPECT_TRUE(factory->initialize(model.parties()[2], 1, model.parties()));
    // add_scalar writes into outputs[j] for three parties, so the entries must exist before it is
    // called.
    for (std::size_t j = 0; j < 3; ++j) outputs.emplace_back();
    add_scalar("a", 11);
    add_scalar("b", 12);
  }
  // Gives each party its share of v under `name`, replacing an output that already has that name.
  void add_scalar(const std::string& name, unsigned v) {
    const auto s = model.share_value(Int(v));
    for (std::size_t j = 0; j < 3; ++j)
      outputs[j].outputs.insert_or_assign(name, *variables::detail::make_scalar_leaf<basic_types::EncodedOutputTypes>(
                                                    QuonValueKind::ShamirShareUnsignedInteger, s[j]));
  }
  // Works as the retrieval fixture's run: three answers, then sender 0's again as a probe of the
  // state. It reads `outputs` as the test left it, and an empty `senders` stands for the model's
  // own parties in order.
  std::vector<FetchAnswer> run(std::vector<PartyId> senders = {}) {
    if (senders.empty()) senders = model.parties();
    auto m = *factory->build_compute_result();
    std::vector<FetchAnswer> out;
    for (std::size_t j = 0; j < 3; ++j)
      out.push_back(fetch_answer_of(
          m.handle_message({senders[j], msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{outputs[j]})})));
    out.push_back(fetch_answer_of(
        m.handle_message({senders[0], msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{outputs[0]})})));
    return out;
  }

  dealer_model::Model model;
  std::unique_ptr<cvm_sm::factory::StateMachineFactory> factory;
  // Tests change this in place; gtest builds a new fixture for each test, so the changes end with
  // the test.
  std::vector<variables::PartyEncodedOutputs> outputs;
};

TEST_F(ResultFailures, AnOutputIsRecoveredOnlyFromEveryPartysShares) {
  // Party 1's message is well formed on its own, so it is accepted, and the gap shows at the third
  // answer. Output "a" is complete, yet the round as a whole fails.
  outputs[1].outputs.erase("b");
  const auto out = run();
  EXPECT_TRUE(out[0].empty && out[1].empty);
  EXPECT_EQ(out[2].text, "output b is missing the shares of some parties");
  EXPECT_EQ(out[3].text, "state unavailable: state is taken");
}

TEST_F(ResultFailures, RecoveryFailuresKeepTheirOwnText) {
  // One party's "b" is an array: the shapes differ.
  std::vector<EncodedOutputValue> values{outputs[0].outputs.at("b")};
  // The array wraps the very share that party 0 held as a scalar, so the numbers still fit and
  // only the shapes disagree.
  outputs[0].outputs.insert_or_assign(
      "b", *EncodedOutputValue::new_array(QuonType::shamir_share_unsigned_integer(), values));
  auto out = run();
  EXPECT_EQ(out[2].text, "provided shares are not compatible");
  EXPECT_TRUE(out[2].causes.empty());

  // A party outside the sharer.
  outputs.clear();
  // Starts over from empty outputs, so that the array left under "b" does not fail first.
  for (std::size_t j = 0; j < 3; ++j) outputs.emplace_back();
  add_scalar("a", 1);
  auto senders = model.parties();
  // The unknown party is the second sender, and the error is still looked for at the third answer,
  // when the recovery runs. Its text comes without the prefix that the retrieve machine puts
  // before it.
  senders[1] = PartyId({4, 4});
  out = run(senders);
  EXPECT_EQ(out[2].text, "party not found");
}

// A party's second outputs: the same bytes again (a node repeating a message the client had in
// fact taken in) are ignored, logged at DEBUG, and every output is still recovered from the
// parties' first answers; different bytes (another party's outputs, or its own with one share
// changed) are refused.
TEST_F(ResultFailures, AnIdenticalRepeatIsIgnoredAndADifferentSecondAnswerRefused) {
  const auto& w = model.width_params();
  // Builds the clear output from the number: 11 becomes the byte 0b and seven zero bytes at this
  // width, tagged with the safe prime.
  const auto expected = [&](unsigned v) {
    return test_util::fixed_hex(*variables::detail::make_scalar_leaf<variables::OutputValueTypes>(
        QuonValueKind::SecretUnsignedInteger,
        math::EncodedModularNumber{dealer_model::to_le(Int(v), w.bytes), w.safe_tag}));
  };
  struct Repeat {
    const char* name;
    // Takes no argument, unlike the retrieval's table, because the outputs are fixed in the
    // fixture and not drawn again per case.
    std::function<variables::PartyEncodedOutputs()> second;
    std::string text;  // the answer to the repeat: empty when ignored
  };
  const std::vector<Repeat> repeats{
      {"identical", [&] { return outputs[1]; }, ""},
      {"another party's outputs", [&] { return outputs[0]; }, "adding shares"},
      {"its own outputs with one share changed",
       [&] {
         auto changed = outputs[1];
         // Party 2's share of "b" decodes as well as party 1's own, so the changed bytes are the
         // only ground for refusal.
         changed.outputs.insert_or_assign("b", outputs[2].outputs.at("b"));
         return changed;
       },
       "adding shares"},
  };
  for (const auto& repeat : repeats) {
    SCOPED_TRACE(repeat.name);
    // A new capture per case, opened before the machine exists, so the count below covers this
    // case alone.
    runtime::testing::LogCapture logs;
    auto m = *factory->build_compute_result();
    auto send = [&](std::size_t sender, const variables::PartyEncodedOutputs& answer) {
      return m.handle_message(
          {model.parties()[sender], msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{answer})});
    };
    EXPECT_TRUE(fetch_answer_of(send(1, outputs[1])).empty);
    auto second = fetch_answer_of(send(1, repeat.second()));
    EXPECT_EQ(second.text, repeat.text);
    if (!repeat.text.empty()) {
      EXPECT_EQ(second.causes,
                std::vector<std::string>{"party " + model.parties()[1].to_base58() + " already provided element"});
      // The refusal ends the round for everybody: party 0's first and correct answer is turned
      // away too.
      EXPECT_EQ(fetch_answer_of(send(0, outputs[0])).text, "state unavailable: state is taken");
      continue;
    }
    EXPECT_TRUE(second.empty);
    EXPECT_EQ(
        logs.find(spdlog::level::debug, "party " + model.parties()[1].to_base58() + " sent its answer again").size(),
        1u);
    // Two parties have answered in three messages, so the machine must still be waiting.
    EXPECT_TRUE(fetch_answer_of(send(0, outputs[0])).empty);
    auto recovered = send(2, outputs[2]);
    ASSERT_TRUE(recovered);
    ASSERT_TRUE(recovered->is_final());
    const auto& values = *recovered->final_output();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(test_util::fixed_hex(values.at("a")), expected(11));
    EXPECT_EQ(test_util::fixed_hex(values.at("b")), expected(12));
  }
}

TEST_F(ResultFailures, DecodingAndDuplicates) {
  // A 256-bit number in place of the 64-bit share of "a", sent below as party 1's second answer.
  // The decoding error wins over the repeat, as on the retrieval side.
  auto wide = outputs[1];
  wide.outputs.insert_or_assign(
      "a", *variables::detail::make_scalar_leaf<basic_types::EncodedOutputTypes>(
               QuonValueKind::ShamirShareUnsignedInteger,
               math::EncodedModularNumber{core::WipedBytes(32, 2), math::EncodedModulo::U256SafePrime}));
  auto m = *factory->build_compute_result();
  EXPECT_TRUE(fetch_answer_of(m.handle_message({model.parties()[1], msg::ComputeResultStateMachineMessage(
                                                                        msg::SetPartyOutputs{outputs[1]})}))
                  .empty);
  auto r = fetch_answer_of(
      m.handle_message({model.parties()[1], msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{wide})}));
  EXPECT_EQ(r.text, "share decoding");
  ASSERT_FALSE(r.causes.empty());
  EXPECT_EQ(r.causes, std::vector<std::string>{"modulo mismatch"});

  auto m2 = *factory->build_compute_result();
  EXPECT_TRUE(fetch_answer_of(m2.handle_message({model.parties()[1], msg::ComputeResultStateMachineMessage(
                                                                         msg::SetPartyOutputs{outputs[1]})}))
                  .empty);
  r = fetch_answer_of(
      m2.handle_message({model.parties()[1], msg::ComputeResultStateMachineMessage(msg::SetPartyOutputs{outputs[0]})}));
  EXPECT_EQ(r.text, "adding shares");
  EXPECT_EQ(r.causes,
            std::vector<std::string>{"party " + model.parties()[1].to_base58() + " already provided element"});
  // Party 2 has not answered before, so the refusal comes from the used-up state and not from its
  // message.
  EXPECT_EQ(fetch_answer_of(m2.handle_message({model.parties()[2], msg::ComputeResultStateMachineMessage(
                                                                       msg::SetPartyOutputs{outputs[2]})}))
                .text,
            "state unavailable: state is taken");
}

}  // namespace
