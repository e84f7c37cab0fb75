// The kept-alive connection of a Client between two of its requests. Private to the client.
//
// At most one connection waits here, with the executor it was opened on; only a request running on
// that same executor takes it (the socket belongs to that executor's context, and to its strand when
// it is one). A waiting connection is no pending work: it never keeps its context's run() going.
// When its context shuts down (an io_context being destroyed) the waiting connection is closed then,
// so a Client may outlive the contexts its requests ran on. take and park may be called from any
// thread.
#pragma once

#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include "connection.hpp"

namespace http::detail {

class IdleConnection : public std::enable_shared_from_this<IdleConnection> {
 public:
  // The waiting connection when it was opened on `ex`, has waited no longer than `max_idle` and is
  // still open and quiet; otherwise none (and a stale one of `ex` is closed).
  std::unique_ptr<Connection> take(const boost::asio::any_io_executor& ex, Clock::duration max_idle);
  // Keeps `connection` for the next request, in place of any that waits already.
  void park(std::unique_ptr<Connection> connection);
  // Closes the waiting connection if it belongs to `context` (which is shutting down).
  void drop_of(boost::asio::execution_context& context);

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> waiting_;
};

}  // namespace http::detail
