/*
 * Holds records and provider entries in memory, bounded by lifetimes and by the limits in config_.
 * Callers pass in the current time, and the calls that take it first run a sweep for expired
 * items. Beside each of the two maps runs a count per peer, which must change together with the
 * items or the quotas drift.
 */
#include "p2p/kad/store.hpp"

#include <algorithm>

namespace p2p::kad {
namespace {

// Drops a peer's count when it reaches zero, so the map does not grow with peers that hold nothing
// any more.
void decrement(std::map<PeerId, std::size_t>& counts, const PeerId& p) {
  auto it = counts.find(p);
  if (it == counts.end()) return;
  if (--it->second == 0) counts.erase(it);
}

}  // namespace

void MemoryStore::expire(Clock::time_point now) {
  // Sweeps walk both maps in full, so they run at most once a second: after one at 10.0 s, a call
  // at 10.4 s returns here and one at 11.0 s sweeps again.
  if (now < next_expiry_) return;
  next_expiry_ = now + std::chrono::seconds(1);
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second.expires <= now) {
      decrement(records_by_peer_, it->second.publisher);
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = providers_.begin(); it != providers_.end();) {
    std::erase_if(it->second, [&](const ProviderEntry& p) {
      if (p.expires > now) return false;
      decrement(providers_by_peer_, p.provider);
      return true;
    });
    // A key whose last provider expired is removed too, since providers_.size() is what the key
    // limit is checked against.
    it = it->second.empty() ? providers_.erase(it) : std::next(it);
  }
}

Result<void> MemoryStore::put(Record record, const PeerId& publisher, Clock::time_point now) {
  expire(now);
  if (record.value.size() > config_.max_value_size)
    return fail(ErrorKind::InvalidData, "record value of " + std::to_string(record.value.size()) + " bytes exceeds " +
                                            std::to_string(config_.max_value_size));
  auto it = records_.find(record.key);
  if (it != records_.end()) {
    // The old record is uncounted for its own publisher, who may differ from the new one. Doing
    // this before the quota check lets a peer at its limit renew a record: 5 of 5 drops to 4,
    // passes, and returns to 5.
    decrement(records_by_peer_, it->second.publisher);
    records_.erase(it);
  } else if (records_.size() >= config_.max_records) {
    return fail(ErrorKind::Denied, "record store is full");
  }
  // The local peer is exempt from the quota per peer, though not from the limit on the whole
  // store.
  if (publisher != local_ && records_by_peer_[publisher] >= config_.max_records_per_peer)
    return fail(ErrorKind::Denied, "peer " + publisher.to_base58() + " holds its most records");
  ++records_by_peer_[publisher];
  // The key is copied first because the arguments of emplace are evaluated in no fixed order, and
  // moving the record could empty its key before it is used.
  Bytes key = record.key;
  records_.emplace(std::move(key), Stored{std::move(record), publisher, now + config_.record_ttl});
  return {};
}

std::optional<Record> MemoryStore::get(const Bytes& key, Clock::time_point now) {
  expire(now);
  auto it = records_.find(key);
  // The expiry is tested again because the sweep may have been skipped within the last second.
  if (it == records_.end() || it->second.expires <= now) return std::nullopt;
  return it->second.record;
}

void MemoryStore::remove(const Bytes& key) {
  auto it = records_.find(key);
  if (it == records_.end()) return;
  decrement(records_by_peer_, it->second.publisher);
  records_.erase(it);
}

Result<void> MemoryStore::add_provider(const Bytes& key, ProviderEntry provider, const PeerId& sender,
                                       Clock::time_point now) {
  expire(now);
  // Replaces whatever expiry the caller's entry carried.
  provider.expires = now + config_.provider_ttl;
  auto it = providers_.find(key);
  if (it != providers_.end()) {
    auto& list = it->second;
    auto p =
        std::find_if(list.begin(), list.end(), [&](const ProviderEntry& e) { return e.provider == provider.provider; });
    if (p != list.end()) {
      // An announcement without addresses renews the expiry but keeps the addresses known before.
      // This path returns ahead of the limits, so a provider already listed can renew even when
      // the key is full.
      if (!provider.addresses.empty()) p->addresses = std::move(provider.addresses);
      p->expires = provider.expires;
      return {};
    }
    if (list.size() >= config_.max_providers_per_key) return fail(ErrorKind::Denied, "key has its most providers");
  } else if (providers_.size() >= config_.max_provider_keys) {
    return fail(ErrorKind::Denied, "provider store is full");
  }
  if (sender != local_ && providers_by_peer_[sender] >= config_.max_provider_keys_per_peer)
    return fail(ErrorKind::Denied, "peer " + sender.to_base58() + " provides its most keys");
  ++providers_by_peer_[provider.provider];
  // The key's list is created only here, after the checks, so a refused call leaves no empty list
  // behind.
  providers_[key].push_back(std::move(provider));
  return {};
}

std::vector<ProviderEntry> MemoryStore::providers(const Bytes& key, Clock::time_point now) {
  expire(now);
  auto it = providers_.find(key);
  if (it == providers_.end()) return {};
  return it->second;
}

}  // namespace p2p::kad
