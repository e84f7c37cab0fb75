/*
 * Sends one JSON POST over a fresh connection, plain or TLS, and returns the status and body.
 * post_json fixes a single deadline for name lookup, connecting, handshake and exchange. resolve
 * supplies the endpoints, and exchange writes the request and reads a size-limited answer over
 * either kind of stream. The constructor prepares the TLS context once; a failure there is stored
 * and returned by later requests.
 */
#include "eth/http.hpp"

#include <vector>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "runtime/deadline.hpp"
#include "runtime/signal.hpp"

namespace eth {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Makes co_await return the error code as a tuple element instead of throwing it.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// What the steps of one request share. It holds references into the HttpClient, which therefore
// has to outlive the request.
struct Context {
  const Url& url;
  const HttpOptions& options;
  Clock::time_point deadline;

  // An expired stream reports beast::error::timeout and a cancelled operation operation_aborted;
  // both become Timeout, whatever kind the caller passed. On that path the text of ec is not used,
  // so resolve can pass an empty one.
  HttpError fail(HttpError::Kind kind, const beast::error_code& ec, const char* phase) const {
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted || kind == HttpError::Kind::Timeout) {
      return HttpError(HttpError::Kind::Timeout, fmt::format("no answer from {} within {} ms ({})", url.display(),
                                                             options.timeout.count(), phase));
    }
    return HttpError(kind, fmt::format("{} ({}): {}", url.display(), phase, ec.message()));
  }
};

// Resolves the host before the deadline. A resolver cannot always be interrupted, so the lookup runs
// on its own and the request gives up waiting for it when the deadline passes.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, HttpError>> resolve(const Context& c) {
  beast::error_code ec;
  // A literal IP address needs no lookup; a parse error here only means that the host is a name.
  const auto address = asio::ip::make_address(c.url.host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, c.url.port)};

  auto ex = co_await asio::this_coro::executor;
  // Owned jointly by this coroutine, the deadline callback and the resolver handler, so a lookup
  // that finishes after the coroutine has given up still writes into live memory.
  struct State {
    explicit State(asio::any_io_executor ex) : resolver(ex) {}
    tcp::resolver resolver;
    runtime::Signal signal;
    std::optional<std::pair<beast::error_code, std::vector<tcp::endpoint>>> result;
  };
  auto state = std::make_shared<State>(ex);
  runtime::Deadline deadline(ex, c.deadline, [state] { state->signal.notify(); });
  state->resolver.async_resolve(c.url.host, std::to_string(c.url.port),
                                [state](const beast::error_code& e, const tcp::resolver::results_type& results) {
                                  std::vector<tcp::endpoint> eps;
                                  for (const auto& r : results) eps.push_back(r.endpoint());
                                  state->result.emplace(e, std::move(eps));
                                  state->signal.notify();
                                });
  while (!state->result && !deadline.expired()) co_await state->signal.wait();
  // Either the resolver or the deadline may have ended the wait. The result is what counts, so a
  // lookup that finished just as time ran out is still used.
  if (!state->result) {
    state->resolver.cancel();
    co_return std::unexpected(c.fail(HttpError::Kind::Timeout, {}, "resolving"));
  }
  if (state->result->first)
    co_return std::unexpected(c.fail(HttpError::Kind::Resolve, state->result->first, "resolving"));
  if (state->result->second.empty()) {
    co_return std::unexpected(HttpError(HttpError::Kind::Resolve, c.url.display() + ": no address"));
  }
  co_return std::move(state->result->second);
}

// Works on the bare TCP stream and on the TLS stream around it. The expiry set on the TCP layer
// bounds the write and the read in both cases.
template <class Stream>
asio::awaitable<std::expected<HttpResponse, HttpError>> exchange(const Context& c, Stream& stream,
                                                                 http::request<http::string_body>& req) {
  auto [wec, written] = co_await http::async_write(stream, req, nothrow);
  (void)written;
  if (wec) co_return std::unexpected(c.fail(HttpError::Kind::Io, wec, "sending"));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limits take effect during the read, so an oversized answer is not collected in full first.
  // A body over its limit ends as TooLarge, a header over its limit as Io.
  parser.body_limit(c.options.max_response_bytes);
  parser.header_limit(64 * 1024);
  auto [rec, read] = co_await http::async_read(stream, buffer, parser, nothrow);
  (void)read;
  if (rec == http::error::body_limit) {
    co_return std::unexpected(
        HttpError(HttpError::Kind::TooLarge,
                  fmt::format("{}: more than {} bytes", c.url.display(), c.options.max_response_bytes)));
  }
  if (rec) co_return std::unexpected(c.fail(HttpError::Kind::Io, rec, "reading the answer"));
  auto res = parser.release();
  co_return HttpResponse{res.result_int(), std::move(res.body())};
}

}  // namespace

HttpClient::HttpClient(Url url, HttpOptions options) : url_(std::move(url)), options_(options) {
  if (url_.tls) {
    tls_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // The error_code overloads: a construction that cannot set up TLS fails each request instead of throwing.
    beast::error_code ec;
    tls_->set_default_verify_paths(ec);
    // Runs only if the step before succeeded, so ec still holds the first failure when it is
    // reported.
    if (!ec) tls_->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec)
      tls_setup_error_ = HttpError(HttpError::Kind::Tls, "cannot set up certificate verification: " + ec.message());
    // The CA file adds to the system's default roots and does not replace them.
    if (!ec && options_.ca_file) {
      tls_->load_verify_file(*options_.ca_file, ec);
      if (ec) tls_setup_error_ = HttpError(HttpError::Kind::Tls, "cannot load the CA file: " + ec.message());
    }
  }
}

asio::awaitable<std::expected<HttpResponse, HttpError>> HttpClient::post_json(std::string body) const {
  auto ex = co_await asio::this_coro::executor;
  const Context c{url_, options_, Clock::now() + options_.timeout};
  if (tls_setup_error_) co_return std::unexpected(*tls_setup_error_);

  auto endpoints = co_await resolve(c);
  if (!endpoints) co_return std::unexpected(endpoints.error());

  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::string_body> req{http::verb::post, url_.target, 11};
  // A colon in the host means an IPv6 literal, which needs brackets before a port can follow: ::1
  // with port 8545 becomes [::1]:8545.
  const bool v6 = url_.host.find(':') != std::string::npos;
  req.set(http::field::host, (v6 ? "[" + url_.host + "]" : url_.host) + ":" + std::to_string(url_.port));
  req.set(http::field::user_agent, "corvane-eth");
  req.set(http::field::content_type, "application/json");
  req.set(http::field::accept, "application/json");
  req.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();

  beast::tcp_stream tcp_stream(ex);
  // An absolute time that is not renewed later, so time spent resolving leaves less for
  // connecting, handshake and exchange.
  tcp_stream.expires_at(c.deadline);
  auto [cec, ep] = co_await tcp_stream.async_connect(*endpoints, nothrow);
  (void)ep;
  if (cec) co_return std::unexpected(c.fail(HttpError::Kind::Connect, cec, "connecting"));

  if (!url_.tls) {
    auto result = co_await exchange(c, tcp_stream, req);
    beast::error_code ignored;
    // The outcome is already decided, so an error while closing must not replace it.
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }

  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), *tls_);
  // The name is sent in the client's first handshake message and lets a server with several hosts
  // pick its certificate, so it must be set before the handshake.
  if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), url_.host.c_str())) {
    co_return std::unexpected(HttpError(HttpError::Kind::Tls, url_.display() + ": cannot set the server name"));
  }
  beast::error_code vec;
  // verify_peer only establishes that a known authority issued the certificate; this callback also
  // requires it to match the host.
  tls_stream.set_verify_callback(asio::ssl::host_name_verification(url_.host), vec);
  if (vec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, vec, "host name verification"));
  auto [hec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (hec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, hec, "TLS handshake"));
  auto result = co_await exchange(c, tls_stream, req);
  beast::error_code ignored;
  // The socket now belongs to tls_stream, since tcp_stream was moved into it, and is reached
  // through the lowest layer.
  beast::get_lowest_layer(tls_stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return result;
}

}  // namespace eth
