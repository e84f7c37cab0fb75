// Programs, computations and permissions end to end against the local cluster and chain.
#include "compiler_backend/validators/mir.hpp"
#include "programs_fixture.hpp"

namespace {

using namespace programs_testing;

TEST(Programs, AProgramIsValidatedAndStoredAndAnInvalidOneIsRefusedBeforeAnyTraffic) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);

  // Bytes that are no program, and a program the validator refuses: exact texts, no request.
  auto garbage = run(s.rt, s.c().store_program(s.cluster->id(), "x", {1, 2, 3}));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().display().starts_with("program is not valid: [\"")) << garbage.error().display();
  const auto twice = ProgramBuilder{}.in("a", "Party1", si, 1).in("a", "Party1", si, 2).build();
  auto report = compiler_backend::validators::mir::validate_program(twice);
  ASSERT_TRUE(report && !report->is_valid());
  auto refused = run(s.rt, s.c().store_program(s.cluster->id(), "bad", s.bytes(twice)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), op_errors::StoreProgramError::make<"InvalidProgram">(std::move(*report).into_lines()));
  // Only the valid program was ever scheduled.
  std::size_t scheduled = 0;
  for (const auto& r : logs.records())
    if (r.message.starts_with("Scheduling compute nodes for store program ID: ")) ++scheduled;
  EXPECT_EQ(scheduled, 1u);
}

TEST(Compute, StoredSecretsGiveTheirResultsThroughScheduledAndFinished) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  const basic_types::PartyId me = s.c().party_id();
  struct Case {
    std::string name;
    T type;
    bool unsigned_values;
    std::int64_t a, b;
    std::string sum, product;
  };
  const std::vector<Case> cases{
      {"signed", si, false, -7, 3, "-4", "-21"},
      {"unsigned", su, true, 40, 2, "42", "80"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string program = s.user_id().text() + "/" + k.name;
    auto stored = run(s.rt, s.c().store_program(s.cluster->id(), k.name, s.bytes(arithmetic(k.type))));
    ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
    const cvm_runtime::Uuid store = boost::uuids::random_generator()();
    ASSERT_TRUE(s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(), program),
                                     {{"a", k.a}, {"b", k.b}}, k.unsigned_values));
    basic_types::ProgramBindings bindings(program);
    bindings.add_input_party("a", me);
    bindings.add_input_party("b", me);
    bindings.add_output_party("Party1", me);
    auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
    ASSERT_TRUE(id) << id.error().display() << problems(logs);

    auto scheduled = s.next_event();
    ASSERT_TRUE(scheduled) << problems(logs);
    ASSERT_EQ(scheduled->index(), 0u);
    EXPECT_EQ(std::get<0>(*scheduled).compute_id, *id);
    auto finished = s.next_event();
    ASSERT_TRUE(finished) << problems(logs);
    ASSERT_EQ(finished->index(), 1u);
    const auto& done = std::get<1>(*finished);
    EXPECT_EQ(done.compute_id, *id);
    ASSERT_EQ(done.outputs.size(), 2u);
    EXPECT_EQ(text_of(done.outputs.at("c")), k.sum);
    EXPECT_EQ(text_of(done.outputs.at("d")), k.product);
  }
}

TEST(Permissions, RetrieveAndUpdateRoundTripAndAUserWithoutComputePermissionIsRefused) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  // The item holds no compute permission for anyone.
  ASSERT_TRUE(s.cluster->seed_item(store, Permissions::default_for_user(s.user_id()), {{"a", 1}, {"b", 2}}));
  auto read = run(s.rt, s.c().retrieve_permissions(s.cluster->id(), store));
  ASSERT_TRUE(read) << read.error().display() << problems(logs);
  EXPECT_EQ(*read, Permissions::default_for_user(s.user_id()));

  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display();
  basic_types::ProgramBindings bindings(s.user_id().text() + "/sum");
  bindings.add_output_party("Party1", s.c().party_id());
  auto refused = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "User is not authorized");

  // The owner grants it; the nodes report the new permissions, and the computation runs.
  auto granted = Permissions::default_for_user(s.user_id(), s.user_id().text() + "/sum");
  auto updated = run(s.rt, s.c().update_permissions(s.cluster->id(), store, granted));
  ASSERT_TRUE(updated) << updated.error().display() << problems(logs);
  auto again = run(s.rt, s.c().retrieve_permissions(s.cluster->id(), store));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, granted);
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  EXPECT_TRUE(id) << id.error().display() << problems(logs);

  // An item that does not exist: the nodes' error, with its text.
  auto missing = run(s.rt, s.c().retrieve_permissions(s.cluster->id(), boost::uuids::random_generator()()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "secret has not been stored");
}

}  // namespace
