/*
 * Turns a Request into a Beast message and carries it over the parked connection or a newly opened
 * one. The constructor builds the TLS context once for https and stores a setup failure, which
 * send returns before it touches the network. send fixes the deadline first, so opening, the
 * exchange and a possible second pass all spend the same time budget. A connection goes back to
 * the idle slot only after an answer that leaves it reusable.
 */
#include "http/client.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http.hpp>

#include "connection.hpp"
#include "idle_connection.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using detail::Clock;
using detail::Connection;

Client::Client(Url url, Options options)
    : url_(std::move(url)), options_(std::move(options)), idle_(std::make_shared<detail::IdleConnection>()) {
  if (url_.tls) {
    tls_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // The error_code overloads: a construction that cannot set up TLS fails each request instead of throwing.
    beast::error_code ec;
    tls_->set_default_verify_paths(ec);
    if (!ec) tls_->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec)
      tls_setup_error_ = HttpError(HttpError::Kind::Tls, "cannot set up certificate verification: " + ec.message());
    // Loaded only when the steps above succeeded, so the first setup error is the one that is
    // kept.
    if (!ec && options_.ca_file) {
      tls_->load_verify_file(*options_.ca_file, ec);
      if (ec) tls_setup_error_ = HttpError(HttpError::Kind::Tls, "cannot load the CA file: " + ec.message());
    }
  }
}

asio::awaitable<std::expected<Response, HttpError>> Client::post_json(std::string body) const {
  // A named request: g++ 12 mishandles temporaries passed into a co_await expression.
  Request request{Method::Post, url_.target, "application/json", "application/json", std::move(body)};
  auto result = co_await send(std::move(request));
  co_return result;
}

asio::awaitable<std::expected<Response, HttpError>> Client::send(Request request) const {
  auto ex = co_await asio::this_coro::executor;
  // The context holds references to url_ and options_, so this Client must stay alive until the
  // coroutine has finished.
  const detail::Context c{url_, options_, Clock::now() + options_.timeout};
  if (tls_setup_error_) co_return std::unexpected(*tls_setup_error_);

  detail::WireRequest req{request.method == Method::Post ? bhttp::verb::post : bhttp::verb::get, request.target, 11};
  req.set(bhttp::field::host, url_.authority());
  req.set(bhttp::field::user_agent, options_.user_agent);
  if (!request.content_type.empty()) req.set(bhttp::field::content_type, request.content_type);
  if (!request.accept.empty()) req.set(bhttp::field::accept, request.accept);
  if (!request.authorization.empty()) req.set(bhttp::field::authorization, request.authorization);
  req.body() = std::move(request.body);
  // Sets Content-Length: an empty POST announces a length of 0, while a GET without a body carries
  // no length field.
  if (request.method == Method::Post || !req.body().empty()) req.prepare_payload();
  const bool keep_alive = options_.keep_alive > std::chrono::milliseconds::zero();
  req.keep_alive(keep_alive);

  std::unique_ptr<Connection> connection = keep_alive ? idle_->take(ex, options_.keep_alive) : nullptr;
  // A kept-alive connection that the server closed in the meantime is replaced once by a new one;
  // the request was not answered on it, and the same deadline bounds both.
  for (bool fresh = !connection;; fresh = true) {
    if (!connection) {
      auto opened = co_await Connection::open(c, tls_.get());
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      connection = std::move(*opened);
    }
    auto answer = co_await connection->exchange(c, req);
    if (answer) {
      if (keep_alive && answer->reusable) {
        idle_->park(std::move(connection));
      } else {
        connection->close();
      }
      co_return std::move(answer->response);
    }
    // With the connection gone, another pass has to open a new one. A kept connection starts with
    // fresh false, so closed_unanswered allows one more pass; there fresh is true and a failure is
    // final.
    connection.reset();
    if (fresh || !answer.error().closed_unanswered) co_return std::unexpected(std::move(answer.error().error));
  }
}

}  // namespace http
