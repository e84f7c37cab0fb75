// Starts the js-libp2p peer (tests/p2p/libp2p_peer.mjs) as a child process and talks to it over
// its standard input and output, one JSON line per command and answer. The child is killed when this
// object goes, whatever happened (and by the kernel if the test process dies first).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "p2p/byte_stream.hpp"
#include "runtime/deadline.hpp"
#include "testkit/oracle.hpp"

namespace p2p::test {

class NodePeer {
 public:
  // `script` is relative to the source tree; `argument`, when given, is passed as its one argument.
  explicit NodePeer(asio::io_context& io, std::string script = "tests/p2p/libp2p_peer.mjs", std::string argument = {})
      : in_(io), out_(io), script_(std::move(script)), argument_(std::move(argument)) {}
  ~NodePeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  // Starts the peer and waits for its first line; nullopt when it cannot start in time.
  Task<std::optional<nlohmann::json>> start() {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) co_return std::nullopt;
    const std::string dir = testkit::source_dir().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      if (argument_.empty())
        ::execlp("node", "node", script_.c_str(), static_cast<char*>(nullptr));
      else
        ::execlp("node", "node", script_.c_str(), argument_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_.assign(to_child[1]);
    out_.assign(from_child[0]);
    if (pid_ < 0) co_return std::nullopt;
    co_return co_await read_line(std::chrono::seconds(30));
  }

  // Sends a command and waits for the answer with its id; other lines are kept as events.
  Task<std::optional<nlohmann::json>> call(nlohmann::json cmd, std::chrono::seconds limit = std::chrono::seconds(60)) {
    cmd["id"] = ++next_id_;
    const std::string line = cmd.dump() + "\n";
    boost::system::error_code ec;
    co_await asio::async_write(in_, asio::buffer(line), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    for (;;) {
      auto j = co_await read_line(limit);
      if (!j) co_return std::nullopt;
      if (j->contains("id") && (*j)["id"] == next_id_) co_return j;
      events.push_back(*j);
    }
  }

  std::vector<nlohmann::json> events;

 private:
  Task<std::optional<nlohmann::json>> read_line(std::chrono::seconds limit) {
    Deadline deadline(out_.get_executor(), limit, [this] {
      boost::system::error_code ignored;
      out_.cancel(ignored);
    });
    boost::system::error_code ec;
    const std::size_t n =
        co_await asio::async_read_until(out_, buf_, '\n', asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    std::string line(asio::buffers_begin(buf_.data()),
                     asio::buffers_begin(buf_.data()) + static_cast<std::ptrdiff_t>(n));
    buf_.consume(n);
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) co_return std::nullopt;
    co_return j;
  }

  asio::posix::stream_descriptor in_, out_;
  asio::streambuf buf_;
  std::string script_, argument_;
  pid_t pid_ = -1;
  int next_id_ = 0;
};

}  // namespace p2p::test
