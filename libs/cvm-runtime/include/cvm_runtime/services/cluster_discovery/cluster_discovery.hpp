// Finds a cluster's descriptor: looks up the providers of "ClusterDescriptor_<uuid>" (through the
// transport), asks them for its value, decodes and checks it, keeps it in a small LRU cache for a
// lifetime, and after every successful lookup asks the transport to discover the cluster's nodes.
//
// Whose word is taken: a forged descriptor that names parties of the forger's choosing would hand
// it the masks of every secret stored there, so one peer's word is not enough. The user's bootnodes
// are the peers the user trusts: a bootnode that provides the key is asked first, and its answer is
// taken as it stands. Without one, up to three other providers are asked (all at once), and their value is taken
// only when at least two answered and all answers agree byte for byte (`provider_answers.hpp`);
// otherwise the lookup fails, naming the providers and what each answered.
//
// Sound behaviour kept here:
//   * only descriptors that decoded, describe the cluster asked for and passed
//     `ClusterDescriptor::check` are cached; failures are never cached, and an expired entry is
//     never served;
//   * once a descriptor is cached, a different one for the same cluster is refused until that
//     entry's lifetime is over, even when the entry left the cache early to make room;
//   * no lock is held across a network query: concurrent lookups of one cluster share one query
//     (the first becomes the query, the others wait for its outcome), lookups of other clusters
//     are not held up;
//   * every query is bounded by `query_limit`, and so is the wait for room to ask the transport
//     to discover the cluster's nodes after it.
// The clock is injected, so lifetimes are tested without waiting. Shared by every operation.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "cvm_runtime/services/cluster_discovery/provider_answers.hpp"
#include "cvm_runtime/util/within.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"
#include "serde/serde.hpp"

namespace cvm_runtime::services::cluster_discovery {

using cluster_descriptor::ClusterDescriptor;
using Error = actask::GeneralError;

inline constexpr std::size_t kDefaultCacheSize = 100;
inline constexpr std::chrono::seconds kDefaultLifetime{60 * 60};
inline constexpr std::chrono::seconds kDefaultQueryLimit{60};
inline constexpr std::size_t kDescriptorSizeLimit = 128 * 1024;
// Provider lookups that found nobody before the key counts as not found, and the step of the wait
// between them (attempt n waits n steps).
inline constexpr int kProviderLookups = 20;
inline constexpr std::chrono::milliseconds kDefaultLookupStep{600};

inline std::string cache_key(const Uuid& cluster) { return "ClusterDescriptor_" + uuid_text(cluster); }

// What the service needs from the transport.
class DiscoveryTransport {
 public:
  virtual ~DiscoveryTransport() = default;
  // The peers that announce themselves as providers of `key`: empty when none is known yet.
  virtual boost::asio::awaitable<std::expected<std::vector<basic_types::PartyId>, Error>> providers(
      std::string key) = 0;
  // The value that `provider` serves under `key`, or the failure's text.
  virtual boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> ask(
      std::string key, basic_types::PartyId provider) = 0;
  // The peers the user trusts: the bootnodes.
  virtual const std::vector<basic_types::PartyId>& trusted() const = 0;
  // Asks the transport to discover these parties (base58 texts). While the transport cannot take
  // the request yet (its mailbox is full) this waits for room; the caller bounds the wait. Fails
  // when the transport cannot be asked at all (its run is over).
  virtual boost::asio::awaitable<std::expected<void, Error>> schedule_node_discovery(
      std::vector<std::string> parties) = 0;
};

struct DiscoveryResult {
  std::vector<basic_types::PartyId> parties;
  basic_types::PartyId leader;
  std::uint64_t polynomial_degree = 0;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
};

class DiscoveryService {
 public:
  virtual ~DiscoveryService() = default;
  virtual boost::asio::awaitable<std::expected<ClusterDescriptor, Error>> cluster_descriptor(Uuid cluster) = 0;
  // The fresh cached descriptor of the cluster whose parties are exactly `parties` (in any order),
  // if one is cached; never asks the network.
  virtual std::optional<ClusterDescriptor> cached_with_parties(const std::vector<basic_types::PartyId>& parties) const {
    (void)parties;
    return std::nullopt;
  }
  boost::asio::awaitable<std::expected<DiscoveryResult, Error>> discovery_result(Uuid cluster) {
    auto d = co_await cluster_descriptor(cluster);
    if (!d) co_return std::unexpected(std::move(d.error()));
    DiscoveryResult r{{d->parties.begin(), d->parties.end()}, d->leader, d->polynomial_degree, d->prime};
    co_return r;
  }
};

struct ClusterDiscoveryBuilderError {
  enum class Kind { SenderNotSet, ZeroSizeResultsCache } kind;
  std::string display() const {
    return kind == Kind::SenderNotSet ? "sender must be set" : "cache size must be greater than 0";
  }
};

// Decodes stored bytes (at most 128 KiB of them are read) and checks the descriptor, which must
// describe `cluster`.
inline std::expected<ClusterDescriptor, Error> decode_descriptor(std::span<const std::uint8_t> bytes,
                                                                 const Uuid& cluster) {
  auto d = serde::compact::decode<ClusterDescriptor>(bytes.first(std::min(bytes.size(), kDescriptorSizeLimit)));
  if (!d) return std::unexpected(Error(d.error().display()));
  if (d->id != cluster)
    return std::unexpected(Error(cluster_descriptor::ClusterCheckError{"it describes cluster " + uuid_text(d->id) +
                                                                       ", not " + uuid_text(cluster)}
                                     .display()));
  if (auto ok = d->check(); !ok) return std::unexpected(Error(ok.error().display()));
  return std::move(*d);
}

class ClusterDiscovery final : public DiscoveryService {
 public:
  // `cache_size` 0 means unbounded.
  ClusterDiscovery(std::shared_ptr<DiscoveryTransport> transport, std::size_t cache_size,
                   std::chrono::steady_clock::duration lifetime, std::shared_ptr<actask::Clock> clock,
                   std::chrono::steady_clock::duration query_limit = kDefaultQueryLimit,
                   std::chrono::steady_clock::duration lookup_step = kDefaultLookupStep)
      : transport_(std::move(transport)),
        cache_size_(cache_size),
        lifetime_(lifetime),
        clock_(std::move(clock)),
        query_limit_(query_limit),
        lookup_step_(lookup_step) {}

  boost::asio::awaitable<std::expected<ClusterDescriptor, Error>> cluster_descriptor(Uuid cluster) override {
    auto log = ::runtime::log::get("cvm_runtime::services::cluster_discovery");
    log->info("Querying for cluster descriptor with id {}", uuid_text(cluster));
    const std::string key = cache_key(cluster);
    std::optional<ClusterDescriptor> found;
    std::optional<::runtime::oneshot::Receiver<Outcome>> waiting;
    bool leader = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = entries_.find(key); it != entries_.end()) {
        order_.splice(order_.begin(), order_, it->second.position);  // a use, fresh or not
        if (clock_->now() - it->second.held.stored <= lifetime_) found = it->second.held.descriptor;
      }
      if (!found) {
        auto [flight, inserted] = flights_.try_emplace(key);
        if (inserted) {
          leader = true;
        } else {
          auto [tx, rx] = ::runtime::oneshot::channel<Outcome>();
          flight->second.push_back(std::move(tx));
          waiting.emplace(std::move(rx));
        }
      }
    }
    Outcome outcome = found ? Outcome(std::move(*found)) : Outcome(std::unexpected(Error("")));
    if (leader) {
      outcome = co_await run_query(key, cluster);
      finish(key, outcome);
    } else if (waiting) {
      auto r = co_await waiting->recv();
      if (!r) co_return std::unexpected(Error("cluster discovery query was abandoned"));
      outcome = std::move(*r);
    }
    if (!outcome) co_return outcome;
    std::vector<std::string> parties;
    for (const auto& p : outcome->parties) parties.push_back(p.to_base58());
    // Under load the transport's mailbox may be full for a moment: the lookup waits for room (so
    // that many lookups at once are held back, not refused), up to the query limit.
    auto asked = co_await util::within(transport_->schedule_node_discovery(std::move(parties)), query_limit_);
    if (!asked)
      co_return std::unexpected(Error(
          fmt::format("cluster discovery could not ask the transport to look for the cluster's nodes within {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(query_limit_).count())));
    if (!*asked) co_return std::unexpected(std::move(asked->error()));
    co_return outcome;
  }

  std::size_t cached() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  std::optional<ClusterDescriptor> cached_with_parties(
      const std::vector<basic_types::PartyId>& parties) const override {
    const std::unordered_set<basic_types::PartyId> wanted(parties.begin(), parties.end());
    if (wanted.size() != parties.size()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (const auto& [key, entry] : entries_)
      if (clock_->now() - entry.held.stored <= lifetime_ && entry.held.descriptor.parties == wanted)
        return entry.held.descriptor;
    return std::nullopt;
  }

 private:
  using Outcome = std::expected<ClusterDescriptor, Error>;
  struct Held {
    ClusterDescriptor descriptor;
    actask::Clock::time_point stored;
  };
  struct Entry {
    Held held;
    std::list<std::string>::iterator position;
  };

  // A query that runs out of time says how far it got: whether anybody provides the key at all
  // (nobody does for a mistyped cluster id) or the providers did not answer.
  boost::asio::awaitable<Outcome> run_query(std::string key, Uuid cluster) {
    auto found_providers = std::make_shared<std::atomic<bool>>(false);
    auto answer = co_await util::within(fetch(key, found_providers), query_limit_);
    if (!answer)
      co_return std::unexpected(
          Error(fmt::format("cluster discovery query timed out after {} ms: {}",
                            std::chrono::duration_cast<std::chrono::milliseconds>(query_limit_).count(),
                            found_providers->load() ? "the providers of " + key + " did not answer"
                                                    : "no peer was found that provides " + key)));
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    co_return decode_descriptor(**answer, cluster);
  }

  // The value under `key` as the providers' answers allow it to be taken.
  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> fetch(
      std::string key, std::shared_ptr<std::atomic<bool>> found_providers) {
    auto log = ::runtime::log::get("cvm_runtime::services::cluster_discovery");
    std::vector<basic_types::PartyId> providers;
    for (int attempt = 1;; ++attempt) {
      auto found = co_await transport_->providers(key);
      if (!found) co_return std::unexpected(std::move(found.error()));
      for (auto& p : *found)
        if (std::find(providers.begin(), providers.end(), p) == providers.end()) providers.push_back(std::move(p));
      if (!providers.empty()) {
        found_providers->store(true);
        break;
      }
      if (attempt >= kProviderLookups) co_return std::unexpected(Error("key not found: " + key));
      co_await ::runtime::sleep(lookup_step_ * attempt);
    }
    const auto& trusted = transport_->trusted();
    auto is_trusted = [&](const basic_types::PartyId& p) {
      return std::find(trusted.begin(), trusted.end(), p) != trusted.end();
    };
    std::string trusted_failures;
    for (const auto& p : providers) {
      if (!is_trusted(p)) continue;
      auto value = co_await transport_->ask(key, p);
      if (value) {
        log->info("Taking the value of {} from the bootnode {}", key, p);
        co_return std::move(*value);
      }
      log->warn("The bootnode {} provides {} but did not answer: {}", p, key, value.error().display());
      trusted_failures += (trusted_failures.empty() ? "" : "; ") + p.to_base58() + ": " + value.error().display();
    }
    std::vector<basic_types::PartyId> others;
    for (const auto& p : providers)
      if (!is_trusted(p)) others.push_back(p);
    if (others.empty())
      co_return std::unexpected(Error("no bootnode that provides " + key + " answered: " + trusted_failures));
    {
      thread_local std::mt19937_64 rng{std::random_device{}()};
      std::shuffle(others.begin(), others.end(), rng);
    }
    if (others.size() > kProvidersAsked) others.resize(kProvidersAsked);
    // Asked all at once: the slowest of them, not their sum, sets the time. Each ask is a task of its
    // own that holds the transport; a lookup abandoned (its time is up) cancels them.
    auto ask =
        [](std::shared_ptr<DiscoveryTransport> transport, std::string key,
           basic_types::PartyId provider) -> boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> {
      co_return co_await transport->ask(std::move(key), std::move(provider));
    };
    std::vector<::runtime::JoinHandle<std::expected<std::vector<std::uint8_t>, Error>>> asking;
    for (const auto& p : others)
      asking.push_back(::runtime::spawn(ask(transport_, key, p), ::runtime::Span::current()));
    std::vector<ProviderAnswer> answers;
    for (std::size_t i = 0; i < others.size(); ++i) {
      auto value = co_await std::move(asking[i]).join();
      answers.push_back({std::move(others[i]),
                         value ? std::move(*value) : std::unexpected(Error("the provider was not asked to its end"))});
    }
    auto agreed = agreed_value(key, answers);
    if (!agreed) log->warn("Cluster discovery refused the providers' answers: {}", agreed.error().display());
    co_return agreed;
  }

  // Stores a good outcome, ends the flight and hands the outcome to every waiter. A descriptor
  // that differs from the one still fresh for that cluster is refused instead.
  void finish(const std::string& key, Outcome& outcome) {
    std::vector<::runtime::oneshot::Sender<Outcome>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (outcome) {
        if (auto kept = store(key, *outcome); !kept) outcome = std::unexpected(std::move(kept.error()));
      }
      if (auto it = flights_.find(key); it != flights_.end()) {
        waiters = std::move(it->second);
        flights_.erase(it);
      }
    }
    for (auto& w : waiters) (void)w.send(outcome);
  }

  // The descriptor still fresh for `key`, in the cache or among the entries evicted early.
  const Held* fresh_held(const std::string& key) const {
    const Held* held = nullptr;
    if (auto it = entries_.find(key); it != entries_.end()) held = &it->second.held;
    if (auto it = evicted_.find(key); !held && it != evicted_.end()) held = &it->second;
    if (held && clock_->now() - held->stored <= lifetime_) return held;
    return nullptr;
  }

  std::expected<void, Error> store(const std::string& key, const ClusterDescriptor& d) {
    if (const Held* held = fresh_held(key); held && !(held->descriptor == d)) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_->now() - held->stored).count();
      return std::unexpected(Error("a different descriptor for cluster " + uuid_text(d.id) +
                                   " is refused: the one taken " + std::to_string(age) +
                                   " s ago holds until its lifetime is over"));
    }
    evicted_.erase(key);
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.held = Held{d, clock_->now()};
      order_.splice(order_.begin(), order_, it->second.position);
      return {};
    }
    if (cache_size_ > 0 && entries_.size() >= cache_size_) {
      auto victim = entries_.find(order_.back());
      remember_evicted(order_.back(), std::move(victim->second.held));
      entries_.erase(victim);
      order_.pop_back();
    }
    order_.push_front(key);
    entries_.emplace(key, Entry{Held{d, clock_->now()}, order_.begin()});
    return {};
  }

  // An entry that left the cache while fresh is remembered until its lifetime is over (a bounded
  // number of them: the oldest go first).
  void remember_evicted(const std::string& key, Held held) {
    const auto now = clock_->now();
    for (auto it = evicted_.begin(); it != evicted_.end();)
      it = now - it->second.stored > lifetime_ ? evicted_.erase(it) : std::next(it);
    if (now - held.stored > lifetime_) return;
    const std::size_t bound = std::max<std::size_t>(cache_size_, kDefaultCacheSize) * 10;
    if (evicted_.size() >= bound) {
      auto oldest = std::min_element(evicted_.begin(), evicted_.end(),
                                     [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
      evicted_.erase(oldest);
    }
    evicted_.insert_or_assign(key, std::move(held));
  }

  std::shared_ptr<DiscoveryTransport> transport_;
  std::size_t cache_size_;
  std::chrono::steady_clock::duration lifetime_;
  std::shared_ptr<actask::Clock> clock_;
  std::chrono::steady_clock::duration query_limit_;
  std::chrono::steady_clock::duration lookup_step_;

  mutable std::mutex mutex_;
  std::list<std::string> order_;  // most recently used first
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::string, Held> evicted_;
  std::unordered_map<std::string, std::vector<::runtime::oneshot::Sender<Outcome>>> flights_;
};

class ClusterDiscoveryBuilder {
 public:
  ClusterDiscoveryBuilder sender(std::shared_ptr<DiscoveryTransport> t) && {
    transport_ = std::move(t);
    return std::move(*this);
  }
  ClusterDiscoveryBuilder cache_size(std::size_t n) && {
    cache_size_ = n;
    return std::move(*this);
  }
  ClusterDiscoveryBuilder lifetime(std::chrono::steady_clock::duration d) && {
    lifetime_ = d;
    return std::move(*this);
  }
  ClusterDiscoveryBuilder clock(std::shared_ptr<actask::Clock> c) && {
    clock_ = std::move(c);
    return std::move(*this);
  }
  ClusterDiscoveryBuilder lookup_step(std::chrono::steady_clock::duration d) && {
    lookup_step_ = d;
    return std::move(*this);
  }
  std::expected<std::shared_ptr<ClusterDiscovery>, ClusterDiscoveryBuilderError> build() && {
    if (!transport_)
      return std::unexpected(ClusterDiscoveryBuilderError{ClusterDiscoveryBuilderError::Kind::SenderNotSet});
    return std::make_shared<ClusterDiscovery>(std::move(transport_), cache_size_.value_or(kDefaultCacheSize), lifetime_,
                                              clock_ ? clock_ : actask::system_clock(), kDefaultQueryLimit,
                                              lookup_step_);
  }

 private:
  std::shared_ptr<DiscoveryTransport> transport_;
  std::optional<std::size_t> cache_size_;
  std::chrono::steady_clock::duration lifetime_ = kDefaultLifetime;
  std::shared_ptr<actask::Clock> clock_;
  std::chrono::steady_clock::duration lookup_step_ = kDefaultLookupStep;
};

}  // namespace cvm_runtime::services::cluster_discovery
