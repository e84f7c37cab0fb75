#include <gtest/gtest.h>

#include "actask/testing/fake_clock.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "fakes.hpp"
#include "serde/serde.hpp"

namespace {

using namespace cvm_runtime_test;
using namespace cvm_runtime::services::cluster_discovery;

std::vector<std::uint8_t> stored(Uuid id, std::size_t parties = 3, std::uint64_t degree = 1) {
  cluster_descriptor::ClusterDescriptor d;
  d.id = id;
  for (std::size_t i = 0; i < parties; ++i) d.parties.insert(party(static_cast<std::uint8_t>(i + 1)));
  d.leader = party(1);
  d.polynomial_degree = degree;
  return *serde::compact::encode(d);
}

// The network's discovery store as the transport answers it; a gate can hold every query.
class FakeDiscovery final : public DiscoveryTransport {
 public:
  std::mutex mutex;
  std::map<std::string, std::vector<std::uint8_t>> store;
  std::atomic<int> queries{0}, schedules{0};
  bool fail = false;
  std::atomic<bool> hold{false};

  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> query(std::string key) override {
    ++queries;
    while (hold) co_await ::runtime::sleep(std::chrono::milliseconds(5));
    std::lock_guard l(mutex);
    if (fail) co_return std::unexpected(Error("key not found: " + key));
    auto it = store.find(key);
    if (it == store.end()) co_return std::unexpected(Error("key not found: " + key));
    co_return it->second;
  }
  std::expected<void, Error> schedule_node_discovery(std::vector<std::string>) override {
    ++schedules;
    return {};
  }
};

struct Fixture {
  std::shared_ptr<FakeDiscovery> net = std::make_shared<FakeDiscovery>();
  std::shared_ptr<actask::testing::FakeClock> clock = actask::testing::FakeClock::make();
  std::shared_ptr<ClusterDiscovery> service = *ClusterDiscoveryBuilder().sender(net).clock(clock).build();
  Uuid add(std::size_t parties = 3, std::uint64_t degree = 1) {
    Uuid id = fresh_id();
    std::lock_guard l(net->mutex);
    net->store[cache_key(id)] = stored(id, parties, degree);
    return id;
  }
  bool lookup(Uuid id) { return run(service->cluster_descriptor(id)).has_value(); }
};

TEST(ClusterDiscovery, OneQueryServesLookupsForTheLifetime) {
  Fixture f;
  const Uuid id = f.add();
  EXPECT_TRUE(f.lookup(id));
  f.clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(f.lookup(id));
  f.clock->advance(std::chrono::seconds(3590));  // exactly the lifetime: still fresh
  EXPECT_TRUE(f.lookup(id));
  EXPECT_EQ(f.net->queries.load(), 1);
  EXPECT_EQ(f.net->schedules.load(), 3);
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(f.lookup(id));
  EXPECT_EQ(f.net->queries.load(), 2);
  // An expired entry whose new query fails is not used as a fallback.
  f.clock->advance(std::chrono::seconds(3601));
  f.net->fail = true;
  EXPECT_FALSE(f.lookup(id));
}

TEST(ClusterDiscovery, FailuresAndUncheckedDescriptorsAreNotCached) {
  Fixture f;
  const Uuid missing = fresh_id();
  EXPECT_FALSE(f.lookup(missing));
  EXPECT_FALSE(f.lookup(missing));
  EXPECT_EQ(f.net->queries.load(), 2);
  const Uuid bad = f.add(2, 5);  // degree not below the parties
  auto r = run(f.service->cluster_descriptor(bad));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("invalid cluster descriptor"), std::string::npos);
  EXPECT_FALSE(f.lookup(bad));
  EXPECT_EQ(f.net->queries.load(), 4);
  EXPECT_EQ(f.service->cached(), 0u);
  EXPECT_EQ(f.net->schedules.load(), 0);
}

TEST(ClusterDiscovery, TheHundredAndFirstClusterEvictsTheLeastRecentlyUsed) {
  Fixture f;
  std::vector<Uuid> ids;
  for (int i = 0; i < 101; ++i) ids.push_back(f.add());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(f.lookup(ids[i]));
  ASSERT_TRUE(f.lookup(ids[0]));  // a use: cluster 1 becomes the least recently used
  ASSERT_TRUE(f.lookup(ids[100]));
  EXPECT_EQ(f.service->cached(), 100u);
  const int before = f.net->queries.load();
  ASSERT_TRUE(f.lookup(ids[0]));
  EXPECT_EQ(f.net->queries.load(), before);
  ASSERT_TRUE(f.lookup(ids[1]));
  EXPECT_EQ(f.net->queries.load(), before + 1);
}

TEST(ClusterDiscovery, ConcurrentLookupsOfOneClusterMakeOneQuery) {
  Fixture f;
  const Uuid id = f.add();
  const Uuid other = f.add();
  f.net->hold = true;
  std::vector<::runtime::JoinHandle<std::expected<ClusterDescriptor, Error>>> lookups;
  for (int i = 0; i < 100; ++i)
    lookups.push_back(::runtime::spawn_on(test_runtime(), f.service->cluster_descriptor(id)));
  ASSERT_TRUE(eventually([&] { return f.net->queries.load() == 1; }));
  f.net->hold = false;
  int ok = 0;
  for (auto& h : lookups) {
    auto r = run(std::move(h).join());
    if (r && *r) ++ok;
  }
  EXPECT_EQ(ok, 100);
  EXPECT_EQ(f.net->queries.load(), 1);
  EXPECT_TRUE(f.lookup(other));  // other clusters were never held up by a lock
}

TEST(ClusterDiscovery, QueriesAreBoundedAndBuildingNeedsASender) {
  auto net = std::make_shared<FakeDiscovery>();
  net->hold = true;
  ClusterDiscovery service(net, 100, kDefaultLifetime, actask::system_clock(), std::chrono::milliseconds(50));
  auto r = run(service.cluster_descriptor(fresh_id()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "cluster discovery query timed out after 50 ms");
  net->hold = false;
  auto b = ClusterDiscoveryBuilder().build();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().display(), "sender must be set");
}

TEST(ClusterDiscovery, DiscoveryResultCarriesTheParties) {
  Fixture f;
  const Uuid id = f.add(3);
  auto r = run(f.service->discovery_result(id));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->parties.size(), 3u);
  EXPECT_EQ(r->leader, party(1));
  EXPECT_EQ(r->polynomial_degree, 1u);
}

}  // namespace
