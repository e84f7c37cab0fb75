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
  auto joined = run(s.rt, [&]() -> boost::asio::awaitable<bool> {
    for (auto& h : running) {
      auto r = co_await std::move(h).join();
      if (!r) co_return false;
    }
    co_return true;
  }());
  ASSERT_TRUE(joined);
  std::string failures;
  for (const auto& f : tally->failures) failures += "\n  " + f;
  EXPECT_EQ(tally->ok.load(), static_cast<int>(kClients * kPerClient)) << failures << problems(logs);
}

}  // namespace
