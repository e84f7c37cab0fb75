// What the host itself allows a fan-out: the same shape as the transport's fan-out, with nothing of
// the transport in it. Plain blocking loopback TCP sockets; every party is an echo thread of its own;
// the sender's connections are spread over as many sender threads as the transport's sender has
// workers, each woken for a round as a worker is (a condition variable), the caller being the first.
// A round writes the payload to n parties and reads every echo back.
//
// What an n-party round costs beyond a one-party round is what the host adds for n parties at the
// least: the wake-ups of sleeping threads and the loopback's own work, which no transport can take
// off. A transport's n-party fan-out cannot take less than its own one send plus that; on a host
// whose threads wake slowly (a virtual machine whose idle processors are given to others) that alone
// is a large share of the fan-out.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace transport_bench {

class HostFloor {
 public:
  HostFloor(std::size_t parties, std::size_t sender_threads) : threads_(sender_threads) {
    namespace ip = boost::asio::ip;
    ip::tcp::acceptor acceptor(io_, {ip::make_address("127.0.0.1"), 0});
    for (std::size_t i = 0; i < parties; ++i) {
      auto& out = senders_.emplace_back(io_);
      out.connect(acceptor.local_endpoint());
      out.set_option(ip::tcp::no_delay(true));
      auto in = std::make_unique<ip::tcp::socket>(acceptor.accept());
      in->set_option(ip::tcp::no_delay(true));
      echoes_.emplace_back([s = in.get()] {
        std::vector<std::uint8_t> buf;
        boost::system::error_code ec;
        for (;;) {
          std::uint64_t size = 0;
          boost::asio::read(*s, boost::asio::buffer(&size, sizeof size), ec);
          if (ec) return;
          buf.resize(size);
          boost::asio::read(*s, boost::asio::buffer(buf), ec);
          if (!ec) boost::asio::write(*s, boost::asio::buffer(buf), ec);
          if (ec) return;
        }
      });
      receivers_.push_back(std::move(in));
    }
    for (std::size_t t = 1; t < threads_; ++t) helpers_.emplace_back([this, t] { helper(t); });
  }

  ~HostFloor() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& h : helpers_) h.join();
    boost::system::error_code ec;
    for (auto& s : senders_) (void)s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    for (auto& e : echoes_) e.join();
  }

  // One round to the first n parties; false if a socket failed.
  bool round(std::size_t n, std::size_t bytes) {
    payload_.assign(bytes, 7);
    {
      std::lock_guard lock(mutex_);
      n_ = n;
      left_ = n;
      ++generation_;
    }
    if (n > 1) start_.notify_all();
    exchange(0, n, bytes);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return left_ == 0; });
    return ok_;
  }

 private:
  void helper(std::size_t t) {
    std::uint64_t seen = 0;
    for (;;) {
      std::size_t n = 0, bytes = 0;
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        n = n_;
        bytes = payload_.size();
      }
      exchange(t, n, bytes);
    }
  }

  // Writes to this thread's share of the n parties, then reads their echoes. The payload is read only
  // while this thread's share is unanswered, so never while the next round is set up.
  void exchange(std::size_t t, std::size_t n, std::size_t bytes) {
    if (t >= n) return;
    std::size_t mine = 0;
    bool ok = true;
    boost::system::error_code ec;
    const std::uint64_t size = bytes;
    for (std::size_t i = t; i < n; i += threads_, ++mine) {
      const std::vector<boost::asio::const_buffer> frame{boost::asio::buffer(&size, sizeof size),
                                                         boost::asio::buffer(payload_)};
      boost::asio::write(senders_[i], frame, ec);
      ok = ok && !ec;
    }
    std::vector<std::uint8_t> echo(bytes);
    for (std::size_t i = t; i < n; i += threads_) {
      boost::asio::read(senders_[i], boost::asio::buffer(echo), ec);
      ok = ok && !ec;
    }
    std::lock_guard lock(mutex_);
    ok_ = ok_ && ok;
    left_ -= mine;
    if (left_ == 0) done_.notify_all();
  }

  boost::asio::io_context io_;
  const std::size_t threads_;
  std::vector<boost::asio::ip::tcp::socket> senders_;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> receivers_;
  std::vector<std::thread> echoes_, helpers_;
  std::vector<std::uint8_t> payload_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::uint64_t generation_ = 0;
  std::size_t n_ = 0, left_ = 0;
  bool ok_ = true, stopping_ = false;
};

}  // namespace transport_bench
