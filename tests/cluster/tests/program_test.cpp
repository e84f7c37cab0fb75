// Programs and computations: a program is stored after validation, a broken one is refused with
// the validator's issues; a compute quote then prices it, and a computation is checked (stored
// inputs) and a computation whose inputs are missing fails with the evaluation's error.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "connected.hpp"
#include "program_fixtures.hpp"
#include "test_cluster/cluster.hpp"

namespace test_cluster {
namespace {

using test::Received;
using test::TransportMessage;
using namespace std::chrono_literals;
using namespace compiler_backend::testing;
namespace co = cvm_runtime::managers::coordination::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace dm = cvm_runtime::managers::dealer::messages;
using cvm_runtime::authentication_message::AuthenticationMessage;

struct Session : test::Connected {
  user_keypair::UserKeypair user = *user_keypair::UserKeypair::generate();
  std::string program(const std::string& name) const { return test::program_id(user, name); }
  // Runs a store-program round; the display of every node's failure, or "" for success.
  std::vector<std::string> store_program(const std::string& program_id, compiler_backend::models::mir::ProgramMIR p) {
    const Uuid action = boost::uuids::random_generator()();
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleStoreProgram">(
        *AuthenticationMessage<cm::ScheduleStoreProgram>::sign(user, {cluster->id(), program_id, action}))));
    for (const auto& got : dealer_messages<"StoreProgram">(action)) {
      EXPECT_TRUE(got && payload<"StoreProgram">(*got).template get_if<"ActionInitialized">());
    }
    to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreProgram">(
        action, cm::StoreProgramComputeMessage::make<"StateMachine">(
                    *AuthenticationMessage<cm::StoreProgramMessageBody>::sign(user, {std::move(p)})))));
    std::vector<std::string> out;
    for (const auto& got : dealer_messages<"StoreProgram">(action)) {
      if (!got) {
        out.push_back("<no answer>");
        continue;
      }
      const auto* r = payload<"StoreProgram">(*got).template get_if<"ActionResult">();
      out.push_back(!r ? "<no result>" : r->message.error() ? r->message.error()->display() : "");
    }
    return out;
  }
};

TEST(Programs, StoredAfterValidationThenQuotedAndComputeIsCheckedAndRefused) {
  Session s;
  ASSERT_TRUE(s.cluster);
  const T si = T::secret_integer();
  const auto good = ProgramBuilder{}
                        .in("a", "Party1", si, 1)
                        .in("b", "Party1", si, 2)
                        .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), two<Addition>(3, 1, 2, si)})
                        .out("c", 3, si)
                        .build();
  const auto bad = ProgramBuilder{}.in("a", "Party1", si, 1).in("a", "Party1", si, 2).build();
  for (const auto& r : s.store_program("sum", good)) EXPECT_EQ(r, "");
  for (const auto& r : s.store_program("bad", bad)) EXPECT_TRUE(r.starts_with("program is not valid: ")) << r;

  // The leader now prices a computation of the stored program, and only of that one.
  auto quote = [&](const std::string& program) {
    const Uuid action = boost::uuids::random_generator()();
    EXPECT_TRUE(s.driver.send(
        s.cluster->leader(), TransportMessage::from_coordination(co::CoordinationManagerMessage::make<"QuoteOperation">(
                                 action, co::QuoteRequest{s.cluster->id(),
                                                          {variables::blinding_factors::Input("a")},
                                                          co::QuotedOperation::make<"Compute">(program)}))));
    auto got = s.driver.next([&](const Received& r) {
      const auto* d = r.message.get_if<"Dealer">();
      return d && d->message.get_if<"QuoteResponse">() && d->message.action_id() == action;
    });
    EXPECT_TRUE(got);
    return got ? got->message.get_if<"Dealer">()->message.get_if<"QuoteResponse">()->message : dm::QuoteResponse{};
  };
  auto priced = quote(s.program("sum"));
  ASSERT_TRUE(priced.get_if<"Quote">());
  EXPECT_EQ(priced.get_if<"Quote">()->message.decode_payload()->requirements.requirements,
            (std::map<cvm_runtime::messages::PreprocessingElement, std::uint64_t>{
                {cvm_runtime::messages::PreprocessingElement::Alpha, 1},
                {cvm_runtime::messages::PreprocessingElement::Lambda, 1}}));
  ASSERT_TRUE(quote(s.program("bad")).get_if<"Error">());

  // A computation over a store that does not exist, then one that passes the checks.
  auto compute = [&](std::vector<Uuid> stores) {
    cm::ScheduleCompute body;
    body.action_id = boost::uuids::random_generator()();
    body.cluster_id = s.cluster->id();
    body.store_ids = std::move(stores);
    body.bindings = basic_types::ProgramBindings(s.program("sum"));
    body.quote = priced.get_if<"Quote">()->message;
    s.to_all(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"ScheduleCompute">(
        *AuthenticationMessage<cm::ScheduleCompute>::sign(s.user, body))));
    std::vector<std::string> out;
    for (const auto& got : s.dealer_messages<"Compute">(body.action_id)) {
      const auto* r = got ? Session::payload<"Compute">(*got).get_if<"ActionResult">() : nullptr;
      out.push_back(r && r->message.error() ? r->message.error()->display() : "<none>");
    }
    return out;
  };
  for (const auto& r : compute({boost::uuids::random_generator()()})) EXPECT_EQ(r, "secrets have not been stored");
  // Without stores the program's inputs are missing: the evaluation fails with the interpreter's text.
  for (const auto& r : compute({})) EXPECT_TRUE(r.starts_with("compute unexpected error: ")) << r;
}

}  // namespace
}  // namespace test_cluster
