// Many operations at once through the whole stack: several clients, each with hundreds of
// operations in flight against the local cluster, and every one of them completes.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <mutex>

#include "clients_fixture.hpp"
#include "cvm_runtime/util/within.hpp"

namespace {

using namespace clients_testing;
using cvm_runtime::permissions::Permissions;

struct Tally {
  std::atomic<int> ok{0};
  std::mutex mutex;
  std::vector<std::string> failures;  // the first few
  void fail(std::string text) {
    std::lock_guard l(mutex);
    if (failures.size() < 5) failures.push_back(std::move(text));
  }
};

boost::asio::awaitable<void> retrieve(Client& client, cvm_runtime::Uuid cluster, cvm_runtime::Uuid store,
                                      std::string expected, std::shared_ptr<Tally> tally) {
  auto got = co_await client.retrieve_secret(cluster, store, "a");
  if (!got) {
    tally->fail(got.error().display());
    co_return;
  }
  std::string shown;
  std::visit(
      [&](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, basic_types::SecretInt>) shown = v.value().str();
      },
      got->second.variant());
  if (shown != expected) {
    tally->fail("a wrong value: " + shown);
    co_return;
  }
  ++tally->ok;
}

// Waits for every spawned operation; false if one of them did not run to its end.
bool join_all(runtime::Runtime& rt, std::vector<runtime::JoinHandle<void>>& running) {
  return run(rt, [&]() -> boost::asio::awaitable<bool> {
    for (auto& h : running) {
      auto r = co_await std::move(h).join();
      if (!r) co_return false;
    }
    co_return true;
  }());
}

// 2,000 retrieves in flight at once, 500 from each of four clients: with so many operations
// waiting, the node messages of all of them still reach their actions (none waits behind a full
// manager mailbox), and every retrieve returns the stored value.
// A client that is busy refuses some of the nodes' answers for a moment (not acknowledged); the
// nodes send those again, and none of them is lost.
TEST(ManyOperationsAtOnce, TwoThousandRetrievesFromFourClientsAllComplete) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  constexpr std::size_t kClients = 4, kPerClient = 500;
  Clients s({}, kClients);
  ASSERT_TRUE(s.ready(kClients));
  std::vector<cvm_runtime::Uuid> stores;
  for (std::size_t i = 0; i < kClients; ++i) {
    stores.push_back(boost::uuids::random_generator()());
    ASSERT_TRUE(s.cluster->seed_item(stores[i], Permissions::default_for_user(s.user_id(i)),
                                     {{"a", 1000 + static_cast<std::int64_t>(i)}}));
  }
  // Each client finds the cluster before the load, as an application's first call would.
  for (std::size_t i = 0; i < kClients; ++i) {
    auto info = run(s.rt, s.client(i).cluster_information(s.cluster->id()));
    ASSERT_TRUE(info) << info.error().display();
  }
  auto tally = std::make_shared<Tally>();
  std::vector<runtime::JoinHandle<void>> running;
  for (std::size_t n = 0; n < kPerClient; ++n) {
    for (std::size_t i = 0; i < kClients; ++i) {
      auto expected = std::to_string(1000 + i);
      running.push_back(
          runtime::spawn_on(s.rt, retrieve(s.client(i), s.cluster->id(), stores[i], std::move(expected), tally)));
    }
  }
  ASSERT_TRUE(join_all(s.rt, running));
  std::string failures;
  for (const auto& f : tally->failures) failures += "\n  " + f;
  EXPECT_EQ(tally->ok.load(), static_cast<int>(kClients * kPerClient)) << failures << problems(logs);
}

// A store that must get as far as booking its payment: its quote came, and the booking (against
// this fixture's chain endpoint, which refuses every connection) is what stops it.
boost::asio::awaitable<void> store_to_booking(Client& client, cvm_runtime::Uuid cluster, std::shared_ptr<Tally> tally) {
  SecretMap secrets;
  secrets.emplace("a", basic_types::UserValue::new_secret_integer(basic_types::SecretInt(7)));
  auto stored = co_await client.store_secrets(cluster, std::nullopt, std::move(secrets), std::nullopt);
  if (stored) {
    tally->fail("a store went through without a chain");
    co_return;
  }
  const std::string text = stored.error().display();
  if (text.find("dealer initialization") == std::string::npos || text.find("quote") != std::string::npos) {
    tally->fail("a store ended before its booking: " + text);
    co_return;
  }
  ++tally->ok;
}

// A mix with more paid operations in flight than a dealer manager runs handlings at once: 1,100
// stores from each of two clients, each waiting for the nodes' quote through its manager's
// mailbox, amid 200 retrieves. The
// quotes still reach every waiting store (each gets as far as its booking) and every retrieve
// returns the stored value.
TEST(ManyOperationsAtOnce, MoreWaitingPaidStoresThanHandlingsInFlightAllGetTheirQuotes) {
  runtime::testing::LogCapture logs(spdlog::level::warn);
  constexpr std::size_t kClients = 2, kStoresPerClient = 1100, kRetrievesPerClient = 100;
  Clients s({}, kClients);
  ASSERT_TRUE(s.ready(kClients));
  std::vector<cvm_runtime::Uuid> stores;
  for (std::size_t i = 0; i < kClients; ++i) {
    stores.push_back(boost::uuids::random_generator()());
    ASSERT_TRUE(s.cluster->seed_item(stores[i], Permissions::default_for_user(s.user_id(i)),
                                     {{"a", 2000 + static_cast<std::int64_t>(i)}}));
    auto info = run(s.rt, s.client(i).cluster_information(s.cluster->id()));
    ASSERT_TRUE(info) << info.error().display();
  }
  auto stored = std::make_shared<Tally>();
  auto retrieved = std::make_shared<Tally>();
  std::vector<runtime::JoinHandle<void>> running;
  for (std::size_t n = 0; n < kStoresPerClient; ++n) {
    for (std::size_t i = 0; i < kClients; ++i) {
      running.push_back(runtime::spawn_on(s.rt, store_to_booking(s.client(i), s.cluster->id(), stored)));
      if (n % (kStoresPerClient / kRetrievesPerClient) == 0)
        running.push_back(runtime::spawn_on(
            s.rt, retrieve(s.client(i), s.cluster->id(), stores[i], std::to_string(2000 + i), retrieved)));
    }
  }
  ASSERT_TRUE(join_all(s.rt, running));
  std::string failures;
  for (const auto& f : stored->failures) failures += "\n  " + f;
  for (const auto& f : retrieved->failures) failures += "\n  " + f;
  EXPECT_EQ(stored->ok.load(), static_cast<int>(kClients * kStoresPerClient)) << failures;
  EXPECT_EQ(retrieved->ok.load(), static_cast<int>(kClients * kRetrievesPerClient)) << failures;
}

}  // namespace
