/*
 * Runs WebSocket connections, plain or over TLS, on top of the TCP layer and presents them as
 * ordinary byte streams. Dialling splits the address, connects by TCP, then does the TLS handshake
 * if the address asks for it and the WebSocket handshake last; accepting does the same from the
 * server side on a given TCP stream. A deadline closes the socket when the handshakes take too
 * long, which makes the pending step fail. TLS contexts are built beforehand from DER keys and
 * certificates, and a connection shares ownership of the one it uses.
 */
#include "p2p/websocket.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <system_error>

#include "core/secret_bytes.hpp"

namespace p2p::websocket {
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
namespace mc = multiaddr_component;

class ServerTls {
 public:
  // Contexts are shared as pointers to const, but the Asio TLS stream takes its context by
  // non-const reference, hence mutable.
  mutable ssl::context ctx{ssl::context::tls_server};
};

class ClientTls {
 public:
  mutable ssl::context ctx{ssl::context::tls_client};
};

namespace {

// A key or certificate file is small; a larger one is not what was meant (or never ends).
constexpr std::size_t kMaxTlsFile = 1 << 20;

Error io_error(std::string_view what, const boost::system::error_code& ec) {
  return Error(ErrorKind::Io, std::string(what) + ": " + ec.message());
}

Error tls_error(std::string what) { return Error(ErrorKind::InvalidData, std::move(what)); }

// Reads the whole file or fails; a partial result is not returned. An empty file gives an empty
// vector, which is left to the DER parsing to refuse.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ErrorKind::Io, std::system_category().message(errno));
  std::vector<std::uint8_t> out;
  std::uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return fail(ErrorKind::Io, std::system_category().message(e));
    }
    if (n == 0) break;
    // Tested before the bytes are added, so out never exceeds the limit: exactly 1048576 bytes
    // pass, one more fails. The size is counted while reading, so it also holds for pipes and
    // devices that report no length.
    if (out.size() + static_cast<std::size_t>(n) > kMaxTlsFile) {
      ::close(fd);
      return fail(ErrorKind::Io, "file larger than " + std::to_string(kMaxTlsFile) + " bytes");
    }
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Returns null for anything but exactly one certificate. d2i_X509 moves p past what it parsed, so
// p short of the end means that something follows the certificate.
X509Ptr parse_der(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x && p != der.data() + der.size()) return nullptr;  // trailing bytes
  return x;
}

// One WebSocket connection over `Next` (a TCP socket, or TLS over one).
template <class Next>
class WsStream final : public ByteStream {
 public:
  template <class... Args>
  explicit WsStream(std::shared_ptr<const void> keep, Args&&... args)
      : keep_(std::move(keep)), ws_(std::forward<Args>(args)...) {
    ws_.binary(true);
    ws_.read_message_max(kMaxMessage);
    ws::permessage_deflate no_compression;
    // Compression is declined in both roles, so message sizes on the wire follow the data written.
    no_compression.client_enable = false;
    no_compression.server_enable = false;
    ws_.set_option(no_compression);
  }

  ws::stream<Next>& socket() { return ws_; }

  // Message boundaries are hidden from the caller: a long message may take several calls, and a
  // short out simply gets the next part. 0 is kept for the end of the connection, which is why
  // empty messages are skipped in the loop.
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    if (out.empty()) co_return 0;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = co_await ws_.async_read_some(asio::buffer(out.data(), out.size()),
                                                         asio::redirect_error(asio::use_awaitable, ec));
      // A WebSocket close, a bare TCP end and a TLS connection cut without its closing alert all
      // read as end of stream. The last is what a TLS peer sees when the close method below is
      // used.
      if (ec == ws::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return 0;
      if (ec) co_return std::unexpected(io_error("read", ec));
      if (n > 0) co_return n;
      // An empty message: nothing for the caller yet.
    }
  }

  // Each call sends one binary message. Empty data sends nothing, as an empty message would carry
  // no bytes for the reader. Beast allows one write at a time, so the caller must await this one
  // before the next.
  Task<Result<void>> write(std::span<const std::uint8_t> data) override {
    if (data.empty()) co_return Result<void>{};
    boost::system::error_code ec;
    co_await ws_.async_write(asio::buffer(data.data(), data.size()), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(io_error("write", ec));
    co_return Result<void>{};
  }

  Task<Result<void>> close_write() override {
    co_return fail(ErrorKind::Io, "a WebSocket connection cannot end one direction only");
  }

  // Closes the TCP socket directly, with no WebSocket close frame or TLS alert, so it needs no
  // waiting and can run from a deadline. Pending operations end with an error.
  void close() override {
    auto& s = beast::get_lowest_layer(ws_);
    boost::system::error_code ec;
    s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    s.close(ec);
  }

 private:
  std::shared_ptr<const void> keep_;  // the TLS context, for as long as the connection uses it
  // Declared after keep_, so it is destroyed first, while the TLS context is still held.
  ws::stream<Next> ws_;
};

using Plain = WsStream<asio::ip::tcp::socket>;
using Secure = WsStream<ssl::stream<asio::ip::tcp::socket>>;

// Closes `s` when `after` has passed; the returned deadline dismisses that when it goes first.
template <class S>
Deadline close_after(S& s, std::chrono::steady_clock::duration after) {
  // The time left can be negative: with a timeout of 5000 ms and a TCP connect that ended at 5003
  // ms it is -3 ms, raised here to zero. The action refers to s, so s must outlive the deadline;
  // callers declare the deadline after the stream.
  return Deadline(beast::get_lowest_layer(s.socket()).get_executor(), std::max(after, decltype(after){}),
                  [&s] { s.close(); });
}

template <class S>
Task<Result<void>> client_handshake(S& s, const std::string& host, Deadline& deadline) {
  boost::system::error_code ec;
  co_await s.socket().async_handshake(host, "/", asio::redirect_error(asio::use_awaitable, ec));
  // Asked before ec, because a handshake broken off by the deadline fails with a mere socket
  // error. It also catches a handshake that finished just as the deadline closed the socket. The
  // other two handshakes keep the same order.
  if (deadline.expired()) co_return fail(ErrorKind::Timeout, "WebSocket handshake did not finish in time");
  if (ec) co_return std::unexpected(io_error("WebSocket handshake", ec));
  co_return Result<void>{};
}

template <class S>
Task<Result<void>> server_handshake(S& s, Deadline& deadline) {
  boost::system::error_code ec;
  co_await s.socket().async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.expired()) co_return fail(ErrorKind::Timeout, "WebSocket handshake did not finish in time");
  if (ec) co_return std::unexpected(io_error("WebSocket handshake", ec));
  co_return Result<void>{};
}

template <class S>
Task<Result<void>> tls_handshake(S& s, ssl::stream_base::handshake_type side, Deadline& deadline) {
  boost::system::error_code ec;
  // Works on the TLS layer beneath the WebSocket one, so it has to succeed before client_handshake
  // or server_handshake is called.
  co_await s.socket().next_layer().async_handshake(side, asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.expired()) co_return fail(ErrorKind::Timeout, "TLS handshake did not finish in time");
  if (ec) co_return std::unexpected(io_error("TLS handshake", ec));
  co_return Result<void>{};
}

}  // namespace

// The first entry of chain is the server's own certificate; the rest are the intermediates sent
// along with it. Error messages count from 1, so chain[1] is reported as certificate 2.
Result<std::shared_ptr<const ServerTls>> server_tls_from_der(std::span<const std::uint8_t> private_key,
                                                             const std::vector<std::vector<std::uint8_t>>& chain) {
  if (chain.empty()) return std::unexpected(tls_error("no TLS certificate given"));
  auto t = std::make_shared<ServerTls>();
  t->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  t->ctx.use_private_key(asio::buffer(private_key.data(), private_key.size()), ssl::context::asn1, ec);
  if (ec) return std::unexpected(tls_error("TLS private key rejected: " + ec.message()));
  t->ctx.use_certificate(asio::buffer(chain[0].data(), chain[0].size()), ssl::context::asn1, ec);
  if (ec) return std::unexpected(tls_error("TLS certificate rejected: " + ec.message()));
  for (std::size_t i = 1; i < chain.size(); ++i) {
    X509Ptr x = parse_der(chain[i]);
    if (!x) return std::unexpected(tls_error("TLS certificate " + std::to_string(i + 1) + " is not DER"));
    // On success OpenSSL takes over the pointer without adding a reference, so it must be released
    // below; on failure X509Ptr still frees it.
    if (SSL_CTX_add_extra_chain_cert(t->ctx.native_handle(), x.get()) != 1)
      return std::unexpected(tls_error("TLS certificate " + std::to_string(i + 1) + " rejected"));
    (void)x.release();  // owned by the context now
  }
  // A mismatched pair is refused at load time instead of failing in the handshakes later.
  if (SSL_CTX_check_private_key(t->ctx.native_handle()) != 1)
    return std::unexpected(tls_error("TLS private key does not match the certificate"));
  return std::shared_ptr<const ServerTls>(std::move(t));
}

Result<std::shared_ptr<const ServerTls>> load_server_tls(const TlsFiles& files) {
  auto key = read_file(files.private_key);
  if (!key) return std::unexpected(key.error());
  std::vector<std::vector<std::uint8_t>> chain;
  for (const auto& path : files.certificates) {
    auto cert = read_file(path);
    if (!cert) {
      // The early return needs its own wipe of the key buffer; the normal path does it after the
      // context has parsed the key, whether or not that succeeded.
      core::secure_wipe(key->data(), key->size());
      return std::unexpected(cert.error());
    }
    chain.push_back(std::move(*cert));
  }
  auto tls = server_tls_from_der(*key, chain);
  core::secure_wipe(key->data(), key->size());
  return tls;
}

// Adds the given certificates to the system's roots; with none given, the system's roots alone
// decide.
Result<std::shared_ptr<const ClientTls>> client_tls(const std::vector<std::vector<std::uint8_t>>& extra_trusted) {
  auto t = std::make_shared<ClientTls>();
  t->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  t->ctx.set_default_verify_paths(ec);  // without system roots, only the extra certificates are trusted
  t->ctx.set_verify_mode(ssl::verify_peer);
  X509_STORE* store = SSL_CTX_get_cert_store(t->ctx.native_handle());
  for (std::size_t i = 0; i < extra_trusted.size(); ++i) {
    X509Ptr x = parse_der(extra_trusted[i]);
    if (!x) return std::unexpected(tls_error("trusted certificate " + std::to_string(i + 1) + " is not DER"));
    // Unlike the extra chain above, the store takes its own reference, so x keeps its own and
    // frees it at the end of each round.
    if (X509_STORE_add_cert(store, x.get()) != 1)
      return std::unexpected(tls_error("trusted certificate " + std::to_string(i + 1) + " rejected"));
  }
  return std::shared_ptr<const ClientTls>(std::move(t));
}

// Accepts host, Tcp, Ws as plain, and host, Tcp, Wss or host, Tcp, Tls, Ws as secure. The first
// two components are then checked by tcp_target, so a success here means that the TCP part can be
// dialled.
Result<WsTarget> ws_target(const Multiaddr& addr) {
  const Multiaddr bare = addr.without_peer_id();
  const auto& c = bare.components();
  WsTarget t;
  if (c.size() == 3 && std::holds_alternative<mc::Wss>(c[2]))
    t.secure = true;
  else if (c.size() == 4 && std::holds_alternative<mc::Tls>(c[2]) && std::holds_alternative<mc::Ws>(c[3]))
    t.secure = true;  // /tls/ws: the same as /wss
  else if (c.size() != 3 || !std::holds_alternative<mc::Ws>(c[2]))
    return fail(ErrorKind::Denied, "not a WebSocket address: " + addr.to_string());
  t.tcp = Multiaddr({c[0], c[1]});
  if (auto r = tcp::tcp_target(t.tcp); !r)
    return fail(ErrorKind::Denied, "not a WebSocket address: " + addr.to_string());
  return t;
}

bool is_websocket(const Multiaddr& addr) { return ws_target(addr).has_value(); }

Task<Result<std::unique_ptr<ByteStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout,
                                               std::shared_ptr<const ClientTls> tls,
                                               std::optional<asio::ip::tcp::endpoint> local) {
  auto target = ws_target(addr);
  if (!target) co_return std::unexpected(target.error());
  // Used below without a check, because ws_target has already put the same address through
  // tcp_target.
  const auto host = tcp::tcp_target(target->tcp);
  const auto start = std::chrono::steady_clock::now();
  auto tcp = co_await tcp::dial(target->tcp, timeout, local);
  if (!tcp) co_return std::unexpected(tcp.error());
  // The timeout covers the whole dial, so the handshakes get only what TCP has left: 10 s less 3 s
  // for connecting leaves 7 s.
  const auto left = timeout - (std::chrono::steady_clock::now() - start);
  const bool v6 = host->is_ip && host->host.find(':') != std::string::npos;
  // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 443
  // becomes [::1]:443.
  const std::string host_header = (v6 ? "[" + host->host + "]" : host->host) + ":" + std::to_string(host->port);
  auto socket = std::move((*tcp)->socket());

  if (!target->secure) {
    auto s = std::make_unique<Plain>(nullptr, std::move(socket));
    auto deadline = close_after(*s, left);
    if (auto r = co_await client_handshake(*s, host_header, deadline); !r) {
      s->close();
      co_return std::unexpected(r.error());
    }
    co_return std::unique_ptr<ByteStream>(std::move(s));
  }

  // Without a context from the caller, one is built for this dial alone, which loads the system's
  // roots each time; callers that dial often can pass a shared one.
  if (!tls) {
    auto system_roots = client_tls();
    if (!system_roots) co_return std::unexpected(system_roots.error());
    tls = std::move(*system_roots);
  }
  // tls goes in twice: as the pointer that keeps the context alive and as the context the TLS
  // layer is built on.
  auto s = std::make_unique<Secure>(tls, std::move(socket), tls->ctx);
  auto& layer = s->socket().next_layer();
  // The certificate must name the host dialled (a name, or an IP address).
  if (!host->is_ip) SSL_set_tlsext_host_name(layer.native_handle(), host->host.c_str());
  // Verification must be set up before the handshake, which is when the callback runs. The server
  // name is sent for names only, as TLS does not allow IP addresses there.
  layer.set_verify_mode(ssl::verify_peer);
  layer.set_verify_callback(ssl::host_name_verification(host->host));
  auto deadline = close_after(*s, left);
  auto r = co_await tls_handshake(*s, ssl::stream_base::client, deadline);
  // Runs under the same deadline, and only once TLS has succeeded, so the HTTP upgrade request is
  // sent encrypted.
  if (r) r = co_await client_handshake(*s, host_header, deadline);
  if (!r) {
    s->close();
    co_return std::unexpected(r.error());
  }
  co_return std::unique_ptr<ByteStream>(std::move(s));
}

// A null tls means a plain WebSocket. The timeout covers both handshakes together, and the
// connection is closed if either fails.
Task<Result<std::unique_ptr<ByteStream>>> accept(std::unique_ptr<tcp::TcpStream> tcp,
                                                 std::shared_ptr<const ServerTls> tls,
                                                 std::chrono::steady_clock::duration timeout) {
  // Only the socket is taken over. Nothing should have been read through tcp before, since bytes
  // waiting in its own buffer do not come along and the handshake would miss them.
  auto socket = std::move(tcp->socket());
  if (!tls) {
    auto s = std::make_unique<Plain>(nullptr, std::move(socket));
    auto deadline = close_after(*s, timeout);
    if (auto r = co_await server_handshake(*s, deadline); !r) {
      s->close();
      co_return std::unexpected(r.error());
    }
    co_return std::unique_ptr<ByteStream>(std::move(s));
  }
  auto s = std::make_unique<Secure>(tls, std::move(socket), tls->ctx);
  auto deadline = close_after(*s, timeout);
  auto r = co_await tls_handshake(*s, ssl::stream_base::server, deadline);
  if (r) r = co_await server_handshake(*s, deadline);
  if (!r) {
    s->close();
    co_return std::unexpected(r.error());
  }
  co_return std::unique_ptr<ByteStream>(std::move(s));
}

}  // namespace p2p::websocket
