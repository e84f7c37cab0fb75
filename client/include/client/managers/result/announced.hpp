// The computations whose announcements the result manager has taken from its mailbox but not yet
// put into effect (their signature checks run on other workers meanwhile). The router's check of
// a node's message sees them at once, so a share that comes while its computation's announcement
// is being verified goes on to the manager, behind the announcement, instead of being refused for
// want of a running action.
//
// The manager takes a placeholder (`hold`) as it takes the announcement, before its check is handed
// to another worker, and lets it go (the ticket's end) once the announcement has taken effect: the
// action runs by then, or the announcement was refused. A placeholder admits the parties the
// announcement names (its compute parties, its result parties and its dealer), as the action it
// may start would; anyone else is not admitted by it. There are never more placeholders than
// announcements waiting in the manager (a bounded number).
//
// Every operation may be called from any thread (one mutex, held for a table operation).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>

#include "basic_types/party.hpp"
#include "cvm_runtime/uuid.hpp"

namespace corvane_client::managers::result {

class AnnouncedComputations {
  struct Shared;

 public:
  // The parties a placeholder admits, in any order, repeats allowed (one allocation, searched in
  // place: an announcement names a handful).
  using Parties = std::vector<basic_types::PartyId>;

  // One placeholder, let go when the ticket ends (or is reset).
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept { *this = std::move(other); }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        reset();
        shared_ = std::move(other.shared_);
        id_ = other.id_;
        serial_ = other.serial_;
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { reset(); }
    void reset();

   private:
    friend class AnnouncedComputations;
    Ticket(std::shared_ptr<Shared> shared, const cvm_runtime::Uuid& id, std::uint64_t serial)
        : shared_(std::move(shared)), id_(id), serial_(serial) {}
    std::shared_ptr<Shared> shared_;
    cvm_runtime::Uuid id_{};
    std::uint64_t serial_ = 0;
  };

  AnnouncedComputations() : shared_(std::make_shared<Shared>()) {}

  // A placeholder for computation `id` admitting `parties`; several may stand for one identifier.
  Ticket hold(const cvm_runtime::Uuid& id, Parties parties) const;
  // Whether a placeholder of computation `id` admits `party`.
  bool admits(const cvm_runtime::Uuid& id, const basic_types::PartyId& party) const;
  // The placeholders standing.
  std::size_t size() const;

 private:
  struct Placeholder {
    std::uint64_t serial;
    Parties parties;
  };
  struct Shared {
    mutable std::mutex mutex;
    std::unordered_map<cvm_runtime::Uuid, std::vector<Placeholder>, boost::hash<cvm_runtime::Uuid>> held;
    std::uint64_t serials = 0;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane_client::managers::result
