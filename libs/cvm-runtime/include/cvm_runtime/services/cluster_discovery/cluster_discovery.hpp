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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "cvm_runtime/services/cluster_discovery/provider_answers.hpp"
#include "runtime/oneshot.hpp"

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
  boost::asio::awaitable<std::expected<DiscoveryResult, Error>> discovery_result(Uuid cluster);
};

struct ClusterDiscoveryBuilderError {
  enum class Kind { SenderNotSet, ZeroSizeResultsCache } kind;
  std::string display() const {
    return kind == Kind::SenderNotSet ? "sender must be set" : "cache size must be greater than 0";
  }
};

// Decodes stored bytes (at most 128 KiB of them are read) and checks the descriptor, which must
// describe `cluster`.
std::expected<ClusterDescriptor, Error> decode_descriptor(std::span<const std::uint8_t> bytes, const Uuid& cluster);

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

  boost::asio::awaitable<std::expected<ClusterDescriptor, Error>> cluster_descriptor(Uuid cluster) override;

  std::size_t cached() const;

  std::optional<ClusterDescriptor> cached_with_parties(const std::vector<basic_types::PartyId>& parties) const override;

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
  boost::asio::awaitable<Outcome> run_query(std::string key, Uuid cluster);
  // The value under `key` as the providers' answers allow it to be taken.
  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> fetch(
      std::string key, std::shared_ptr<std::atomic<bool>> found_providers);
  // Stores a good outcome, ends the flight and hands the outcome to every waiter. A descriptor
  // that differs from the one still fresh for that cluster is refused instead.
  void finish(const std::string& key, Outcome& outcome);
  // The descriptor still fresh for `key`, in the cache or among the entries evicted early.
  const Held* fresh_held(const std::string& key) const;
  std::expected<void, Error> store(const std::string& key, const ClusterDescriptor& d);
  // An entry that left the cache while fresh is remembered until its lifetime is over (a bounded
  // number of them: the oldest go first).
  void remember_evicted(const std::string& key, Held held);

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
