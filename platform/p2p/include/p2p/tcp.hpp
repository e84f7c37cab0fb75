// TCP transport: dialling and listening on /ip4, /ip6 and /dns* addresses with /tcp, no-delay on.
//
// `TcpStream` buffers its reads so that the small reads of protocol negotiation cost no system call
// each; the buffer is allocated when the first bytes arrive, so a connection that sends nothing costs
// no buffer. Dials are bounded by the timeout given; a timeout closes the socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "p2p/byte_stream.hpp"
#include "p2p/multiaddr.hpp"

namespace p2p::tcp {

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(asio::ip::tcp::socket socket);

  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override;
  Task<Result<void>> write(std::span<const std::uint8_t> data) override;
  Task<Result<void>> close_write() override;
  void close() override;
  // The socket is handed to the context of `ex`, its buffered bytes kept.
  bool move_to(const asio::any_io_executor& ex) override;

  // The remote and local endpoints as /ip4|ip6/.../tcp/... addresses (empty when unknown).
  Multiaddr remote_address() const;
  Multiaddr local_address() const;
  // For socket options.
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  std::unique_ptr<std::uint8_t[]> rbuf_;  // allocated on the first small read that finds data
  std::size_t rpos_ = 0, rend_ = 0;
};

Multiaddr to_multiaddr(const asio::ip::tcp::endpoint& ep);

// The host (IP address or domain name, with the address families allowed) and port of a TCP
// multiaddr; Denied for addresses this transport cannot dial or listen on (e.g. /ws, /p2p-circuit).
struct TcpTarget {
  std::string host;
  std::uint16_t port = 0;
  bool is_ip = false;
  bool v4_only = false, v6_only = false;
};
Result<TcpTarget> tcp_target(const Multiaddr& addr);

// Resolves and connects, bounded in time as a whole.
Task<Result<std::unique_ptr<TcpStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout);
// The same from a given local endpoint (port reuse: the socket may share a listener's port, which
// must have been bound with `reuse_port`). When that endpoint cannot be used (bound already towards
// the same remote endpoint, another address family, ...), dials from a port of the system's choice.
Task<Result<std::unique_ptr<TcpStream>>> dial(const Multiaddr& addr, std::chrono::milliseconds timeout,
                                              std::optional<asio::ip::tcp::endpoint> local);

class TcpListener {
 public:
  // Binds and listens (port 0 picks a free port); the bound address is `local_address()`.
  static Result<std::unique_ptr<TcpListener>> bind(const asio::any_io_executor& ex, const Multiaddr& addr);
  // With `reuse_port`, outgoing connections may be bound to the listener's port (SO_REUSEPORT).
  static Result<std::unique_ptr<TcpListener>> bind(const asio::any_io_executor& ex, const Multiaddr& addr,
                                                   bool reuse_port);
  asio::ip::tcp::endpoint local_endpoint() const;
  // The next connection. An error (EMFILE, ECONNABORTED, ...) leaves the listener open unless it
  // was closed: check `is_open()` before accepting again.
  Task<Result<std::unique_ptr<TcpStream>>> accept();
  Multiaddr local_address() const;
  bool is_open() const { return acceptor_.is_open(); }
  void close();

 private:
  explicit TcpListener(asio::ip::tcp::acceptor a) : acceptor_(std::move(a)) {}
  asio::ip::tcp::acceptor acceptor_;
};

}  // namespace p2p::tcp
