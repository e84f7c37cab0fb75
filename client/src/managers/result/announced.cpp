/*
 * Keeps a mutex-guarded table from computation identifier to the party lists held for it. Holding
 * adds an entry and returns a ticket, and resetting that ticket takes the entry out again. The
 * admission test asks whether some entry held for the identifier names the party.
 */
#include "client/managers/result/announced.hpp"

#include <algorithm>

namespace corvane_client::managers::result {

void AnnouncedComputations::Ticket::reset() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto it = shared_->held.find(id_); it != shared_->held.end()) {
      // The serial singles out this ticket's entry, so another hold on the same identifier stays;
      // the identifier leaves the table with its last entry.
      std::erase_if(it->second, [&](const Placeholder& p) { return p.serial == serial_; });
      if (it->second.empty()) shared_->held.erase(it);
    }
  }
  shared_.reset();
}

AnnouncedComputations::Ticket AnnouncedComputations::hold(const cvm_runtime::Uuid& id, Parties parties) const {
  std::lock_guard lock(shared_->mutex);
  const std::uint64_t serial = ++shared_->serials;
  shared_->held[id].push_back(Placeholder{serial, std::move(parties)});
  return Ticket(shared_, id, serial);
}

bool AnnouncedComputations::admits(const cvm_runtime::Uuid& id, const basic_types::PartyId& party) const {
  std::lock_guard lock(shared_->mutex);
  const auto it = shared_->held.find(id);
  if (it == shared_->held.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Placeholder& p) { return std::ranges::find(p.parties, party) != p.parties.end(); });
}

std::size_t AnnouncedComputations::size() const {
  std::lock_guard lock(shared_->mutex);
  std::size_t n = 0;
  for (const auto& [id, placeholders] : shared_->held) n += placeholders.size();
  return n;
}

}  // namespace corvane_client::managers::result
