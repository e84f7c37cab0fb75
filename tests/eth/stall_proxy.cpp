/*
 * Accepts connections on one background thread and either joins each to the target port with two
 * pipe() coroutines, one for each direction, or keeps it open in silence. The accept loop and the
 * pipes share that thread and need no locks; the stall flag and counter are atomic because tests
 * use them from outside. Changing the flag affects later connections, not running ones.
 */
#include "stall_proxy.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace eth_testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::vector<char> buf(16 * 1024);
  for (;;) {
    auto [ec, n] = co_await from->async_read_some(asio::buffer(buf), nothrow);
    if (ec) break;
    auto [wec, written] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), nothrow);
    (void)written;
    if (wec) break;
  }
  // Passes the end of input on as a half-close, so the other direction can still finish.
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

StallProxy::StallProxy(std::uint16_t target_port)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), target_port_(target_port) {
  port_ = acceptor_.local_endpoint().port();
  // Owned by the coroutine; dropping a held socket would close it, and the client would see that
  // instead of silence.
  auto held = std::make_shared<std::vector<std::shared_ptr<tcp::socket>>>();
  asio::co_spawn(
      io_,
      [this, held]() -> asio::awaitable<void> {
        for (;;) {
          auto client = std::make_shared<tcp::socket>(io_);
          auto [ec] = co_await acceptor_.async_accept(*client, nothrow);
          if (ec) co_return;
          if (stalled_) {
            ++stalled_count_;
            held->push_back(std::move(client));  // accepted, never answered
            continue;
          }
          auto server = std::make_shared<tcp::socket>(io_);
          auto [cec] =
              co_await server->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), target_port_), nothrow);
          if (cec) continue;
          asio::co_spawn(io_, pipe(client, server), asio::detached);
          asio::co_spawn(io_, pipe(server, client), asio::detached);
        }
      },
      asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

StallProxy::~StallProxy() {
  // stop() ends run() even with connections open; otherwise join() would hang.
  asio::post(io_, [this] { io_.stop(); });
  thread_.join();
}

}  // namespace eth_testing
