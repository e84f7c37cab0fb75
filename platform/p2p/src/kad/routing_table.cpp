/*
 * Keeps known peers in buckets picked by the distance between their key and the local one. Within
 * a bucket the order is by last add_address call, oldest at the front, and eviction relies on that
 * order. The connected flag set through set_connected shields an entry from eviction, so it has to
 * be kept current.
 */
#include "p2p/kad/routing_table.hpp"

#include <algorithm>

namespace p2p::kad {

RoutingTable::RoutingTable(const PeerId& local, std::size_t k, std::size_t max_addresses)
    : local_(Key::from_peer(local)), k_(k), max_addresses_(max_addresses) {}

// Gives nullptr when the distance has no bucket index; callers treat that as a peer the table
// cannot hold.
std::deque<Entry>* RoutingTable::bucket_of(const Key& key) {
  const auto i = local_.distance(key).bucket_index();
  return i ? &buckets_[*i] : nullptr;
}

const std::deque<Entry>* RoutingTable::bucket_of(const Key& key) const {
  const auto i = local_.distance(key).bucket_index();
  return i ? &buckets_[*i] : nullptr;
}

RoutingUpdate RoutingTable::add_address(const PeerId& peer, const Multiaddr& address) {
  const Key key = Key::from_peer(peer);
  auto* bucket = bucket_of(key);
  if (!bucket) return RoutingUpdate::Ignored;
  auto it = std::find_if(bucket->begin(), bucket->end(), [&](const Entry& e) { return e.peer == peer; });
  if (it != bucket->end()) {
    // Taking the entry out and appending it again marks it as the most recently updated, with its
    // connected flag and addresses kept.
    Entry e = std::move(*it);
    bucket->erase(it);
    if (!address.empty() && std::find(e.addresses.begin(), e.addresses.end(), address) == e.addresses.end()) {
      // The address learned first makes room: with a limit of 3, [a, b, c] plus d becomes [b, c,
      // d]. An address already listed keeps its place.
      if (e.addresses.size() >= max_addresses_) e.addresses.erase(e.addresses.begin());
      e.addresses.push_back(address);
    }
    bucket->push_back(std::move(e));
    return RoutingUpdate::Updated;
  }
  if (bucket->size() >= k_) {
    // The search runs from the front, so the disconnected entry updated longest ago goes. With k_
    // = 2 and [A connected, B not], adding C leaves [A, C]; were B connected too, C would be
    // refused.
    auto stale = std::find_if(bucket->begin(), bucket->end(), [](const Entry& e) { return !e.connected; });
    if (stale == bucket->end()) return RoutingUpdate::Refused;
    bucket->erase(stale);
  }
  // A new entry starts disconnected, so set_connected has an effect only once the peer has been
  // added.
  Entry e{peer, key, {}, false};
  if (!address.empty()) e.addresses.push_back(address);
  bucket->push_back(std::move(e));
  return RoutingUpdate::Added;
}

void RoutingTable::remove_peer(const PeerId& peer) {
  if (auto* bucket = bucket_of(Key::from_peer(peer)))
    std::erase_if(*bucket, [&](const Entry& e) { return e.peer == peer; });
}

void RoutingTable::set_connected(const PeerId& peer, bool connected) {
  if (auto* bucket = bucket_of(Key::from_peer(peer)))
    for (auto& e : *bucket)
      if (e.peer == peer) e.connected = connected;
}

// The pointer leads into the bucket itself and must not be kept across a call that adds or removes
// peers.
const Entry* RoutingTable::find(const PeerId& peer) const {
  const auto* bucket = bucket_of(Key::from_peer(peer));
  if (!bucket) return nullptr;
  for (const auto& e : *bucket)
    if (e.peer == peer) return &e;
  return nullptr;
}

// Measures every entry against the target, then sorts only the n nearest to the front. A count
// above the table size returns all entries, nearest first. The result holds copies, so later table
// changes do not touch it.
std::vector<Entry> RoutingTable::closest(const Key& target, std::size_t count) const {
  std::vector<std::pair<Distance, const Entry*>> all;
  for (const auto& b : buckets_)
    for (const auto& e : b) all.emplace_back(e.key.distance(target), &e);
  const std::size_t n = std::min(count, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(*all[i].second);
  return out;
}

std::size_t RoutingTable::size() const {
  std::size_t n = 0;
  for (const auto& b : buckets_) n += b.size();
  return n;
}

}  // namespace p2p::kad
