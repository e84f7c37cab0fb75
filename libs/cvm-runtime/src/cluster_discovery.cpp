#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"

#include <algorithm>
#include <iterator>
#include <random>
#include <unordered_set>

#include <fmt/format.h>

#include "cvm_runtime/services/cluster_discovery/provider_answers.hpp"
#include "cvm_runtime/util/within.hpp"
#include "runtime/log.hpp"
#include "runtime/spawn.hpp"
#include "serde/serde.hpp"

namespace cvm_runtime::services::cluster_discovery {

boost::asio::awaitable<std::expected<DiscoveryResult, Error>> DiscoveryService::discovery_result(Uuid cluster) {
  auto d = co_await cluster_descriptor(cluster);
  if (!d) co_return std::unexpected(std::move(d.error()));
  DiscoveryResult r{{d->parties.begin(), d->parties.end()}, d->leader, d->polynomial_degree, d->prime};
  co_return r;
}

std::expected<ClusterDescriptor, Error> decode_descriptor(std::span<const std::uint8_t> bytes, const Uuid& cluster) {
  auto d = serde::compact::decode<ClusterDescriptor>(bytes.first(std::min(bytes.size(), kDescriptorSizeLimit)));
  if (!d) return std::unexpected(Error(d.error().display()));
  if (d->id != cluster)
    return std::unexpected(Error(cluster_descriptor::ClusterCheckError{"it describes cluster " + uuid_text(d->id) +
                                                                       ", not " + uuid_text(cluster)}
                                     .display()));
  if (auto ok = d->check(); !ok) return std::unexpected(Error(ok.error().display()));
  return std::move(*d);
}

boost::asio::awaitable<std::expected<ClusterDescriptor, Error>> ClusterDiscovery::cluster_descriptor(Uuid cluster) {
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
    co_return std::unexpected(
        Error(fmt::format("cluster discovery could not ask the transport to look for the cluster's nodes within {} ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(query_limit_).count())));
  if (!*asked) co_return std::unexpected(std::move(asked->error()));
  co_return outcome;
}

std::size_t ClusterDiscovery::cached() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<ClusterDescriptor> ClusterDiscovery::cached_with_parties(
    const std::vector<basic_types::PartyId>& parties) const {
  const std::unordered_set<basic_types::PartyId> wanted(parties.begin(), parties.end());
  if (wanted.size() != parties.size()) return std::nullopt;
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_)
    if (clock_->now() - entry.held.stored <= lifetime_ && entry.held.descriptor.parties == wanted)
      return entry.held.descriptor;
  return std::nullopt;
}

boost::asio::awaitable<ClusterDiscovery::Outcome> ClusterDiscovery::run_query(std::string key, Uuid cluster) {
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

boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, Error>> ClusterDiscovery::fetch(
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
  for (const auto& p : others) asking.push_back(::runtime::spawn(ask(transport_, key, p), ::runtime::Span::current()));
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

void ClusterDiscovery::finish(const std::string& key, Outcome& outcome) {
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

const ClusterDiscovery::Held* ClusterDiscovery::fresh_held(const std::string& key) const {
  const Held* held = nullptr;
  if (auto it = entries_.find(key); it != entries_.end()) held = &it->second.held;
  if (auto it = evicted_.find(key); !held && it != evicted_.end()) held = &it->second;
  if (held && clock_->now() - held->stored <= lifetime_) return held;
  return nullptr;
}

std::expected<void, Error> ClusterDiscovery::store(const std::string& key, const ClusterDescriptor& d) {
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

void ClusterDiscovery::remember_evicted(const std::string& key, Held held) {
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

}  // namespace cvm_runtime::services::cluster_discovery
