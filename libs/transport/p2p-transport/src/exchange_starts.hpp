// Outbound exchanges asked for in one turn of the swarm's strand leave together when the turn ends:
// one hand-off to each worker their connections run on, and that worker starts its own exchanges on
// their strands. Started one by one, each exchange would be a hand-off of its own, and would wake its
// worker again whenever the worker had gone back to waiting in between: a fan-out to many parties
// would pay that once per party on the swarm's worker.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "p2p/byte_stream.hpp"

namespace p2p_transport::behaviour {

class ExchangeStarts {
 public:
  // `home` is where the exchanges are asked for (the swarm's strand); the batch leaves from there.
  explicit ExchangeStarts(boost::asio::any_io_executor home)
      : home_(std::move(home)), pending_(std::make_shared<Pending>()) {}

  // Starts `exchange` on `where` once the current turn of `home` ends. Thread-safe.
  void start(boost::asio::any_io_executor where, p2p::Task<void> exchange) {
    bool first = false;
    {
      std::lock_guard lock(pending_->mutex);
      first = pending_->items.empty();
      pending_->items.emplace_back(std::move(where), std::move(exchange));
    }
    if (!first) return;
    boost::asio::post(home_, [pending = pending_] {
      std::vector<Item> items;
      {
        std::lock_guard lock(pending->mutex);
        items.swap(pending->items);
      }
      leave(std::move(items));
    });
  }

 private:
  using Item = std::pair<boost::asio::any_io_executor, p2p::Task<void>>;
  struct Pending {
    std::mutex mutex;
    std::vector<Item> items;
  };

  // The worker an exchange's strand runs on.
  static boost::asio::any_io_executor worker_of(const boost::asio::any_io_executor& where) {
    if (const auto* s = where.target<boost::asio::strand<boost::asio::any_io_executor>>())
      return s->get_inner_executor();
    return where;
  }

  static void spawn_all(std::vector<Item> items) {
    for (auto& [where, exchange] : items) boost::asio::co_spawn(where, std::move(exchange), boost::asio::detached);
  }

  static void leave(std::vector<Item> items) {
    if (items.size() == 1) return spawn_all(std::move(items));
    std::vector<std::pair<boost::asio::any_io_executor, std::vector<Item>>> by_worker;
    for (auto& item : items) {
      auto worker = worker_of(item.first);
      auto it = std::find_if(by_worker.begin(), by_worker.end(), [&](const auto& g) { return g.first == worker; });
      if (it == by_worker.end()) {
        by_worker.emplace_back(std::move(worker), std::vector<Item>{});
        it = std::prev(by_worker.end());
      }
      it->second.push_back(std::move(item));
    }
    for (auto& [worker, group] : by_worker) {
      if (group.size() == 1) {
        spawn_all(std::move(group));
        continue;
      }
      boost::asio::post(worker, [group = std::move(group)]() mutable { spawn_all(std::move(group)); });
    }
  }

  boost::asio::any_io_executor home_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace p2p_transport::behaviour
