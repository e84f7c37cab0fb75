// Finds a cluster's descriptor: asks the network's discovery store (through the transport) for
// the value under "ClusterDescriptor_<uuid>", decodes and checks it, keeps it in a small LRU
// cache for a lifetime, and after every successful lookup asks the transport to discover the
// cluster's nodes.
//
// Sound behaviour kept here:
//   * only descriptors that decoded and passed `ClusterDescriptor::check` are cached; failures
//     are never cached, and an expired entry is never served;
//   * no lock is held across a network query: concurrent lookups of one cluster share one query
//     (the first becomes the query, the others wait for its outcome), lookups of other clusters
//     are not held up;
//   * every query is bounded by `query_limit`.
// The clock is injected, so lifetimes are tested without waiting. Shared by every operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "cvm_runtime/cluster_descriptor/cluster_descriptor.hpp"
#include "cvm_runtime/util/within.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "serde/serde.hpp"

namespace cvm_runtime::services::cluster_discovery {

using cluster_descriptor::ClusterDescriptor;
using Error = actask::GeneralError;

inline constexpr std::size_t kDefaultCacheSize = 100;
inline constexpr std::chrono::seconds kDefaultLifetime{60 * 60};
inline constexpr std::chrono::seconds kDefaultQueryLimit{60};
inline constexpr std::size_t kDescriptorSizeLimit = 128 * 1024;

inline std::string cache_key(const Uuid& cluster) { return "ClusterDescriptor_" + uuid_text(cluster); }

// What the service needs from the transport.
class DiscoveryTransport {
 public:
  virtual ~DiscoveryTransport() = default;
  // The value stored under `key`, or the failure's text.
  virtual boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> query(std::string key) = 0;
  // Asks the transport to discover these parties (base58 texts); fails when it cannot be asked.
  virtual std::expected<void, Error> schedule_node_discovery(std::vector<std::string> parties) = 0;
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

// Decodes stored bytes (at most 128 KiB of them are read) and checks the descriptor.
inline std::expected<ClusterDescriptor, Error> decode_descriptor(std::span<const std::uint8_t> bytes) {
  auto d = serde::compact::decode<ClusterDescriptor>(bytes.first(std::min(bytes.size(), kDescriptorSizeLimit)));
  if (!d) return std::unexpected(Error(d.error().display()));
  if (auto ok = d->check(); !ok) return std::unexpected(Error(ok.error().display()));
  return std::move(*d);
}

class ClusterDiscovery final : public DiscoveryService {
 public:
  // `cache_size` 0 means unbounded.
  ClusterDiscovery(std::shared_ptr<DiscoveryTransport> transport, std::size_t cache_size,
                   std::chrono::steady_clock::duration lifetime, std::shared_ptr<actask::Clock> clock,
                   std::chrono::steady_clock::duration query_limit = kDefaultQueryLimit)
      : transport_(std::move(transport)),
        cache_size_(cache_size),
        lifetime_(lifetime),
        clock_(std::move(clock)),
        query_limit_(query_limit) {}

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
        if (clock_->now() - it->second.stored <= lifetime_) found = it->second.descriptor;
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
      outcome = co_await run_query(key);
      finish(key, outcome);
    } else if (waiting) {
      auto r = co_await waiting->recv();
      if (!r) co_return std::unexpected(Error("cluster discovery query was abandoned"));
      outcome = std::move(*r);
    }
    if (!outcome) co_return outcome;
    std::vector<std::string> parties;
    for (const auto& p : outcome->parties) parties.push_back(p.to_base58());
    if (auto s = transport_->schedule_node_discovery(std::move(parties)); !s) co_return std::unexpected(s.error());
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
      if (clock_->now() - entry.stored <= lifetime_ && entry.descriptor.parties == wanted) return entry.descriptor;
    return std::nullopt;
  }

 private:
  using Outcome = std::expected<ClusterDescriptor, Error>;
  struct Entry {
    ClusterDescriptor descriptor;
    actask::Clock::time_point stored;
    std::list<std::string>::iterator position;
  };

  boost::asio::awaitable<Outcome> run_query(std::string key) {
    auto answer = co_await util::within(transport_->query(key), query_limit_);
    if (!answer)
      co_return std::unexpected(
          Error(fmt::format("cluster discovery query timed out after {} ms",
                            std::chrono::duration_cast<std::chrono::milliseconds>(query_limit_).count())));
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    co_return decode_descriptor(**answer);
  }

  // Stores a good outcome, ends the flight and hands the outcome to every waiter.
  void finish(const std::string& key, const Outcome& outcome) {
    std::vector<::runtime::oneshot::Sender<Outcome>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (outcome) store(key, *outcome);
      if (auto it = flights_.find(key); it != flights_.end()) {
        waiters = std::move(it->second);
        flights_.erase(it);
      }
    }
    for (auto& w : waiters) (void)w.send(outcome);
  }

  void store(const std::string& key, const ClusterDescriptor& d) {
    if (auto it = entries_.find(key); it != entries_.end()) {
      it->second.descriptor = d;
      it->second.stored = clock_->now();
      order_.splice(order_.begin(), order_, it->second.position);
      return;
    }
    if (cache_size_ > 0 && entries_.size() >= cache_size_) {
      entries_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    entries_.emplace(key, Entry{d, clock_->now(), order_.begin()});
  }

  std::shared_ptr<DiscoveryTransport> transport_;
  std::size_t cache_size_;
  std::chrono::steady_clock::duration lifetime_;
  std::shared_ptr<actask::Clock> clock_;
  std::chrono::steady_clock::duration query_limit_;

  mutable std::mutex mutex_;
  std::list<std::string> order_;  // most recently used first
  std::unordered_map<std::string, Entry> entries_;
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
  std::expected<std::shared_ptr<ClusterDiscovery>, ClusterDiscoveryBuilderError> build() && {
    if (!transport_)
      return std::unexpected(ClusterDiscoveryBuilderError{ClusterDiscoveryBuilderError::Kind::SenderNotSet});
    return std::make_shared<ClusterDiscovery>(std::move(transport_), cache_size_.value_or(kDefaultCacheSize), lifetime_,
                                              clock_ ? clock_ : actask::system_clock());
  }

 private:
  std::shared_ptr<DiscoveryTransport> transport_;
  std::optional<std::size_t> cache_size_;
  std::chrono::steady_clock::duration lifetime_ = kDefaultLifetime;
  std::shared_ptr<actask::Clock> clock_;
};

}  // namespace cvm_runtime::services::cluster_discovery
