// The Kademlia routing table: 256 k-buckets by the distance of a peer's key to the local key, each
// holding at most `k` peers from least to most recently seen, each peer with at most
// `max_addresses` addresses (the newest kept).
//
// A full bucket takes a new peer only in place of its least recently seen peer that is not
// connected; otherwise the new peer is refused and the bucket keeps its known peers.
// Plain data: belongs to its owner's executor.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <vector>

#include "p2p/kad/key.hpp"
#include "p2p/multiaddr.hpp"

namespace p2p::kad {

struct Entry {
  PeerId peer;
  Key key;
  std::vector<Multiaddr> addresses;
  bool connected = false;
};

enum class RoutingUpdate { Added, Updated, Refused, Ignored };

class RoutingTable {
 public:
  explicit RoutingTable(const PeerId& local, std::size_t k = 20, std::size_t max_addresses = 8);

  // Adds `peer` with `address` (or marks it seen); the local peer is ignored.
  RoutingUpdate add_address(const PeerId& peer, const Multiaddr& address);
  void remove_peer(const PeerId& peer);
  void set_connected(const PeerId& peer, bool connected);

  const Entry* find(const PeerId& peer) const;
  // Up to `count` peers, nearest to `target` first.
  std::vector<Entry> closest(const Key& target, std::size_t count) const;
  std::size_t size() const;
  const Key& local_key() const { return local_; }

 private:
  std::deque<Entry>* bucket_of(const Key& key);
  const std::deque<Entry>* bucket_of(const Key& key) const;

  Key local_;
  std::size_t k_, max_addresses_;
  std::array<std::deque<Entry>, 256> buckets_;
};

}  // namespace p2p::kad
