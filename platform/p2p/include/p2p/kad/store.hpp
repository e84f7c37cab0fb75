// The in-memory record and provider store of a Kademlia node.
//
// Bounded in every direction: at most `max_records` value records of at most `max_value_size`
// bytes, at most `max_provider_keys` keys with providers and `max_providers_per_key` providers per
// key, and per remote peer at most `max_records_per_peer` records and `max_provider_keys_per_peer`
// provider entries, so that no one peer fills the store for the others. Records and provider
// entries expire after their time to live. Plain data: belongs to its owner's executor.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "p2p/bytes_less.hpp"
#include "p2p/kad/message.hpp"

namespace p2p::kad {

using Clock = std::chrono::steady_clock;

struct StoreConfig {
  std::size_t max_records = 1024;
  std::size_t max_value_size = 65 * 1024;
  std::size_t max_provider_keys = 1024;
  std::size_t max_providers_per_key = 20;
  std::size_t max_records_per_peer = 256;
  std::size_t max_provider_keys_per_peer = 256;
  std::chrono::seconds record_ttl{48 * 3600};
  std::chrono::seconds provider_ttl{48 * 3600};
};

struct ProviderEntry {
  PeerId provider;
  std::vector<Multiaddr> addresses;
  Clock::time_point expires;
};

class MemoryStore {
 public:
  MemoryStore(const PeerId& local, StoreConfig config = {}) : local_(local), config_(config) {}

  // Stores `record` published by `publisher` (the local peer for our own puts).
  Result<void> put(Record record, const PeerId& publisher, Clock::time_point now = Clock::now());
  std::optional<Record> get(const Bytes& key, Clock::time_point now = Clock::now());
  void remove(const Bytes& key);

  // Adds or refreshes `provider` for `key`, on behalf of `sender`.
  Result<void> add_provider(const Bytes& key, ProviderEntry provider, const PeerId& sender,
                            Clock::time_point now = Clock::now());
  std::vector<ProviderEntry> providers(const Bytes& key, Clock::time_point now = Clock::now());

  std::size_t record_count() const { return records_.size(); }
  std::size_t provider_key_count() const { return providers_.size(); }
  const StoreConfig& config() const { return config_; }

 private:
  struct Stored {
    Record record;
    PeerId publisher;
    Clock::time_point expires;
  };
  void expire(Clock::time_point now);

  PeerId local_;
  StoreConfig config_;
  std::map<Bytes, Stored, BytesLess> records_;
  std::map<Bytes, std::vector<ProviderEntry>, BytesLess> providers_;
  std::map<PeerId, std::size_t> records_by_peer_, providers_by_peer_;
  Clock::time_point next_expiry_{};
};

}  // namespace p2p::kad
