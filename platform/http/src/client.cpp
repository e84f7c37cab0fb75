#include "http/client.hpp"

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

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

struct Context {
  const Url& url;
  const Options& options;
  Clock::time_point deadline;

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
  const auto address = asio::ip::make_address(c.url.host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, c.url.port)};

  auto ex = co_await asio::this_coro::executor;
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

template <class Stream>
asio::awaitable<std::expected<Response, HttpError>> exchange(const Context& c, Stream& stream,
                                                             bhttp::request<bhttp::string_body>& req) {
  auto [wec, written] = co_await bhttp::async_write(stream, req, nothrow);
  (void)written;
  if (wec) co_return std::unexpected(c.fail(HttpError::Kind::Io, wec, "sending"));
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(c.options.max_response_bytes);
  parser.header_limit(64 * 1024);
  auto [rec, read] = co_await bhttp::async_read(stream, buffer, parser, nothrow);
  (void)read;
  if (rec == bhttp::error::body_limit) {
    co_return std::unexpected(
        HttpError(HttpError::Kind::TooLarge,
                  fmt::format("{}: more than {} bytes", c.url.display(), c.options.max_response_bytes)));
  }
  if (rec) co_return std::unexpected(c.fail(HttpError::Kind::Io, rec, "reading the answer"));
  auto res = parser.release();
  const auto type = res[bhttp::field::content_type];
  co_return Response{res.result_int(), std::string(type.data(), type.size()), std::move(res.body())};
}

}  // namespace

Client::Client(Url url, Options options) : url_(std::move(url)), options_(std::move(options)) {
  if (url_.tls) {
    tls_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    // The error_code overloads: a construction that cannot set up TLS fails each request instead of throwing.
    beast::error_code ec;
    tls_->set_default_verify_paths(ec);
    if (!ec) tls_->set_verify_mode(asio::ssl::verify_peer, ec);
    if (ec)
      tls_setup_error_ = HttpError(HttpError::Kind::Tls, "cannot set up certificate verification: " + ec.message());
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
  const Context c{url_, options_, Clock::now() + options_.timeout};
  if (tls_setup_error_) co_return std::unexpected(*tls_setup_error_);

  auto endpoints = co_await resolve(c);
  if (!endpoints) co_return std::unexpected(endpoints.error());

  bhttp::request<bhttp::string_body> req{request.method == Method::Post ? bhttp::verb::post : bhttp::verb::get,
                                         request.target, 11};
  req.set(bhttp::field::host, url_.authority());
  req.set(bhttp::field::user_agent, options_.user_agent);
  if (!request.content_type.empty()) req.set(bhttp::field::content_type, request.content_type);
  if (!request.accept.empty()) req.set(bhttp::field::accept, request.accept);
  if (!request.authorization.empty()) req.set(bhttp::field::authorization, request.authorization);
  req.body() = std::move(request.body);
  if (request.method == Method::Post || !req.body().empty()) req.prepare_payload();

  beast::tcp_stream tcp_stream(ex);
  tcp_stream.expires_at(c.deadline);
  auto [cec, ep] = co_await tcp_stream.async_connect(*endpoints, nothrow);
  (void)ep;
  if (cec) co_return std::unexpected(c.fail(HttpError::Kind::Connect, cec, "connecting"));

  if (!url_.tls) {
    auto result = co_await exchange(c, tcp_stream, req);
    beast::error_code ignored;
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }

  beast::ssl_stream<beast::tcp_stream> tls_stream(std::move(tcp_stream), *tls_);
  if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), url_.host.c_str())) {
    co_return std::unexpected(HttpError(HttpError::Kind::Tls, url_.display() + ": cannot set the server name"));
  }
  beast::error_code vec;
  tls_stream.set_verify_callback(asio::ssl::host_name_verification(url_.host), vec);
  if (vec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, vec, "host name verification"));
  auto [hec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (hec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, hec, "TLS handshake"));
  auto result = co_await exchange(c, tls_stream, req);
  beast::error_code ignored;
  beast::get_lowest_layer(tls_stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return result;
}

}  // namespace http
