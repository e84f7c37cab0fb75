/*
 * Carries byte streams over TCP with Boost.Asio coroutines and translates between socket endpoints
 * and multiaddresses. A multiaddress is first reduced by tcp_target to a host, a port and family
 * limits; dialling then resolves names where needed and connects, while listening accepts IP
 * addresses only and binds at once. Dialling and accepting both yield a TcpStream, whose small
 * reads go through a buffer that is allocated late and kept between calls. Failed socket
 * operations mostly come back as Result errors that name the step and carry the system's message.
 */
#include "p2p/tcp.hpp"

#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

namespace p2p::tcp {
namespace mc = multiaddr_component;
namespace {
constexpr std::size_t kReadBuffer = 64 * 1024;

Error io_error(std::string_view what, const boost::system::error_code& ec) {
  return Error(ErrorKind::Io, std::string(what) + ": " + ec.message());
}

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

template <class Socket>
void set_reuse_port(Socket& s, boost::system::error_code& ec) {
  s.set_option(ReusePort(true), ec);
}
}  // namespace

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ec;
  // Nagle's algorithm is switched off so that small writes do not wait for earlier ones to be
  // acknowledged. This is best effort: ec is not looked at, and a socket that refuses the option
  // still becomes a stream.
  socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

// A result of 0 means the peer has ended the stream, but an empty out gives 0 as well, without
// touching the socket. Otherwise the call returns as soon as some bytes are there, often fewer
// than out can hold.
Task<Result<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> out) {
  if (out.empty()) co_return 0;
  // The socket is read only once the buffer is drained. Bytes still in it came earlier in the
  // stream, so even a large read must get those first.
  if (rpos_ == rend_) {
    boost::system::error_code ec;
    // Large reads go straight to the caller's buffer; small ones through ours.
    if (out.size() >= kReadBuffer / 2) {
      // With kReadBuffer at 65536, an out of 32768 bytes or more is filled here without a copy;
      // one of 32767 goes through rbuf_. The positions stay equal, so the buffer still counts as
      // empty afterwards.
      const std::size_t n = co_await socket_.async_read_some(asio::buffer(out.data(), out.size()),
                                                             asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::eof) co_return 0;
      if (ec) co_return std::unexpected(io_error("read", ec));
      co_return n;
    }
    if (!rbuf_) {
      // Wait for data before taking memory for it.
      co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::unexpected(io_error("read", ec));
      // The memory starts uninitialised, which is fine because only bytes between rpos_ and rend_
      // are copied out.
      rbuf_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBuffer);
    }
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(rbuf_.get(), kReadBuffer),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec) co_return std::unexpected(io_error("read", ec));
    // Set only after a successful read: on an error or end of stream the two positions stay equal,
    // and the next call asks the socket again.
    rpos_ = 0;
    rend_ = n;
  }
  // With 100 bytes buffered and an out of 30, successive calls give 30, 30, 30 and 10; then rpos_
  // equals rend_ and the socket is read again.
  const std::size_t n = std::min(out.size(), rend_ - rpos_);
  std::memcpy(out.data(), rbuf_.get() + rpos_, n);
  rpos_ += n;
  co_return n;
}

// An Asio socket cannot change its executor, so the descriptor is released and assigned to a new
// socket. Releasing cancels pending operations, so none should be under way. Unread bytes in rbuf_
// stay with the stream. False only says that the move failed, not that the stream is still open.
bool TcpStream::move_to(const asio::any_io_executor& ex) {
  if (!socket_.is_open()) return false;
  boost::system::error_code ec;
  // Asked for before release, which leaves socket_ without a descriptor; assign needs the
  // protocol.
  const auto protocol = socket_.local_endpoint(ec).protocol();
  if (ec) return false;
  const auto fd = socket_.release(ec);
  if (ec) return false;
  asio::ip::tcp::socket moved(ex);
  moved.assign(protocol, fd, ec);
  if (ec) {
    // Back where it was; should even that fail, the descriptor is closed and the stream has ended.
    boost::system::error_code back;
    socket_.assign(protocol, fd, back);
    if (back) ::close(fd);
    return false;
  }
  socket_ = std::move(moved);
  return true;
}

Task<Result<void>> TcpStream::write(std::span<const std::uint8_t> data) {
  boost::system::error_code ec;
  // Most writes fit in the socket's send buffer: one non-blocking attempt first, which completes
  // them without a trip through the executor's queue; what it leaves goes the asynchronous way.
  if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
  // If the switch to non-blocking mode failed, the direct attempt is skipped, since it could block
  // the thread.
  if (!ec) {
    const std::size_t n = socket_.write_some(asio::buffer(data.data(), data.size()), ec);
    if (!ec) {
      if (n == data.size()) co_return Result<void>{};
      // If 4000 of 10000 bytes were taken, the asynchronous write below sends the other 6000.
      data = data.subspan(n);
    } else if (ec != asio::error::would_block && ec != asio::error::try_again && ec != asio::error::interrupted) {
      co_return std::unexpected(io_error("write", ec));
    }
  }
  ec.clear();
  // async_write repeats until all bytes are taken or an error occurs. Success means the kernel has
  // them, not that the peer does. The caller must keep data alive until then and start no second
  // write meanwhile, or the pieces could interleave.
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(io_error("write", ec));
  co_return Result<void>{};
}

// Ends the sending direction only: the peer reads end of stream, and this side can go on reading.
Task<Result<void>> TcpStream::close_write() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return std::unexpected(io_error("shutdown", ec));
  co_return Result<void>{};
}

void TcpStream::close() {
  boost::system::error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

// A v4-mapped IPv6 address, as a dual-stack socket reports for an IPv4 peer, becomes a plain Ip4
// component, so one peer has one form.
Multiaddr to_multiaddr(const asio::ip::tcp::endpoint& ep) {
  std::vector<Component> c;
  const auto a = ep.address();
  if (a.is_v4())
    c.emplace_back(mc::Ip4{a.to_v4().to_bytes()});
  else if (a.to_v6().is_v4_mapped())
    c.emplace_back(mc::Ip4{asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_bytes()});
  else
    c.emplace_back(mc::Ip6{a.to_v6().to_bytes()});
  c.emplace_back(mc::Tcp{ep.port()});
  return Multiaddr(std::move(c));
}

Multiaddr TcpStream::remote_address() const {
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  return ec ? Multiaddr() : to_multiaddr(ep);
}

Multiaddr TcpStream::local_address() const {
  boost::system::error_code ec;
  auto ep = socket_.local_endpoint(ec);
  return ec ? Multiaddr() : to_multiaddr(ep);
}

Result<TcpTarget> tcp_target(const Multiaddr& addr) {
  const Multiaddr bare = addr.without_peer_id();
  const auto& c = bare.components();
  // After the peer id is dropped, exactly a host and a TCP port must remain. Longer addresses,
  // such as WebSocket ones, are refused rather than cut short.
  if (c.size() != 2 || !std::holds_alternative<mc::Tcp>(c[1]))
    return fail(ErrorKind::Denied, "not a TCP address: " + addr.to_string());
  TcpTarget t;
  t.port = std::get<mc::Tcp>(c[1]).port;
  if (auto* v4 = std::get_if<mc::Ip4>(&c[0])) {
    // The text is made from the octets, so dial and bind can parse it back without meeting a
    // malformed address.
    t.host = asio::ip::address_v4(v4->octets).to_string();
    t.is_ip = true;
  } else if (auto* v6 = std::get_if<mc::Ip6>(&c[0])) {
    t.host = asio::ip::address_v6(v6->octets).to_string();
    t.is_ip = true;
  } else if (auto* d = std::get_if<mc::Dns>(&c[0])) {
    t.host = d->name;
  } else if (auto* d4 = std::get_if<mc::Dns4>(&c[0])) {
    t.host = d4->name;
    t.v4_only = true;
  } else if (auto* d6 = std::get_if<mc::Dns6>(&c[0])) {
    t.host = d6->name;
    t.v6_only = true;
  } else {
    return fail(ErrorKind::Denied, "not a TCP address: " + addr.to_string());
  }
  return t;
}

Task<Result<std::unique_ptr<TcpStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout) {
  co_return co_await dial(addr, timeout, std::nullopt);
}

// One timer covers both name resolution and all connection attempts. Its handler may still run
// after the coroutine has ended, which is why everything it touches is held by shared_ptr.
Task<Result<std::unique_ptr<TcpStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout,
                                              std::optional<asio::ip::tcp::endpoint> local) {
  auto target = tcp_target(addr);
  if (!target) co_return std::unexpected(target.error());
  auto ex = co_await asio::this_coro::executor;
  auto socket = std::make_shared<asio::ip::tcp::socket>(ex);
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(ex);
  auto timer = std::make_shared<asio::steady_timer>(ex, timeout);
  auto timed_out = std::make_shared<bool>(false);
  timer->async_wait([socket, resolver, timed_out](const boost::system::error_code& ec) {
    // A cancelled wait arrives with an error and must not close the socket or count as a timeout.
    if (ec) return;
    *timed_out = true;
    // Both steps are stopped, whichever is under way. Closing the socket also keeps async_connect
    // from going on to the next endpoint.
    resolver->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  struct CancelTimer {
    std::shared_ptr<asio::steady_timer> t;
    ~CancelTimer() { t->cancel(); }
  } cancel_timer{timer};

  boost::system::error_code ec;
  std::vector<asio::ip::tcp::endpoint> endpoints;
  if (target->is_ip) {
    endpoints.emplace_back(asio::ip::make_address(target->host), target->port);
  } else {
    auto results = co_await resolver->async_resolve(target->host, std::to_string(target->port),
                                                    asio::redirect_error(asio::use_awaitable, ec));
    // Checked before ec, which would otherwise report the cancelled lookup as a resolver error.
    if (*timed_out) co_return fail(ErrorKind::Timeout, "resolving " + target->host);
    if (ec) co_return std::unexpected(io_error("resolve " + target->host, ec));
    for (const auto& r : results) {
      const auto a = r.endpoint().address();
      if ((target->v4_only && !a.is_v4()) || (target->v6_only && !a.is_v6())) continue;
      endpoints.push_back(r.endpoint());
    }
    if (endpoints.empty()) co_return fail(ErrorKind::Io, "no address of the wanted family for " + target->host);
  }
  if (local) {
    // From the listener's port: one endpoint of the same family, from a socket bound first.
    for (const auto& ep : endpoints) {
      if (ep.protocol() != local->protocol()) continue;
      boost::system::error_code bind_ec;
      // The options only help if they are set after open and before bind, so each step runs only
      // if the last one succeeded.
      socket->open(ep.protocol(), bind_ec);
      if (!bind_ec) socket->set_option(asio::socket_base::reuse_address(true), bind_ec);
      if (!bind_ec) set_reuse_port(*socket, bind_ec);
      if (!bind_ec) socket->bind(*local, bind_ec);
      if (!bind_ec) {
        co_await socket->async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
        if (*timed_out) co_return fail(ErrorKind::Timeout, "connecting to " + addr.to_string());
        if (!ec) co_return std::make_unique<TcpStream>(std::move(*socket));
        // Refused or unreachable is the answer; a local endpoint that cannot be used is not.
        if (ec != asio::error::address_in_use && ec != boost::system::errc::address_not_available)
          co_return std::unexpected(io_error("connect to " + addr.to_string(), ec));
      }
      boost::system::error_code ignored;
      // The general attempt below goes through the whole list again, from a fresh socket with a
      // port chosen by the system.
      socket->close(ignored);
      break;
    }
  }
  co_await asio::async_connect(*socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (*timed_out) co_return fail(ErrorKind::Timeout, "connecting to " + addr.to_string());
  if (ec) co_return std::unexpected(io_error("connect to " + addr.to_string(), ec));
  co_return std::make_unique<TcpStream>(std::move(*socket));
}

Result<std::unique_ptr<TcpListener>> TcpListener::bind(const asio::any_io_executor& ex, const Multiaddr& addr) {
  return bind(ex, addr, false);
}

Result<std::unique_ptr<TcpListener>> TcpListener::bind(const asio::any_io_executor& ex, const Multiaddr& addr,
                                                       bool reuse_port) {
  auto target = tcp_target(addr);
  if (!target) return std::unexpected(target.error());
  if (!target->is_ip) return fail(ErrorKind::Denied, "can only listen on an IP address: " + addr.to_string());
  asio::ip::tcp::endpoint ep(asio::ip::make_address(target->host), target->port);
  asio::ip::tcp::acceptor acc(ex);
  boost::system::error_code ec;
  acc.open(ep.protocol(), ec);
  // Reuse lets the port be bound again while old connections from it linger. As with dialling, it
  // has to be set before bind.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && reuse_port) set_reuse_port(acc, ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(1024, ec);
  if (ec) return std::unexpected(io_error("listen on " + addr.to_string(), ec));
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(acc)));
}

Task<Result<std::unique_ptr<TcpStream>>> TcpListener::accept() {
  boost::system::error_code ec;
  auto s = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(io_error("accept", ec));
  co_return std::make_unique<TcpStream>(std::move(s));
}

// On an error this gives a default endpoint with port 0, where local_address gives an empty
// multiaddress. After binding to port 0, both report the port the system chose.
asio::ip::tcp::endpoint TcpListener::local_endpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

Multiaddr TcpListener::local_address() const {
  boost::system::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  return ec ? Multiaddr() : to_multiaddr(ep);
}

void TcpListener::close() {
  boost::system::error_code ec;
  acceptor_.close(ec);
}

}  // namespace p2p::tcp
