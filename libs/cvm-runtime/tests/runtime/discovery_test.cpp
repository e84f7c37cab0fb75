#include <gtest/gtest.h>

#include "actask/testing/fake_clock.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "fakes.hpp"
#include "serde/serde.hpp"

namespace {

using namespace cvm_runtime_test;
using namespace cvm_runtime::services::cluster_discovery;

std::vector<std::uint8_t> stored(Uuid id, std::size_t parties = 3, std::uint64_t degree = 1, std::uint8_t first = 1) {
  cluster_descriptor::ClusterDescriptor d;
  d.id = id;
  for (std::size_t i = 0; i < parties; ++i) d.parties.insert(party(static_cast<std::uint8_t>(first + i)));
  d.leader = party(first);
  d.polynomial_degree = degree;
  return *serde::compact::encode(d);
}

const PartyId kBootnode = party(100);

// The network's discovery store as the transport answers it: per key, each provider's answer (none:
// it does not answer); a gate can hold every provider lookup.
class FakeDiscovery final : public DiscoveryTransport {
 public:
  using Answer = std::optional<std::vector<std::uint8_t>>;
  std::mutex mutex;
  std::map<std::string, std::vector<std::pair<PartyId, Answer>>> store;
  std::vector<PartyId> bootnodes{kBootnode};
  std::atomic<int> queries{0}, asks{0}, schedules{0};
  bool fail = false;
  std::atomic<bool> hold{false};
  std::atomic<bool> hold_asks{false};
  // An ask is answered only once this many asks have come (for at most 5 s; then it fails).
  std::atomic<int> answer_after_asks{0};

  boost::asio::awaitable<std::expected<std::vector<PartyId>, Error>> providers(std::string key) override {
    ++queries;
    while (hold) co_await ::runtime::sleep(std::chrono::milliseconds(5));
    std::lock_guard l(mutex);
    if (fail) co_return std::unexpected(Error("outbound failure: provider lookup for key " + key + " failed"));
    std::vector<PartyId> out;
    if (auto it = store.find(key); it != store.end())
      for (const auto& [p, a] : it->second) out.push_back(p);
    co_return out;
  }
  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> ask(std::string key,
                                                                              PartyId provider) override {
    ++asks;
    while (hold_asks) co_await ::runtime::sleep(std::chrono::milliseconds(5));
    for (int i = 0; asks < answer_after_asks; ++i) {
      if (i == 1000) co_return std::unexpected(Error("the other asks did not come"));
      co_await ::runtime::sleep(std::chrono::milliseconds(5));
    }
    std::lock_guard l(mutex);
    for (const auto& [p, a] : store[key])
      if (p == provider && a) co_return *a;
    co_return std::unexpected(Error("outbound failure: no answer"));
  }
  const std::vector<PartyId>& trusted() const override { return bootnodes; }
  // `hold_schedules`: the transport has no room for the request (yet).
  std::atomic<bool> hold_schedules{false};
  std::atomic<int> schedules_asked{0};
  boost::asio::awaitable<std::expected<void, Error>> schedule_node_discovery(std::vector<std::string>) override {
    ++schedules_asked;
    while (hold_schedules) co_await ::runtime::sleep(std::chrono::milliseconds(5));
    ++schedules;
    co_return std::expected<void, Error>{};
  }
};

struct Fixture {
  std::shared_ptr<FakeDiscovery> net = std::make_shared<FakeDiscovery>();
  std::shared_ptr<actask::testing::FakeClock> clock = actask::testing::FakeClock::make();
  std::shared_ptr<ClusterDiscovery> service;
  explicit Fixture(std::size_t cache_size = 100)
      : service(*ClusterDiscoveryBuilder()
                     .sender(net)
                     .clock(clock)
                     .cache_size(cache_size)
                     .lookup_step(std::chrono::milliseconds(1))
                     .build()) {}
  // A cluster whose descriptor the bootnode provides.
  Uuid add(std::size_t parties = 3, std::uint64_t degree = 1) {
    Uuid id = fresh_id();
    std::lock_guard l(net->mutex);
    net->store[cache_key(id)] = {{kBootnode, stored(id, parties, degree)}};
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
  auto none = run(f.service->cluster_descriptor(missing));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "key not found: " + cache_key(missing));
  EXPECT_EQ(f.net->queries.load(), kProviderLookups);  // a lookup that finds nobody is made again
  EXPECT_FALSE(f.lookup(missing));
  EXPECT_EQ(f.net->queries.load(), 2 * kProviderLookups);
  const Uuid bad = f.add(2, 5);  // degree not below the parties
  auto r = run(f.service->cluster_descriptor(bad));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("invalid cluster descriptor"), std::string::npos);
  EXPECT_FALSE(f.lookup(bad));
  EXPECT_EQ(f.net->queries.load(), 2 * kProviderLookups + 2);
  EXPECT_EQ(f.service->cached(), 0u);
  EXPECT_EQ(f.net->schedules.load(), 0);
}

// Whose answer is taken: a bootnode's as it stands; otherwise two or three other providers that
// agree byte for byte; disagreement, a lone answer or a descriptor of another cluster fail the
// lookup with a text that names the providers.
TEST(ClusterDiscovery, TakesABootnodesWordOrTheAgreementOfOtherProviders) {
  using Answer = FakeDiscovery::Answer;
  const PartyId a = party(201), b = party(202), c = party(203), d = party(204), e = party(205);
  struct Case {
    const char* name;
    // Each provider with what it answers: 'h' the honest descriptor, 'f' a forged one naming
    // other parties, 'o' a descriptor of another cluster, '-' nothing.
    std::vector<std::pair<PartyId, char>> providers;
    std::string outcome;  // "honest", "forged" or the failure text with <a>, <b>... for the ids
    int asks = -1;        // how many providers were asked, when it matters
  };
  const std::vector<Case> cases{
      {"a bootnode's word against three forgers", {{a, 'f'}, {kBootnode, 'h'}, {b, 'f'}, {c, 'f'}}, "honest", 1},
      {"a bootnode that does not answer, two others agree", {{kBootnode, '-'}, {a, 'h'}, {b, 'h'}}, "honest", 3},
      {"two other providers agree", {{a, 'h'}, {b, 'h'}}, "honest", 2},
      {"three agree on a forged descriptor", {{a, 'f'}, {b, 'f'}, {c, 'f'}}, "forged", 3},
      {"three asked of five", {{a, 'h'}, {b, 'h'}, {c, 'h'}, {d, 'h'}, {e, 'h'}}, "honest", 3},
      {"one forger among two", {{a, 'h'}, {b, 'f'}}, "the providers of <key> disagree: ", 2},
      {"one forger among three", {{a, 'h'}, {b, 'h'}, {c, 'f'}}, "the providers of <key> disagree: ", 3},
      {"a lone provider",
       {{a, 'f'}},
       "only <a> of the providers of <key> answered, and it is not a bootnode: a value from other peers is taken only "
       "when two of them agree",
       1},
      {"a lone answer of two", {{a, 'f'}, {b, '-'}}, "only <a> of the providers of <key> answered", 2},
      {"nobody answers", {{a, '-'}, {b, '-'}}, "no provider of <key> answered: ", 2},
      {"a bootnode's descriptor of another cluster",
       {{kBootnode, 'o'}},
       "invalid cluster descriptor: it describes cluster ",
       1},
  };
  for (const auto& c : cases) {
    Fixture f;
    const Uuid id = fresh_id(), other = fresh_id();
    const std::string key = cache_key(id);
    std::vector<std::pair<PartyId, Answer>> answers;
    for (const auto& [p, what] : c.providers) {
      Answer v;
      if (what == 'h') v = stored(id);
      if (what == 'f') v = stored(id, 3, 1, 50);
      if (what == 'o') v = stored(other);
      answers.push_back({p, v});
    }
    f.net->store[key] = answers;
    auto r = run(f.service->cluster_descriptor(id));
    if (c.asks >= 0) {
      EXPECT_EQ(f.net->asks.load(), c.asks) << c.name;
    }
    if (c.outcome == "honest" || c.outcome == "forged") {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(r->leader, party(c.outcome == "honest" ? 1 : 50)) << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    std::string expected = c.outcome;
    auto put = [&](const std::string& mark, const std::string& text) {
      for (auto at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
        expected.replace(at, mark.size(), text);
    };
    put("<key>", key);
    put("<a>", a.to_base58());
    EXPECT_EQ(r.error().display().substr(0, expected.size()), expected) << c.name << ": " << r.error().display();
    EXPECT_EQ(f.service->cached(), 0u) << c.name;
  }
}

// The other providers are asked at once: here each answers only once all three have been asked.
TEST(ClusterDiscovery, AsksTheOtherProvidersAtOnce) {
  Fixture f;
  const Uuid id = fresh_id();
  f.net->store[cache_key(id)] = {{party(201), stored(id)}, {party(202), stored(id)}, {party(203), stored(id)}};
  f.net->answer_after_asks = 3;
  auto r = run(f.service->cluster_descriptor(id));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->leader, party(1));
  EXPECT_EQ(f.net->asks.load(), 3);
}

// A disagreement names every provider that answered and what it answered.
TEST(ClusterDiscovery, ADisagreementNamesTheProviders) {
  Fixture f;
  const Uuid id = fresh_id();
  const PartyId a = party(201), b = party(202);
  f.net->store[cache_key(id)] = {{a, stored(id)}, {b, stored(id, 3, 1, 50)}};
  auto r = run(f.service->cluster_descriptor(id));
  ASSERT_FALSE(r);
  const std::string text = r.error().display();
  EXPECT_NE(text.find(a.to_base58() + " answered value "), std::string::npos) << text;
  EXPECT_NE(text.find(b.to_base58() + " answered value "), std::string::npos) << text;
  EXPECT_NE(text.find("answered value 2"), std::string::npos) << text;
}

// Once taken, a cluster's descriptor holds for its lifetime: one that left the cache to make room
// cannot be replaced by another through a new lookup until then.
TEST(ClusterDiscovery, ADifferentDescriptorIsRefusedUntilTheCachedOneExpires) {
  Fixture f(1);
  const Uuid id = f.add();
  ASSERT_TRUE(f.lookup(id));
  ASSERT_TRUE(f.lookup(f.add()));  // the only cache slot goes to another cluster
  f.net->store[cache_key(id)] = {{kBootnode, stored(id, 3, 1, 50)}};
  f.clock->advance(std::chrono::seconds(60));
  auto r = run(f.service->cluster_descriptor(id));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "a different descriptor for cluster " + uuid_text(id) +
                                     " is refused: the one taken 60 s ago holds until its lifetime is over");
  f.net->store[cache_key(id)] = {{kBootnode, stored(id)}};  // the same one again is taken
  EXPECT_TRUE(f.lookup(id));
  f.net->store[cache_key(id)] = {{kBootnode, stored(id, 3, 1, 50)}};
  f.clock->advance(kDefaultLifetime + std::chrono::seconds(1));
  auto later = run(f.service->cluster_descriptor(id));
  ASSERT_TRUE(later) << later.error().display();
  EXPECT_EQ(later->leader, party(50));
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

// A query that runs out of time says whether anybody provides the cluster's key (nobody does for a
// mistyped cluster id) or its providers did not answer.
TEST(ClusterDiscovery, QueriesAreBoundedAndSayHowFarTheyGot) {
  auto net = std::make_shared<FakeDiscovery>();
  ClusterDiscovery service(net, 100, kDefaultLifetime, actask::system_clock(), std::chrono::milliseconds(50));
  const Uuid nobody = fresh_id();
  net->hold = true;
  auto r = run(service.cluster_descriptor(nobody));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "cluster discovery query timed out after 50 ms: no peer was found that provides " + cache_key(nobody));
  net->hold = false;

  const Uuid silent = fresh_id();
  net->store[cache_key(silent)] = {{party(1), std::vector<std::uint8_t>{1}}, {party(2), std::vector<std::uint8_t>{1}}};
  net->hold_asks = true;
  r = run(service.cluster_descriptor(silent));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "cluster discovery query timed out after 50 ms: the providers of " + cache_key(silent) + " did not answer");
  net->hold_asks = false;

  // A transport that has no room for the request to look for the nodes holds the lookup back, up
  // to the same limit; once it has room, the lookup goes through.
  const Uuid held = fresh_id();
  net->store[cache_key(held)] = {{kBootnode, stored(held)}};
  net->hold_schedules = true;
  r = run(service.cluster_descriptor(held));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "cluster discovery could not ask the transport to look for the cluster's nodes within 50 ms");
  EXPECT_EQ(net->schedules.load(), 0);
  ClusterDiscovery patient(net, 100, kDefaultLifetime, actask::system_clock(), std::chrono::seconds(30));
  auto later = ::runtime::spawn_on(test_runtime(), patient.cluster_descriptor(held));
  const bool holding = eventually([&] { return net->schedules_asked.load() == 2; });
  net->hold_schedules = false;
  ASSERT_TRUE(holding);
  auto joined = run(std::move(later).join());
  ASSERT_TRUE(joined);
  EXPECT_TRUE(*joined) << joined->error().display();
  EXPECT_EQ(net->schedules.load(), 1);
}

TEST(ClusterDiscovery, BuildingNeedsASender) {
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
