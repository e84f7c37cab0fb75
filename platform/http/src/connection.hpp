// One HTTP/1.1 connection to the endpoint of a Client, plain or TLS, and the exchange of one request
// and its answer on it. Private to the client.
//
// A connection is used by one request at a time, on the executor it was opened on. Every operation
// is bounded by the deadline of the request it serves (Context::deadline); when it passes the
// socket is closed and the operation fails with HttpError::Kind::Timeout.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "http/client.hpp"

namespace http::detail {

using Clock = std::chrono::steady_clock;
using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;

// What a request knows for its error texts and bounds.
struct Context {
  const Url& url;
  const Options& options;
  Clock::time_point deadline;

  HttpError fail(HttpError::Kind kind, const boost::system::error_code& ec, const char* phase) const;
};

class Connection {
 public:
  // Resolves the host, connects and, for https, verifies the server in the TLS handshake (against
  // `tls`, null for http), all before the context's deadline.
  static boost::asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpError>> open(
      const Context& c, boost::asio::ssl::context* tls);

  struct Answer {
    Response response;
    bool reusable;  // the server keeps the connection open and sent nothing past the answer
  };
  struct Failure {
    HttpError error;
    // The server had closed the connection before any byte of an answer: the request was not
    // answered, and a new connection may carry it.
    bool closed_unanswered;
  };
  // Writes the request and reads the whole answer, before the context's deadline.
  boost::asio::awaitable<std::expected<Answer, Failure>> exchange(const Context& c, WireRequest& request);

  const boost::asio::any_io_executor& executor() const { return executor_; }
  // True while the server has neither closed the connection nor sent anything unasked: the state
  // in which an idle HTTP/1.1 connection can carry the next request. Never blocks.
  bool open_and_quiet();
  // Shuts both directions down; the connection is not used again.
  void close();

  Clock::time_point idle_since{};

 private:
  Connection(boost::asio::any_io_executor ex, boost::asio::ssl::context* tls);
  boost::beast::tcp_stream& tcp();

  boost::asio::any_io_executor executor_;
  std::optional<boost::beast::tcp_stream> plain_;
  std::optional<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
};

}  // namespace http::detail
