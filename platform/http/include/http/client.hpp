// The project's one HTTP/1.1 client (Boost.Beast, OpenSSL for https): chain RPC, analytics
// requests and span export all go through it.
//
// A request is a coroutine on the caller's executor and is bounded by one deadline that covers
// name resolution, connecting, the TLS handshake, writing and reading the whole answer; when it
// passes the request fails with HttpError::Kind::Timeout and its connection is closed.
//
// A Client keeps one connection to its endpoint alive between requests (Options::keep_alive): the
// next request on the same executor sends on it without a new TCP connection or TLS handshake.
// A kept connection that the server has closed in the meantime is noticed before sending, or, when
// the close crosses the request, by the server closing it before any byte of an answer; the request
// is then sent once more on a new connection, within the same deadline. Requests that run at the
// same time each have a connection of their own; one of them is kept afterwards. A Client may be
// used from coroutines on any executors and threads at once, and may outlive the contexts its
// requests ran on (a connection kept for a context is closed when that context shuts down).
//
// Answers are capped (headers at 64 KiB, the body at Options::max_response_bytes) so a hostile
// server cannot exhaust memory. https verifies the server's certificate against the system's trust
// store (plus an optional CA file) and its host name. Nothing throws: every failure is an HttpError.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "http/error.hpp"
#include "http/url.hpp"

namespace http {

namespace detail {
class IdleConnection;
}

struct Options {
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_response_bytes = 64 * 1024 * 1024;
  // A PEM file of further certificate authorities to trust for https (a private endpoint); the
  // system's trust store is used as well.
  std::optional<std::string> ca_file;
  std::string user_agent = "corvane";
  // How long a connection may wait, idle, for the next request. Zero: a new connection for every
  // request (which asks the server to close it after its answer).
  std::chrono::milliseconds keep_alive{15'000};
};

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string target = "/";  // path and query
  std::string content_type;  // none when empty
  std::string accept;        // none when empty
  std::string body;
  // The Authorization header's value, none when empty. A credential: never logged or shown.
  std::string authorization = {};
};

struct Response {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

class Client {
 public:
  explicit Client(Url endpoint, Options options = {});

  const Url& url() const { return url_; }
  const Options& options() const { return options_; }

  // Sends the request to the endpoint's host and port and returns the status and body of the
  // answer, whatever the status. Fails on a transport problem, an oversized answer or when the
  // deadline passes. A request may thus reach the server twice only when the server closed a
  // kept-alive connection without answering it.
  boost::asio::awaitable<std::expected<Response, HttpError>> send(Request request) const;

  // POSTs `body` as application/json to the endpoint's target.
  boost::asio::awaitable<std::expected<Response, HttpError>> post_json(std::string body) const;

 private:
  Url url_;
  Options options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::optional<HttpError> tls_setup_error_;
  std::shared_ptr<detail::IdleConnection> idle_;  // shared by copies of this client
};

}  // namespace http
