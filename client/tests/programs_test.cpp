// Programs, computations and permissions end to end against the local cluster and chain.
#include "compiler_backend/validators/mir.hpp"
#include "programs_fixture.hpp"

namespace {

using namespace programs_testing;

// Three programs are offered and one is accepted. The two refusals are checked by their error
// text, and the lack of traffic by counting the scheduling lines in the captured log.
TEST(Programs, AProgramIsValidatedAndStoredAndAnInvalidOneIsRefusedBeforeAnyTraffic) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  // Declared before the session, so it is destroyed after it: the capture is in place for
  // everything the session logs, from its construction to its teardown.
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);

  // Bytes that are no program, and a program the validator refuses: exact texts, no request.
  auto garbage = run(s.rt, s.c().store_program(s.cluster->id(), "x", {1, 2, 3}));
  // Stops the test here if the bytes were accepted, since the next line reads an error that a
  // successful result does not hold.
  ASSERT_FALSE(garbage);
  // Only the beginning is pinned. What stands inside the bracketed list may change without failing
  // this test, whereas the second refusal below is compared whole.
  EXPECT_TRUE(garbage.error().display().starts_with("program is not valid: [\"")) << garbage.error().display();
  // Both inputs are named "a" with the same party and type; only their last arguments, 1 and 2,
  // differ.
  const auto twice = ProgramBuilder{}.in("a", "Party1", si, 1).in("a", "Party1", si, 2).build();
  // The validator is run here directly so that the expected error is built from its own report. A
  // change in its wording then needs no change in this test.
  auto report = compiler_backend::validators::mir::validate_program(twice);
  // The report must exist and list a problem before it is dereferenced and used as the expected
  // error.
  ASSERT_TRUE(report && !report->is_valid());
  auto refused = run(s.rt, s.c().store_program(s.cluster->id(), "bad", s.bytes(twice)));
  ASSERT_FALSE(refused);
  // Moving out of the report uses it up, so this has to stay its last use.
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
  // The type shapes the program and unsigned_values shapes the stored integers, so the two must
  // agree in each row. The last two fields are the expected texts: -7 + 3 = -4 and -7 * 3 = -21,
  // then 40 + 2 = 42 and 40 * 2 = 80.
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
  // Both cases share one session and its event stream, so each must take its own two events. One
  // left behind would be read as the first event of the next case.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A stored program is addressed by the user id, a slash and the name given to store_program.
    // The permissions and the bindings below must both use this same text.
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
    // The two empty arguments are the secret and public values sent with the request: here both
    // inputs come from the stored item.
    auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
    ASSERT_TRUE(id) << id.error().display() << problems(logs);

    auto scheduled = s.next_event();
    ASSERT_TRUE(scheduled) << problems(logs);
    // Alternative 0 is the scheduled event and 1 the finished one. The index is asserted first
    // because std::get throws on the wrong alternative.
    ASSERT_EQ(scheduled->index(), 0u);
    EXPECT_EQ(std::get<0>(*scheduled).compute_id, *id);
    auto finished = s.next_event();
    ASSERT_TRUE(finished) << problems(logs);
    ASSERT_EQ(finished->index(), 1u);
    const auto& done = std::get<1>(*finished);
    EXPECT_EQ(done.compute_id, *id);
    // A finished event carries either outputs or an error, so its arrival alone does not show that
    // the computation succeeded.
    ASSERT_TRUE(done.outputs) << done.outputs.error().display();
    ASSERT_EQ(done.outputs->size(), 2u);
    EXPECT_EQ(text_of(done.outputs->at("c")), k.sum);
    EXPECT_EQ(text_of(done.outputs->at("d")), k.product);
  }
}

// s = a * k + b, w = u * u, and [a + b, a - b, s]: a and u stored (signed and unsigned), b given with
// the compute request, k a public value.
compiler_backend::models::mir::ProgramMIR mixed_inputs() {
  // Operations refer to each other by number: 5 is a * k, 6 adds b to it, 7 is u * u, 8 is a + b
  // and 9 is a - b. The array, 10, takes 8, 9 and 6 in that order, so its last element is the same
  // value as output "s".
  return ProgramBuilder{}
      .in("a", "Party1", si, 1)
      .in("u", "Party1", su, 2)
      .in("b", "Party1", si, 3)
      .in("k", "Party1", T::integer(), 4)
      .ops({input_ref(1, si, "a"), input_ref(2, su, "u"), input_ref(3, si, "b"), input_ref(4, T::integer(), "k"),
            two<Multiplication>(5, 1, 4, si), two<Addition>(6, 5, 3, si), two<Multiplication>(7, 2, 2, su),
            two<Addition>(8, 1, 3, si), two<Subtraction>(9, 1, 3, si),
            compiler_backend::models::mir::New{10, array(si, 3), {8, 9, 6}, at(10)}})
      .out("s", 6, si)
      .out("w", 7, su)
      .out("arr", 10, array(si, 3))
      .build();
}

// Stores `integers` on the cluster as one item the client may compute the program on.
cvm_runtime::Uuid seeded(Session& s, const std::string& program, const std::map<std::string, std::int64_t>& integers,
                         bool unsigned_values = false) {
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  // An ASSERT would not compile in a function that returns a value. After a failed seeding the
  // test is marked as failed but still goes on with the returned id.
  EXPECT_TRUE(
      s.cluster->seed_item(store, Permissions::default_for_user(s.user_id(), program), integers, unsigned_values));
  return store;
}

TEST(Compute, StoredRequestAndPublicInputsGiveSignedUnsignedAndArrayOutputs) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s;
  ASSERT_TRUE(s.ready());
  const basic_types::PartyId me = s.c().party_id();
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "mixed", s.bytes(mixed_inputs())));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const std::string program = s.user_id().text() + "/mixed";
  // Signedness is given once for a whole item, so the signed "a" and the unsigned "u" need an item
  // each.
  const auto signed_store = seeded(s, program, {{"a", -6}});
  const auto unsigned_store = seeded(s, program, {{"u", 7}}, true);
  basic_types::ProgramBindings bindings(program);
  for (const char* input : {"a", "u", "b", "k"}) bindings.add_input_party(input, me);
  bindings.add_output_party("Party1", me);
  SecretMap secrets;
  secrets.emplace("b", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(5)));
  PublicMap publics;
  publics.emplace("k", basic_types::PublicValue::new_integer(basic_types::QuonInt(3)));
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {signed_store, unsigned_store}, secrets, publics));
  ASSERT_TRUE(id) << id.error().display() << problems(logs);

  // -6 * 3 + 5, 7 * 7, [-6 + 5, -6 - 5, -13].
  const std::map<std::string, std::string> expected{{"s", "-13"}, {"w", "49"}, {"arr", "[-1, -11, -13]"}};
  // The whole map is compared, so a missing or an extra output fails as well as a wrong value.
  EXPECT_EQ(finished_outputs(s, *id), expected) << problems(logs);
}

// The first client names a second one (its own user and node key) as a result party besides
// itself: both receive the outputs through their own events.
TEST(Compute, ASecondResultPartyReceivesTheSameOutputs) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  runtime::testing::LogCapture logs(spdlog::level::info);
  Session s({}, true);
  // The second client is asked for by the session's second argument and is dereferenced below, so
  // its presence is asserted too.
  ASSERT_TRUE(s.ready() && s.second);
  auto stored = run(s.rt, s.c().store_program(s.cluster->id(), "sum", s.bytes(arithmetic(si))));
  ASSERT_TRUE(stored) << stored.error().display() << problems(logs);
  const std::string program = s.user_id().text() + "/sum";
  const auto store = seeded(s, program, {{"a", 20}, {"b", 22}});
  basic_types::ProgramBindings bindings(program);
  bindings.add_output_party("Party1", s.c().party_id());
  // The same party name is bound a second time: this must add a receiver and not replace the first
  // one.
  bindings.add_output_party("Party1", s.second->client.party_id());
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  ASSERT_TRUE(id) << id.error().display() << problems(logs);

  // 20 + 22 = 42 and 20 * 22 = 440.
  const std::map<std::string, std::string> expected{{"c", "42"}, {"d", "440"}};
  EXPECT_EQ(finished_outputs(s, *id), expected) << problems(logs);
  EXPECT_EQ(finished_outputs(s, *id, true), expected) << problems(logs);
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
  // The same bindings serve the refused and the later accepted request, so the item's permissions
  // are what differs between the two.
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
  // Read back from the cluster and compared whole, so this does not rest on the update call merely
  // reporting success.
  EXPECT_EQ(*again, granted);
  // Only the acceptance of the request is checked here; its events are not read.
  auto id = run(s.rt, s.c().compute(s.cluster->id(), bindings, {store}, {}, {}));
  EXPECT_TRUE(id) << id.error().display() << problems(logs);

  // An item that does not exist: the nodes' error, with its text.
  auto missing = run(s.rt, s.c().retrieve_permissions(s.cluster->id(), boost::uuids::random_generator()()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "secret has not been stored");
}

}  // namespace
