// A small HTTP/1.1 client for JSON POST requests (Boost.Beast, OpenSSL for https), run as a
// coroutine on the caller's executor.
//
// Every request is bounded by one deadline that covers name resolution, connecting, the TLS
// handshake, writing and reading; when it passes the request fails with HttpError::Kind::Timeout.
// Each request uses its own connection, so concurrent requests from coroutines of one executor do
// not share state. The coroutines must run on one thread at a time (an io_context run by one thread,
// or a strand). Response bodies are capped so a hostile server cannot exhaust memory.
// https verifies the server's certificate against the system's trust store and its host name.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include "eth/errors.hpp"
#include "eth/url.hpp"

namespace eth {

struct HttpResponse {
  unsigned status = 0;
  std::string body;
};

struct HttpOptions {
  std::chrono::milliseconds timeout{30'000};
  std::size_t max_response_bytes = 64 * 1024 * 1024;
  // A PEM file of further certificate authorities to trust for https (a private endpoint); the
  // system's trust store is used as well.
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  HttpClient(Url url, HttpOptions options = {});

  const Url& url() const { return url_; }
  const HttpOptions& options() const { return options_; }

  // POSTs `body` as application/json and returns the status and body of the answer, whatever the
  // status. Fails on a transport problem or when the deadline passes.
  boost::asio::awaitable<std::expected<HttpResponse, HttpError>> post_json(std::string body) const;

 private:
  Url url_;
  HttpOptions options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::optional<HttpError> tls_setup_error_;
};

}  // namespace eth
