// The running actions of one action type, found by their action identifier.
//
// `spawn_action` reserves the identifier under the write lock (so two spawns under one identifier
// can never both succeed), spawns the action's task with no lock held, then fills the reserved
// entry and starts a watcher beside the task. The watcher waits until the task begins to stop (or
// its run ends) and then removes the entry, but only its own: each entry carries the generation
// of the spawn that made it, so a watcher of an earlier life never removes a later action that
// reuses the identifier. `get_action` sees only filled entries.
//
// Besides the task handle, each entry keeps the parties that may address the action (the cluster
// of its operation, and the dealer); routes ask `standing` before they hand a node's message on.
//
// All operations may be called from any thread; locks are held only for one map operation and a
// copy, never across a wait, a spawn or a log event.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>

#include "actask/error.hpp"
#include "actask/rt.hpp"
#include "actask/util.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/manager/standing.hpp"
#include "cvm_runtime/registry/admitted_parties.hpp"
#include "cvm_runtime/uuid.hpp"
#include "runtime/log.hpp"
#include "runtime/spawn.hpp"

namespace cvm_runtime::registry {

// Mailbox capacity of every action task.
inline constexpr std::size_t kActionMailboxCapacity = 4096;

template <class A>
class Registry {
 public:
  using Parties = AdmittedParties;

  explicit Registry(::runtime::Runtime& runtime) : runtime_(&runtime), shared_(std::make_shared<Shared>()) {}

  // Starts the action built by `make(sender)` under `action_id`; the parties in `parties` are the
  // only ones whose messages reach it. Fails with "duplicate action id" when the identifier is
  // taken (registered or being spawned); `make` is then dropped uncalled.
  template <class Make>
  std::expected<void, actask::GeneralError> spawn_action(Uuid action_id, Parties parties, Make&& make) {
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(shared_->mutex);
      if (shared_->closed) return std::unexpected(actask::GeneralError("the registry is closed"));
      auto [it, inserted] = shared_->entries.try_emplace(action_id);
      if (inserted) {
        generation = ++shared_->generations;
        it->second.generation = generation;
      }
      if (!inserted) {
        lock.unlock();
        log()->error("Attempted to spawn action with id {} but it already exists", uuid_text(action_id));
        return std::unexpected(actask::GeneralError("duplicate action id"));
      }
    }
    // The entry holds the mailbox and the parties before the task starts: an action's start hook
    // may send a request whose answer comes back before `spawn` would have returned.
    auto channels = actask::task::TaskChannels<A>::make(kActionMailboxCapacity);
    A state = std::forward<Make>(make)(channels.sender);
    actask::task::StatusWatch status = channels.sender.status;
    // The handle goes into the entry; a copy of it is taken only to stop an action that `stop_all`
    // missed (a handle copy costs a slot of its own).
    std::optional<actask::TaskSender<A>> to_stop;
    bool closed = false;
    {
      std::unique_lock lock(shared_->mutex);
      closed = shared_->closed;
      auto it = shared_->entries.find(action_id);
      if (it != shared_->entries.end() && it->second.generation == generation) {
        if (closed) to_stop.emplace(channels.sender);
        it->second.sender.emplace(std::move(channels.sender));
        it->second.parties = std::move(parties);
      } else if (closed) {
        to_stop.emplace(std::move(channels.sender));
      }
    }
    actask::rt::spawn_task_future(*runtime_, std::move(state), std::move(channels.receivers));
    ::runtime::spawn_detached_on(*runtime_, remove_finished_action(std::move(status), shared_, action_id, generation));
    if (to_stop) (void)to_stop->stop();  // `stop_all` ran while this action was being spawned
    if (log()->should_log(spdlog::level::info)) log()->info("Inserted task {} in the registry", task_name(action_id));
    return {};
  }

  // The mailbox of the action under `action_id`, or "task <Type><<id>> not found".
  std::expected<actask::task_sender::MailboxSender<A>, actask::GeneralError> get_action(const Uuid& action_id) const {
    {
      std::shared_lock lock(shared_->mutex);
      auto it = shared_->entries.find(action_id);
      if (it != shared_->entries.end() && it->second.sender) return it->second.sender->mailbox;
    }
    return std::unexpected(actask::GeneralError("task " + task_name(action_id) + " not found"));
  }

  // Puts `message` into the mailbox of the action under `action_id` as a copy of its handle taken
  // for it would (`MailboxSender::send_as_copy`): never waits and is never refused as full. Fails
  // with "task <Type><<id>> not found" or "send failed because receiver is gone".
  template <class M>
  std::expected<void, actask::GeneralError> send_to_action(const Uuid& action_id, M message) const {
    {
      std::shared_lock lock(shared_->mutex);
      auto it = shared_->entries.find(action_id);
      if (it != shared_->entries.end() && it->second.sender) {
        auto sent = it->second.sender->mailbox.send_as_copy(std::move(message));
        if (!sent) return std::unexpected(actask::GeneralError(sent.error().display()));
        return {};
      }
    }
    return std::unexpected(actask::GeneralError("task " + task_name(action_id) + " not found"));
  }

  // Whether `party` may address the action under `action_id` (false when there is none).
  bool admits(const Uuid& action_id, const basic_types::PartyId& party) const {
    return standing(action_id, party) == manager::Standing::Party;
  }

  // Where `party` stands towards the action under `action_id`, from one lookup (the router's
  // check of every node message: no text is built for an identifier that is not here).
  manager::Standing standing(const Uuid& action_id, const basic_types::PartyId& party) const {
    std::shared_lock lock(shared_->mutex);
    auto it = shared_->entries.find(action_id);
    if (it == shared_->entries.end() || !it->second.sender) return manager::Standing::UnknownAction;
    return it->second.parties.contains(party) ? manager::Standing::Party : manager::Standing::NotAParty;
  }

  // Asks every running action to stop (each then leaves the registry as usual) and closes the
  // registry: an action being spawned meanwhile is stopped as soon as it is, and a later spawn fails
  // with "the registry is closed".
  void stop_all() const {
    std::vector<actask::TaskSender<A>> running;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->closed = true;
      for (const auto& [id, entry] : shared_->entries)
        if (entry.sender) running.push_back(*entry.sender);
    }
    for (auto& task : running) (void)task.stop();
  }

  bool contains(const Uuid& action_id) const {
    std::shared_lock lock(shared_->mutex);
    auto it = shared_->entries.find(action_id);
    return it != shared_->entries.end() && it->second.sender;
  }
  std::size_t size() const {
    std::shared_lock lock(shared_->mutex);
    return shared_->entries.size();
  }

  static std::string task_name(const Uuid& id) {
    return std::string(actask::util::short_type_name<A>()) + "<" + uuid_text(id) + ">";
  }

 private:
  struct Entry {
    std::uint64_t generation = 0;
    std::optional<actask::TaskSender<A>> sender;  // empty while the task is being spawned
    Parties parties;
  };
  struct Shared {
    mutable std::shared_mutex mutex;
    std::unordered_map<Uuid, Entry, boost::hash<Uuid>> entries;
    std::uint64_t generations = 0;
    bool closed = false;  // by `stop_all`
  };

  static const std::shared_ptr<spdlog::logger>& log() {
    static const auto& logger =
        ::runtime::log::lasting("cvm_runtime::registry");  // loggers live as long as the process
    return logger;
  }

  // The task's name is made only for the line that says so.
  static boost::asio::awaitable<void> remove_finished_action(actask::task::StatusWatch status,
                                                             std::shared_ptr<Shared> shared, Uuid id,
                                                             std::uint64_t generation) {
    co_await status.wait_for_stopping();
    if (log()->should_log(spdlog::level::info))
      log()->info("Task {} finished, removing it from registry", task_name(id));
    std::optional<actask::TaskSender<A>> removed;  // released after the lock
    std::unique_lock lock(shared->mutex);
    auto it = shared->entries.find(id);
    if (it != shared->entries.end() && it->second.generation == generation) {
      removed = std::move(it->second.sender);
      shared->entries.erase(it);
    }
    lock.unlock();
  }

  ::runtime::Runtime* runtime_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace cvm_runtime::registry
