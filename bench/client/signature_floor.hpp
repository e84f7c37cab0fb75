// The cryptographic floor of a client operation: the Ed25519ph signatures and verifications it
// must do, over the sizes of the messages it actually signed and checked, timed alone in the same run.
//
// What an operation signed and checked is read from one run of it at INFO: the transport's lines
// ("Sending message to <party>: <message>", "Received message from <party>: <message>") name the
// messages, the codec's frame sizes give their sizes. A message sent to several parties is signed
// once (Ed25519 is deterministic: one signature serves every recipient), so the floor counts one
// signature per distinct signed message sent; a signed message received is verified on arrival.
// Set OPS_BENCH_FLOOR_LINES to see the lines with their sizes.
#pragma once

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "serde/frame.hpp"
#include "user_keypair/ed25519ph.hpp"
#include "user_keypair/user_keypair.hpp"

namespace signature_floor {

// The node messages that carry a payload signed by the user, by their texts in the transport's
// lines: sent, the schedule requests and the particles of a store or update; received, a compute
// announcement (the nodes' own messages are authenticated by the connection, not signed).
inline bool carries_signature(bool sent, std::string_view text) {
  static constexpr std::string_view kSent[] = {
      "(ScheduleStoreSecret",         "(ScheduleUpdateSecret",      "(ScheduleRetrieveSecret", "(ScheduleDeleteSecrets",
      "(ScheduleRetrievePermissions", "(ScheduleUpdatePermissions", "(ScheduleStoreProgram",   "(SchedulerCompute",
      "ScheduleComputeResult"};
  if (!sent) return text.find("ScheduleComputeResult") != std::string_view::npos;
  if ((text.starts_with("Compute(StoreSecret(") || text.starts_with("Compute(UpdateSecret(")) &&
      text.find("StateMachine(") != std::string_view::npos)
    return true;
  for (auto marker : kSent)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

// What one operation signed and verified: the frame size of each message (its signed bytes and
// their envelope, an upper bound of the signed bytes).
struct Work {
  std::vector<std::size_t> signatures;
  std::vector<std::size_t> verifications;
  std::string shown() const {
    return std::to_string(signatures.size()) + " sig + " + std::to_string(verifications.size()) + " ver";
  }
};

// A log sink that, while recording, pairs the transport's lines with the sizes of the frames
// encoded and decoded for them, and makes them a `Work`. A message is logged after it is decoded
// and before it is encoded, on the same thread: once per recipient when it goes to several, and
// encoded once for all of them. A frame encoded sizes the lines of its thread logged since the
// last one with the text of the latest; a line left without a size (a message equal to the one
// before it, not encoded again) takes that of an earlier line of the same text.
class Recorder : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    ++recording();
    previous_ = serde::frame::detail::observer().load();
    current() = this;
    serde::frame::set_size_observer(&observed);
    on_ = true;
  }
  Work stop() {
    serde::frame::set_size_observer(previous_);
    std::lock_guard lock(mutex_);
    on_ = false;
    current() = nullptr;
    Work work;
    std::set<std::string, std::less<>> sent;
    const bool show = std::getenv("OPS_BENCH_FLOOR_LINES") != nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      auto& l = lines_[i];
      for (std::size_t j = 0; l.sent && l.size == 0 && j < i; ++j)
        if (lines_[j].sent && lines_[j].size > 0 && lines_[j].text == l.text) l.size = lines_[j].size;
    }
    for (const auto& l : lines_) {
      if (show) std::fprintf(stderr, "FLOOR %s %zu %s\n", l.sent ? "out" : "in", l.size, l.text.c_str());
      if (!carries_signature(l.sent, l.text)) continue;
      if (!l.sent) {
        work.verifications.push_back(l.size);
      } else if (sent.emplace(l.text + "/" + std::to_string(l.size)).second) {  // not the same to another party
        work.signatures.push_back(l.size);
      }
    }
    return work;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!on_) return;
    const std::string_view text(msg.payload.data(), msg.payload.size());
    const bool sent = text.starts_with("Sending message to ");
    if (!sent && !text.starts_with("Received message from ")) return;
    const auto colon = text.find(": ");
    if (colon == std::string_view::npos) return;
    lines_.push_back(Line{sent, std::string(text.substr(colon + 2)), sent ? 0 : std::exchange(last_in(), 0)});
    if (sent) pending_out().push_back(lines_.size() - 1);
  }
  void flush_() override {}

 private:
  struct Line {
    bool sent;
    std::string text;
    std::size_t size;
  };
  static Recorder*& current() {
    static Recorder* r = nullptr;
    return r;
  }
  static std::size_t& last_in() {
    thread_local std::size_t n = 0;
    return n;
  }
  // This thread's lines sent since its last encoding, in this recording.
  static std::vector<std::size_t>& pending_out() {
    thread_local std::vector<std::size_t> lines;
    thread_local unsigned seen = 0;
    if (seen != recording()) {
      lines.clear();
      seen = recording();
    }
    return lines;
  }
  static unsigned& recording() {  // counts the recordings; changed under the mutex
    static unsigned n = 0;
    return n;
  }
  static void observed(std::string_view operation, std::size_t size) {
    Recorder* r = current();
    if (!r) return;
    if (operation == "incoming") {
      last_in() = size;
      return;
    }
    if (operation != "outgoing") return;
    std::lock_guard lock(r->mutex_);
    auto pending = std::exchange(pending_out(), {});
    if (pending.empty() || pending.back() >= r->lines_.size()) return;
    const std::string latest = r->lines_[pending.back()].text;
    for (const std::size_t i : pending)
      if (i < r->lines_.size() && r->lines_[i].text == latest) r->lines_[i].size = size;
  }

  bool on_ = false;
  serde::frame::SizeObserver previous_ = nullptr;
  std::vector<Line> lines_;
};

// The median time (ms) of `f` over `runs` calls.
template <class F>
double median_ms(F&& f, int runs = 101) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto t = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
  return times[static_cast<std::size_t>(runs / 2)];
}

// The time (ms) of exactly the signatures and verifications of `work`, with the system's signature
// context, each over bytes of its own size.
inline double floor_ms(const Work& work, const user_keypair::UserKeypair& key) {
  namespace am = cvm_runtime::authentication_message;
  const auto context = am::context_bytes(am::signature_context);
  double total = 0;
  for (std::size_t n : work.signatures) {
    const std::vector<std::uint8_t> bytes(n, 0x5a);
    total += median_ms([&] {
      auto s = key.sign(bytes, context);
      benchmark::DoNotOptimize(s);
    });
  }
  for (std::size_t n : work.verifications) {
    const std::vector<std::uint8_t> bytes(n, 0x5a);
    const auto signature = key.sign(bytes, context);
    if (!signature) continue;
    const std::span<const std::uint8_t, 32> pk(key.public_key().data(), 32);
    const std::span<const std::uint8_t, 64> token(signature->data(), 64);
    total += median_ms([&] {
      bool ok = crypto_core_ed25519_is_valid_point(pk.data()) == 1 &&
                user_keypair::ed25519ph::verify(pk, bytes, context, token);
      benchmark::DoNotOptimize(ok);
    });
  }
  return total;
}

}  // namespace signature_floor
