// A scripted loopback JSON-RPC server and helpers for the provider tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace eth_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A loopback HTTP server that answers the n-th request with the n-th scripted answer. An answer is
// a function of the request's JSON body giving (status, body); nullopt means never answer.
using Answer = std::function<std::optional<std::pair<unsigned, std::string>>(const Json&)>;

class ScriptedServer {
 public:
  // Runs on `ex`, which must not run two of its handlers at once (an io_context run by one thread,
  // or a strand).
  ScriptedServer(asio::any_io_executor ex, std::vector<Answer> answers)
      : acceptor_(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), answers_(answers.begin(), answers.end()) {
    asio::co_spawn(ex, accept_loop(), asio::detached);
  }
  ScriptedServer(asio::io_context& ctx, std::vector<Answer> answers)
      : ScriptedServer(ctx.get_executor(), std::move(answers)) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  const std::vector<Json>& requests() const { return requests_; }

 private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      asio::co_spawn(acceptor_.get_executor(), serve(shared), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(*socket, buffer, req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    const Json body = Json::parse(req.body(), nullptr, false);
    requests_.push_back(body);
    if (answers_.empty()) co_return;
    Answer answer = answers_.front();
    answers_.pop_front();
    auto reply = answer(body);
    if (!reply) {
      held_.push_back(socket);  // keep the connection open and silent
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply->first), 11};
    res.set(http::field::content_type, "application/json");
    res.body() = reply->second;
    res.prepare_payload();
    co_await http::async_write(*socket, res, asio::as_tuple(asio::use_awaitable));
    beast::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  tcp::acceptor acceptor_;
  std::deque<Answer> answers_;
  std::vector<Json> requests_;
  std::vector<std::shared_ptr<tcp::socket>> held_;
};

inline Answer result(Json value) {
  return [value](const Json& req) {
    return std::optional(std::pair{200u, Json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", value}}.dump()});
  };
}
inline Answer raw(unsigned status, std::string body) {
  return [status, body](const Json&) { return std::optional(std::pair{status, body}); };
}
inline Answer silent() {
  return [](const Json&) { return std::optional<std::pair<unsigned, std::string>>(); };
}

// Runs the coroutine to its end on `ctx` and stops everything else running there (the server).
template <class T>
T run(asio::io_context& ctx, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T value) {
    if (!e) out.emplace(std::move(value));
    ctx.stop();
  });
  ctx.run();
  ctx.restart();
  if (!out) throw std::runtime_error("the task threw");
  return std::move(*out);
}

}  // namespace eth_test
