// The local node cluster as a process of its own (the program corvane-test-cluster), so that a
// benchmark can tell the client's CPU time (its own process) apart from the nodes' (this one).
//
// Started with posix_spawn: its stdout goes to a temporary file, read until its JSON line (cluster
// id and bootnodes) shows up, bounded; its stderr to /dev/null. Ended with SIGTERM, then SIGKILL if
// it has not gone within five seconds, and always reaped. A process that ends without running the
// destructor (std::terminate, exit) still ends the cluster through the guard below; a crash by
// signal does not, and leaves the cluster to be killed by hand.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/string_generator.hpp>
#include <nlohmann/json.hpp>

#include "cvm_runtime/uuid.hpp"

extern char** environ;

namespace cluster_process {

using namespace std::chrono_literals;

namespace detail {

// The running cluster's pid, for the guard that ends it when the process ends without unwinding.
inline std::atomic<pid_t> g_running{-1};

inline void kill_running() {
  const pid_t pid = g_running.exchange(-1);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

inline void install_guard() {
  static const bool installed = [] {
    std::atexit(kill_running);
    static const std::terminate_handler previous = std::set_terminate([] {
      kill_running();
      if (previous) previous();
      std::abort();
    });
    return true;
  }();
  (void)installed;
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace detail

// The process's own CPU time (every thread), in ms: user + system, or system alone.
inline double self_cpu_ms(bool system_only = false) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return (system_only ? 0 : ms(usage.ru_utime)) + ms(usage.ru_stime);
}

// This process's minor page faults so far (every thread).
inline double self_minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

class ClusterProcess {
 public:
  // Spawns `program` with `args` and waits up to `limit` for its JSON line; the error says why not.
  static std::expected<std::unique_ptr<ClusterProcess>, std::string> start(const std::string& program,
                                                                           const std::vector<std::string>& args,
                                                                           std::chrono::seconds limit = 60s) {
    detail::install_guard();
    std::unique_ptr<ClusterProcess> p(new ClusterProcess());
    char name[] = "/tmp/corvane-cluster-XXXXXX";
    const int out = ::mkstemp(name);
    if (out < 0) return std::unexpected("cannot create the cluster's output file");
    p->out_path_ = name;
    ::close(out);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, name, O_WRONLY | O_TRUNC, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected("cannot start " + program + ": " + std::strerror(spawned));
    p->pid_ = pid;
    detail::g_running.store(pid);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        p->pid_ = -1;
        detail::g_running.store(-1);
        return std::unexpected("the cluster program exited at start (status " + std::to_string(status) + ")");
      }
      std::istringstream lines(detail::read_all(p->out_path_));
      for (std::string line; std::getline(lines, line) && !lines.eof();) {  // whole lines only
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("cluster_id") || !j.contains("bootnodes")) continue;
        try {
          p->id_ = boost::uuids::string_generator()(j["cluster_id"].get<std::string>());
          for (const auto& b : j["bootnodes"]) p->bootnodes_.push_back(b.get<std::string>());
        } catch (const std::exception& e) {
          return std::unexpected(std::string("the cluster's line does not parse: ") + e.what());
        }
        return p;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::unexpected("the cluster did not print its line within " + std::to_string(limit.count()) + " s");
  }

  // A cluster someone else started (and stops): its CPU is read, it is never signalled.
  static std::unique_ptr<ClusterProcess> attach(pid_t pid, cvm_runtime::Uuid id, std::vector<std::string> bootnodes) {
    std::unique_ptr<ClusterProcess> p(new ClusterProcess());
    p->pid_ = pid;
    p->owned_ = false;
    p->id_ = id;
    p->bootnodes_ = std::move(bootnodes);
    return p;
  }

  ~ClusterProcess() {
    if (pid_ > 0 && owned_) {
      ::kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) std::this_thread::sleep_for(50ms);
      }
      if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
      detail::g_running.store(-1);
    }
    if (!out_path_.empty()) ::unlink(out_path_.c_str());
  }
  ClusterProcess(const ClusterProcess&) = delete;
  ClusterProcess& operator=(const ClusterProcess&) = delete;

  const cvm_runtime::Uuid& id() const { return id_; }
  const std::vector<std::string>& bootnodes() const { return bootnodes_; }
  pid_t pid() const { return pid_; }

  // The cluster's CPU time so far (user + system of every thread, /proc/<pid>/stat), in ms; its
  // resolution is one clock tick (10 ms on most systems).
  std::optional<double> cpu_ms() const {
    const std::string stat = detail::read_all("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = stat.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state (3), ..., utime (14), stime (15).
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    if (!fields) return std::nullopt;
    return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  ClusterProcess() = default;
  pid_t pid_ = -1;
  bool owned_ = true;
  std::string out_path_;
  cvm_runtime::Uuid id_{};
  std::vector<std::string> bootnodes_;
};

}  // namespace cluster_process
