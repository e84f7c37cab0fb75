#include "idle_connection.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace http::detail {

namespace asio = boost::asio;

namespace {

asio::execution_context& context_of(const asio::any_io_executor& ex) {
  return asio::query(ex, asio::execution::context);
}

// A service of each execution context on which connections were parked: it knows the idle slots
// that ever held one of its connections, and closes those connections when the context shuts down
// (before its reactor goes, so the sockets are released while they still can be).
class ParkedConnections : public asio::execution_context::service {
 public:
  using key_type = ParkedConnections;
  static inline asio::execution_context::id id;

  explicit ParkedConnections(asio::execution_context& context) : asio::execution_context::service(context) {}

  void watch(const std::shared_ptr<IdleConnection>& slot) {
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [](const std::weak_ptr<IdleConnection>& s) { return s.expired(); });
    const bool known = std::any_of(slots_.begin(), slots_.end(),
                                   [&](const std::weak_ptr<IdleConnection>& s) { return s.lock() == slot; });
    if (!known) slots_.push_back(slot);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<IdleConnection>> slots;
    {
      std::lock_guard lock(mutex_);
      slots.swap(slots_);
    }
    for (const auto& s : slots) {
      if (auto slot = s.lock()) slot->drop_of(context());
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<IdleConnection>> slots_;
};

}  // namespace

std::unique_ptr<Connection> IdleConnection::take(const asio::any_io_executor& ex, Clock::duration max_idle) {
  std::unique_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_ || waiting_->executor() != ex) return nullptr;
    connection = std::move(waiting_);
  }
  if (Clock::now() - connection->idle_since > max_idle || !connection->open_and_quiet()) return nullptr;
  return connection;
}

void IdleConnection::park(std::unique_ptr<Connection> connection) {
  asio::use_service<ParkedConnections>(context_of(connection->executor())).watch(shared_from_this());
  connection->idle_since = Clock::now();
  std::unique_ptr<Connection> replaced;
  std::lock_guard lock(mutex_);
  replaced = std::move(waiting_);
  waiting_ = std::move(connection);
}

void IdleConnection::drop_of(asio::execution_context& context) {
  std::unique_ptr<Connection> dropped;
  std::lock_guard lock(mutex_);
  if (waiting_ && &context_of(waiting_->executor()) == &context) dropped = std::move(waiting_);
}

}  // namespace http::detail
