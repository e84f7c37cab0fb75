// Outbound exchanges are handed to the worker their connection's strand runs on in groups: the first
// exchange for a worker leaves at once, in a group of its own, and the exchanges asked for that
// worker while the group still waits to run there join it. Each worker is then handed a fan-out once
// (the worker wakes once), and its hand-off leaves with the fan-out's first exchange for it: the
// wake-up of the worker overlaps the asking for the rest. Started one by one, each exchange would be
// a hand-off of its own, and would wake its worker again whenever the worker had gone back to
// waiting in between.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "p2p/byte_stream.hpp"

namespace p2p_transport::behaviour {

class ExchangeStarts {
 public:
  ExchangeStarts() : open_(std::make_shared<Open>()) {}

  // Starts `exchange` on `where`, after the exchanges started on `where` before it. Thread-safe.
  void start(boost::asio::any_io_executor where, p2p::Task<void> exchange) {
    auto worker = worker_of(where);
    std::shared_ptr<Group> group;
    {
      std::lock_guard lock(open_->mutex);
      auto it =
          std::find_if(open_->groups.begin(), open_->groups.end(), [&](const auto& g) { return g->worker == worker; });
      if (it != open_->groups.end()) {
        (*it)->items.emplace_back(std::move(where), std::move(exchange));
        return;
      }
      group = std::make_shared<Group>(worker);
      group->items.emplace_back(std::move(where), std::move(exchange));
      open_->groups.push_back(group);
    }
    boost::asio::post(std::move(worker), [open = open_, group = std::move(group)] {
      std::vector<Item> items;
      {
        std::lock_guard lock(open->mutex);
        std::erase(open->groups, group);
        items.swap(group->items);
      }
      for (auto& [at, exchange] : items) boost::asio::co_spawn(at, std::move(exchange), boost::asio::detached);
    });
  }

 private:
  using Item = std::pair<boost::asio::any_io_executor, p2p::Task<void>>;
  // The exchanges handed to one worker that have not yet run there.
  struct Group {
    explicit Group(boost::asio::any_io_executor w) : worker(std::move(w)) {}
    boost::asio::any_io_executor worker;
    std::vector<Item> items;
  };
  struct Open {
    std::mutex mutex;
    std::vector<std::shared_ptr<Group>> groups;
  };

  // The worker an exchange's strand runs on.
  static boost::asio::any_io_executor worker_of(const boost::asio::any_io_executor& where) {
    if (const auto* s = where.target<boost::asio::strand<boost::asio::any_io_executor>>())
      return s->get_inner_executor();
    return where;
  }

  std::shared_ptr<Open> open_;
};

}  // namespace p2p_transport::behaviour
