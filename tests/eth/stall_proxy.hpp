// A TCP forwarder on 127.0.0.1 (ephemeral port) in front of a chain endpoint, for tests of a
// stalled endpoint: while stalled, every new connection is accepted and then left without an
// answer; otherwise it is forwarded both ways. Runs on its own thread; destroying it closes
// everything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace eth_testing {

class StallProxy {
 public:
  // Forwards to 127.0.0.1:`target_port`.
  explicit StallProxy(std::uint16_t target_port);
  ~StallProxy();
  StallProxy(const StallProxy&) = delete;
  StallProxy& operator=(const StallProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_stalled(bool stalled) { stalled_ = stalled; }
  // Connections accepted while stalled.
  int stalled_connections() const { return stalled_count_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<int> stalled_count_{0};
  std::thread thread_;
};

}  // namespace eth_testing
