/*
 * Opens a connection by resolving, connecting and, for https, shaking hands, and then runs one
 * request and its answer on it. exchange_on is a template so that plain and TLS streams share one
 * path for writing and reading. The deadline is set on the underlying tcp_stream, which makes it
 * cover the TLS traffic above it as well. Failed operations mostly pass through Context::fail,
 * which gives a timeout the same kind and wording in whichever phase it strikes.
 */
#include "connection.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "runtime/deadline.hpp"
#include "runtime/signal.hpp"

namespace http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Completions arrive as a tuple that starts with the error code, so a failed operation is a value
// to test and not an exception.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Resolves the host before the deadline. A resolver cannot always be interrupted, so the lookup runs
// on its own and the request gives up waiting for it when the deadline passes.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, HttpError>> resolve(const Context& c) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(c.url.host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, c.url.port)};

  auto ex = co_await asio::this_coro::executor;
  // Shared by the coroutine, the lookup's handler and the deadline's callback. A lookup that
  // completes after the coroutine has given up still writes into live memory, because its handler
  // holds a reference.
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
  // The result is tested and not the deadline, so a lookup that finished just as time ran out
  // still counts.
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

// The errors of a connection that the server has closed (or reset).
bool closed_by_server(const beast::error_code& ec) {
  // end_of_stream is Beast's report of a close before the first byte of a message;
  // stream_truncated is a TLS peer that went away without a close_notify.
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

template <class Stream>
asio::awaitable<std::expected<Connection::Answer, Connection::Failure>> exchange_on(const Context& c, Stream& stream,
                                                                                    WireRequest& request) {
  using Failure = Connection::Failure;
  auto [wec, written] = co_await bhttp::async_write(stream, request, nothrow);
  (void)written;
  // Nothing has been read at this point, so a write that fails on a closed connection counts as
  // unanswered.
  if (wec) co_return std::unexpected(Failure{c.fail(HttpError::Kind::Io, wec, "sending"), closed_by_server(wec)});
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Both limits must be in place before the read starts. The body limit also applies to an
  // announced Content-Length, so an oversized answer can fail before its body is read.
  parser.body_limit(c.options.max_response_bytes);
  parser.header_limit(64 * 1024);
  auto [rec, read] = co_await bhttp::async_read(stream, buffer, parser, nothrow);
  (void)read;
  if (rec == bhttp::error::body_limit) {
    co_return std::unexpected(
        Failure{HttpError(HttpError::Kind::TooLarge,
                          fmt::format("{}: more than {} bytes", c.url.display(), c.options.max_response_bytes)),
                false});
  }
  // got_some is true from the first byte of an answer on. A close halfway through is therefore
  // reported as a plain failure, and the caller does not send the request again.
  if (rec) {
    co_return std::unexpected(
        Failure{c.fail(HttpError::Kind::Io, rec, "reading the answer"), !parser.got_some() && closed_by_server(rec)});
  }
  // Has to be worked out before release moves the message out of the parser. A body that ends only
  // when the server closes (need_eof) rules reuse out, and so do bytes left in the buffer: the
  // buffer dies with this call, and they would be missing from the stream for the next reader.
  const bool reusable = parser.get().keep_alive() && !parser.need_eof() && buffer.size() == 0;
  auto res = parser.release();
  const auto type = res[bhttp::field::content_type];
  co_return Connection::Answer{Response{res.result_int(), std::string(type.data(), type.size()), std::move(res.body())},
                               reusable};
}

}  // namespace

// The error code outranks the kind passed in: a TLS handshake that runs out of time is reported as
// Timeout, not as Tls. resolve passes Timeout with an empty code, which is why the kind is tested
// too. The milliseconds in the text are the configured timeout, not the time that has passed.
HttpError Context::fail(HttpError::Kind kind, const beast::error_code& ec, const char* phase) const {
  if (ec == beast::error::timeout || ec == asio::error::operation_aborted || kind == HttpError::Kind::Timeout) {
    return HttpError(HttpError::Kind::Timeout,
                     fmt::format("no answer from {} within {} ms ({})", url.display(), options.timeout.count(), phase));
  }
  return HttpError(kind, fmt::format("{} ({}): {}", url.display(), phase, ec.message()));
}

// Exactly one of tls_ and plain_ is filled, for the whole life of the object; tcp and exchange
// choose between them by testing tls_.
Connection::Connection(asio::any_io_executor ex, asio::ssl::context* tls) : executor_(ex) {
  if (tls) {
    tls_.emplace(ex, *tls);
  } else {
    plain_.emplace(ex);
  }
}

beast::tcp_stream& Connection::tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *plain_; }

asio::awaitable<std::expected<std::unique_ptr<Connection>, HttpError>> Connection::open(const Context& c,
                                                                                        asio::ssl::context* tls) {
  auto ex = co_await asio::this_coro::executor;
  auto endpoints = co_await resolve(c);
  if (!endpoints) co_return std::unexpected(endpoints.error());

  // The constructor is private, hence new in place of make_unique. From here on an early return
  // destroys the connection and its socket with it.
  std::unique_ptr<Connection> connection(new Connection(ex, tls));
  beast::tcp_stream& stream = connection->tcp();
  // Stays in force for the operations that follow, so connecting and the handshake share it.
  stream.expires_at(c.deadline);
  auto [cec, ep] = co_await stream.async_connect(*endpoints, nothrow);
  (void)ep;
  if (cec) co_return std::unexpected(c.fail(HttpError::Kind::Connect, cec, "connecting"));
  // A request is one small write answered at once: no waiting for more bytes to fill a segment.
  beast::error_code ignored;
  stream.socket().set_option(tcp::no_delay(true), ignored);
  if (!tls) co_return connection;

  auto& tls_stream = *connection->tls_;
  // The name travels in the first handshake message, so it must be set before the handshake; a
  // server with several sites picks its certificate by it.
  if (!SSL_set_tlsext_host_name(tls_stream.native_handle(), c.url.host.c_str())) {
    co_return std::unexpected(HttpError(HttpError::Kind::Tls, c.url.display() + ": cannot set the server name"));
  }
  beast::error_code vec;
  // verify_peer on the context checks the certificate chain; this callback adds the check that the
  // certificate was issued for this host.
  tls_stream.set_verify_callback(asio::ssl::host_name_verification(c.url.host), vec);
  if (vec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, vec, "host name verification"));
  auto [hec] = co_await tls_stream.async_handshake(asio::ssl::stream_base::client, nothrow);
  if (hec) co_return std::unexpected(c.fail(HttpError::Kind::Tls, hec, "TLS handshake"));
  co_return connection;
}

asio::awaitable<std::expected<Connection::Answer, Connection::Failure>> Connection::exchange(const Context& c,
                                                                                             WireRequest& request) {
  // Replaces whatever expiry an earlier request left on a reused connection.
  tcp().expires_at(c.deadline);
  std::expected<Answer, Failure> answer = std::unexpected(Failure{HttpError(HttpError::Kind::Io, ""), false});
  if (tls_) {
    answer = co_await exchange_on(c, *tls_, request);
  } else {
    answer = co_await exchange_on(c, *plain_, request);
  }
  // The connection may now be parked beyond this request's deadline, so the expiry is lifted.
  if (answer) tcp().expires_never();
  co_return answer;
}

bool Connection::open_and_quiet() {
  auto& socket = tcp().socket();
  if (!socket.is_open()) return false;
  char byte;
  // Peeking leaves the byte in place. A result of 0 means that the server closed, 1 that unasked
  // bytes are waiting, and -1 with EAGAIN that the connection is silent; only the last is usable.
  // Under TLS the peek sees raw records, so a waiting close_notify also makes this false.
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Errors are ignored because the server may have closed first, in which case the shutdown has
// nothing left to do.
void Connection::close() {
  beast::error_code ignored;
  tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp().socket().close(ignored);
}

}  // namespace http::detail
