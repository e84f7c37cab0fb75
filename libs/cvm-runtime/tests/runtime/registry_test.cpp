/*
 * Drives the action registry through spawning, lookup, stopping and closing, then compares its set
 * of admitted parties with a hash set. Each registry test gives spawn_action a factory, which
 * receives the new task's handle and returns the action; most copy the handle out so that they can
 * stop the action later. An entry leaves some time after its task is told to stop, so the tests
 * poll for that with `eventually`. Refusals are checked by their text and by the factory not
 * having run.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "cvm_runtime/registry/registry.hpp"
#include "fake_action.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace cvm_runtime_test;
using cvm_runtime::registry::Registry;

// It adds no members, since the type's name alone changes the registry's texts:
// "ComputeResult<id>" instead of "FakeAction<id>".
struct ComputeResult : FakeAction {};  // a second action type, to name a second registry

// Copies the handle into the action, because FakeAction::task_sender() dereferences it unchecked.
FakeAction make_action(Uuid id, actask::TaskSender<FakeAction>& s) {
  FakeAction a;
  a.id = id;
  a.self = s;
  return a;
}

TEST(Registry, SpawnFindStopAndReuse) {
  runtime::testing::LogCapture logs;
  Registry<FakeAction> registry(test_runtime());
  const Uuid id = fresh_id();
  int made = 0;
  std::optional<actask::TaskSender<FakeAction>> handle;
  ASSERT_TRUE(registry.spawn_action(id, {party(1)}, [&](actask::TaskSender<FakeAction>& s) {
    ++made;
    // The factory is the one place where the test sees the handle, so it is copied out here for
    // the stop below.
    handle = s;
    return make_action(id, s);
  }));
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(registry.get_action(id));
  EXPECT_TRUE(registry.admits(id, party(1)));
  EXPECT_FALSE(registry.admits(id, party(2)));
  // The registry names the task after its type; FakeAction::fmt() would give
  // "StoreSecretDealer<...>" instead.
  const std::string name = "FakeAction<" + cvm_runtime::uuid_text(id) + ">";
  EXPECT_EQ(logs.find(spdlog::level::info, "Inserted task " + name + " in the registry").size(), 1u);

  // A second spawn under the same identifier is refused; its constructor is never called.
  auto dup = registry.spawn_action(id, {}, [&](actask::TaskSender<FakeAction>& s) {
    ++made;
    return make_action(id, s);
  });
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "duplicate action id");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(logs.find(spdlog::level::err,
                      "Attempted to spawn action with id " + cvm_runtime::uuid_text(id) + " but it already exists")
                .size(),
            1u);
  // The refused duplicate must leave the first action's entry in place.
  EXPECT_TRUE(registry.get_action(id));

  // Once the task stops, the entry goes and the identifier is free again.
  ASSERT_TRUE(handle->stop());
  ASSERT_TRUE(eventually([&] { return !registry.get_action(id); }));
  EXPECT_EQ(registry.get_action(id).error().display(), "task " + name + " not found");
  // Checked without polling, so the registry has to log this line before the entry disappears from
  // lookups.
  EXPECT_EQ(logs.find(spdlog::level::info, "Task " + name + " finished, removing it from registry").size(), 1u);
  ASSERT_TRUE(registry.spawn_action(id, {}, [&](actask::TaskSender<FakeAction>& s) {
    handle = s;
    return make_action(id, s);
  }));
  EXPECT_TRUE(registry.get_action(id));
  (void)handle->stop();
  ASSERT_TRUE(eventually([&] { return registry.size() == 0; }));
}

// Where a sender stands, and whether the action runs, through its life: unknown before the spawn
// and after the task's stop, a party or not a party while it runs.
TEST(Registry, StandingAndContainsFollowTheActionsLife) {
  using cvm_runtime::manager::Standing;
  Registry<FakeAction> registry(test_runtime());
  const Uuid id = fresh_id();
  // Takes one party that will be admitted, one that will not, and the action's presence, so each
  // stage of the life is compared as a whole.
  auto seen = [&] {
    return std::tuple{registry.standing(id, party(1)), registry.standing(id, party(2)), registry.contains(id)};
  };
  EXPECT_EQ(seen(), std::tuple(Standing::UnknownAction, Standing::UnknownAction, false));
  std::optional<actask::TaskSender<FakeAction>> handle;
  ASSERT_TRUE(registry.spawn_action(id, {party(1)}, [&](actask::TaskSender<FakeAction>& s) {
    handle = s;
    return make_action(id, s);
  }));
  EXPECT_EQ(seen(), std::tuple(Standing::Party, Standing::NotAParty, true));
  // A party admitted to one action has no standing under another identifier.
  EXPECT_EQ(registry.standing(fresh_id(), party(1)), Standing::UnknownAction);
  ASSERT_TRUE(handle->stop());
  ASSERT_TRUE(eventually([&] { return !registry.contains(id); }));
  EXPECT_EQ(seen(), std::tuple(Standing::UnknownAction, Standing::UnknownAction, false));
}

TEST(Registry, ActionStoppingBeforeInsertionLeavesNoStaleEntry) {
  Registry<FakeAction> registry(test_runtime());
  const Uuid id = fresh_id();
  ASSERT_TRUE(registry.spawn_action(id, {}, [&](actask::TaskSender<FakeAction>& s) {
    (void)s.stop();  // queued before the task even starts
    return make_action(id, s);
  }));
  // The task may end before spawn_action has put its handle in. If the removal were missed then,
  // the entry would stay, size() would remain 1 and this wait would time out.
  ASSERT_TRUE(eventually([&] { return registry.size() == 0; }));
}

// `stop_all` while an action is being spawned: that action is stopped as soon as it is in (and
// leaves), and every later spawn is refused.
TEST(Registry, ActionSpawnedWhileClosingIsStoppedAndLaterSpawnsAreRefused) {
  Registry<FakeAction> registry(test_runtime());
  const Uuid id = fresh_id();
  ASSERT_TRUE(registry.spawn_action(id, {party(1)}, [&](actask::TaskSender<FakeAction>& s) {
    // Calls back into the registry from inside its own spawn_action. A registry that held a
    // non-recursive lock across the factory call, and took it again in stop_all, would deadlock
    // here.
    registry.stop_all();  // the entry is reserved, its handle not yet in
    return make_action(id, s);
  }));
  // The test never stops this action itself, so the registry becoming empty shows that closing did
  // it.
  ASSERT_TRUE(eventually([&] { return registry.size() == 0; }));
  int made = 0;
  auto later = registry.spawn_action(fresh_id(), {}, [&](actask::TaskSender<FakeAction>& s) {
    ++made;
    return make_action(id, s);
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().display(), "the registry is closed");
  // The refusal comes before the factory runs, so no action is built for a closed registry.
  EXPECT_EQ(made, 0);
}

TEST(Registry, ConcurrentSpawnsUnderOneIdentifierLetExactlyOneIn) {
  Registry<FakeAction> registry(test_runtime());
  const Uuid id = fresh_id();
  std::atomic<int> won{0}, made{0};
  std::vector<std::thread> threads;
  // One factory call is expected, but the vector is guarded so that a second one would show up as
  // a wrong count, not as a data race.
  std::mutex handles_mutex;
  std::vector<actask::TaskSender<FakeAction>> handles;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = registry.spawn_action(id, {}, [&](actask::TaskSender<FakeAction>& s) {
        ++made;
        std::lock_guard l(handles_mutex);
        handles.push_back(s);
        return make_action(id, s);
      });
      if (r) ++won;
    });
  }
  // Joined before the counts and `handles` are read, so each spawn attempt has finished by then.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(made.load(), 1);
  for (auto& h : handles) (void)h.stop();
  ASSERT_TRUE(eventually([&] { return registry.size() == 0; }));
}

TEST(Registry, TwoRegistriesAreIndependentAndNameTheirType) {
  Registry<FakeAction> dealer(test_runtime());
  Registry<ComputeResult> result(test_runtime());
  const Uuid id = fresh_id();
  std::optional<actask::TaskSender<FakeAction>> h1;
  std::optional<actask::TaskSender<ComputeResult>> h2;
  // Asked before anything is spawned: the error takes its name from the registry's action type,
  // not from a stored entry.
  EXPECT_EQ(result.get_action(id).error().display(),
            "task ComputeResult<" + cvm_runtime::uuid_text(id) + "> not found");
  ASSERT_TRUE(dealer.spawn_action(id, {}, [&](actask::TaskSender<FakeAction>& s) {
    h1 = s;
    return make_action(id, s);
  }));
  // The same identifier is running in the other registry, and this one must not see it.
  EXPECT_FALSE(result.get_action(id));
  ASSERT_TRUE(result.spawn_action(id, {}, [&](actask::TaskSender<ComputeResult>& s) {
    h2 = s;
    // `self` stays empty here, so task_sender() must not be called on this action; the test sends
    // it nothing but a stop.
    ComputeResult a;
    a.id = id;
    return a;
  }));
  EXPECT_TRUE(dealer.get_action(id) && result.get_action(id));
  (void)h1->stop();
  (void)h2->stop();
  ASSERT_TRUE(eventually([&] { return dealer.size() == 0 && result.size() == 0; }));
}

}  // namespace

namespace admitted_parties {

using cvm_runtime::registry::AdmittedParties;

basic_types::PartyId id(std::vector<std::uint8_t> bytes) { return basic_types::PartyId(std::move(bytes)); }

// Membership agrees with a hash set of the same parties, however they came in (repeats, an id that
// is a prefix of another, the empty id, insertions after construction), for every id asked.
TEST(AdmittedParties, AdmitExactlyThePartiesGiven) {
  // Entries 0 to 3 are the empty id and a chain of prefixes, which a comparison ignoring length
  // would confuse. Entries 5 to 7 use bytes on both sides of 0x80, where signed and unsigned
  // comparison give different orders.
  const std::vector<basic_types::PartyId> universe{
      id({}),           id({0x01}), id({0x01, 0x00}), id({0x01, 0x00, 0x00}),
      id({0x00, 0x01}), id({0xff}), id({0x7f, 0x80}), id({0x80, 0x7f})};
  // The numbers are indexes into `universe`. Each start is combined with each list of additions
  // below, 6 x 5 = 30 runs, from an empty set to the whole universe given backwards.
  const std::vector<std::vector<std::size_t>> initial{{}, {1}, {1, 1, 1}, {2, 1, 3}, {0, 5}, {7, 6, 5, 4, 3, 2, 1, 0}};
  const std::vector<std::vector<std::size_t>> added{{}, {1}, {2, 2}, {0}, {6, 4}};
  for (const auto& first : initial) {
    for (const auto& more : added) {
      std::vector<basic_types::PartyId> given;
      for (auto i : first) given.push_back(universe[i]);
      AdmittedParties parties(given.begin(), given.end());
      std::unordered_set<basic_types::PartyId> oracle(given.begin(), given.end());
      for (std::size_t n = 0; n < more.size(); ++n) {
        // Even positions insert one party, odd ones the range from that index to the end. With
        // nothing given at first, {6, 4} inserts party 6, then 4 to 7, and ends with four distinct
        // parties.
        if (n % 2 == 0) {
          parties.insert(universe[more[n]]);
        } else {
          parties.insert(universe.begin() + static_cast<std::ptrdiff_t>(more[n]), universe.end());
          oracle.insert(universe.begin() + static_cast<std::ptrdiff_t>(more[n]), universe.end());
          // The oracle already has the range, so the single insert at the bottom of the loop is
          // skipped.
          continue;
        }
        oracle.insert(universe[more[n]]);
      }
      // Repeats must not count: {1, 1, 1} with nothing added has size 1.
      EXPECT_EQ(parties.size(), oracle.size());
      for (const auto& party : universe)
        EXPECT_EQ(parties.contains(party), oracle.contains(party))
            << "party of " << party.bytes().size() << " bytes, " << first.size() << " given, " << more.size()
            << " added";
    }
  }
}

}  // namespace admitted_parties
