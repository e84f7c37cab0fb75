// Kept-alive connections against loopback servers: many requests over one connection, servers that
// close after each answer, a kept connection that stalls, and a client outliving its context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/client.hpp"

namespace keep_alive_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Serves requests in order on each connection it accepts, answering the n-th request overall with
// its number; counts the connections.
struct CountingServer {
  enum class Mode {
    KeepOpen,          // answers every request of a connection
    CloseAfterAnswer,  // closes each connection after its first answer, without saying so
    SayClose,          // answers with "Connection: close" and closes
    StallSecond,       // never answers the second request of a connection
  };
  CountingServer(asio::io_context& io, Mode m)
      : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), mode(m) {
    asio::co_spawn(io, accept(), asio::detached);
  }
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++connections;
      asio::co_spawn(acceptor.get_executor(), serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }
  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    beast::flat_buffer buffer;
    for (int on_connection = 1;; ++on_connection) {
      bhttp::request<bhttp::string_body> req;
      auto [rec, n] = co_await bhttp::async_read(*socket, buffer, req, asio::as_tuple(asio::use_awaitable));
      if (rec) co_return;
      if (mode == Mode::StallSecond && on_connection == 2) {
        held.push_back(socket);
        co_return;
      }
      bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
      res.body() = std::to_string(++requests);
      if (mode == Mode::SayClose) res.keep_alive(false);
      res.prepare_payload();
      co_await bhttp::async_write(*socket, res, asio::as_tuple(asio::use_awaitable));
      if (mode == Mode::CloseAfterAnswer || mode == Mode::SayClose) {
        beast::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
    }
  }
  http::Url url() const {
    return *http::Url::parse("http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/");
  }
  tcp::acceptor acceptor;
  Mode mode;
  int connections = 0;
  int requests = 0;
  std::vector<std::shared_ptr<tcp::socket>> held;
};

std::expected<http::Response, http::HttpError> send(asio::io_context& io, const http::Client& client) {
  // The server accepts forever: the context stops when the request ends.
  std::optional<std::expected<http::Response, http::HttpError>> out;
  asio::co_spawn(io, client.send({}), [&](std::exception_ptr, std::expected<http::Response, http::HttpError> r) {
    out.emplace(std::move(r));
    io.stop();
  });
  io.run();
  io.restart();
  if (!out) return std::unexpected(http::HttpError(http::HttpError::Kind::Io, "the request threw"));
  return std::move(*out);
}

TEST(KeepAlive, ConnectionsPerRequestsByServerBehaviour) {
  using Mode = CountingServer::Mode;
  struct Case {
    const char* name;
    Mode mode;
    std::chrono::milliseconds keep_alive;
    int connections;  // for 10 requests
  };
  const Case cases[] = {
      {"kept open", Mode::KeepOpen, 15s, 1},
      {"closed after each answer", Mode::CloseAfterAnswer, 15s, 10},
      {"Connection: close", Mode::SayClose, 15s, 10},
      {"keep-alive off", Mode::KeepOpen, 0ms, 10},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    CountingServer server(io, c.mode);
    http::Options options;
    options.timeout = 10s;
    options.keep_alive = c.keep_alive;
    http::Client client(server.url(), options);
    for (int i = 1; i <= 10; ++i) {
      auto r = send(io, client);
      ASSERT_TRUE(r.has_value()) << c.name << " #" << i << ": " << r.error().display();
      EXPECT_EQ(r->body, std::to_string(i)) << c.name;
    }
    EXPECT_EQ(server.connections, c.connections) << c.name;
  }
}

TEST(KeepAlive, StalledKeptConnectionEndsByTheDeadlineAndIsNotKept) {
  asio::io_context io;
  CountingServer server(io, CountingServer::Mode::StallSecond);
  http::Options options;
  options.timeout = 300ms;
  http::Client client(server.url(), options);
  ASSERT_TRUE(send(io, client).has_value());
  const auto start = std::chrono::steady_clock::now();
  auto stalled = send(io, client);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().display(),
            "request timed out: no answer from " + server.url().display() + " within 300 ms (reading the answer)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto next = send(io, client);
  ASSERT_TRUE(next.has_value()) << next.error().display();
  EXPECT_EQ(server.connections, 2);
}

// A kept connection belongs to its context: destroying the context first closes it then, so the
// client can go later (the sanitizers see any use of the gone context).
TEST(KeepAlive, ClientOutlivesTheContextOfItsKeptConnection) {
  std::optional<http::Client> client;
  {
    asio::io_context io;
    CountingServer server(io, CountingServer::Mode::KeepOpen);
    client.emplace(server.url());
    ASSERT_TRUE(send(io, *client).has_value());
  }
  client.reset();
}

}  // namespace keep_alive_test
