// The usage tracker: one per client. It reads the user's tracking configuration once, at creation;
// when tracking is enabled, each `send_event` hands one usage event to a background sender with a
// bounded queue (a full queue drops the event). Nothing here fails an operation or throws: a
// missing, unreadable, invalid or disabled configuration makes the tracker inert, and a failed
// delivery is only logged (target "client_metrics").
//
// `send_event` may be called from any thread. Destroying the tracker gives the queued events at
// most `kShutdownWait` to go out, drops the rest (the request in progress included) with one WARN
// naming how many, and joins the sender thread.
#pragma once

#include <chrono>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client_metrics/track_client.hpp"

namespace client_metrics {

using ExtraParams = std::map<std::string, std::string>;

inline constexpr std::size_t kQueuedEvents = 256;
inline constexpr std::chrono::milliseconds kShutdownWait{1000};

class ClientMetrics {
 public:
  // With the application "corvane", the fixed site identifier and the build's commit hash.
  static std::unique_ptr<ClientMetrics> create(std::string client_name);
  // An explicit track client (tests); nullopt: build the standard one when enabled.
  static std::unique_ptr<ClientMetrics> make(std::string client_name, std::string commit_version,
                                             std::optional<std::shared_ptr<TrackClient>> client = std::nullopt);
  ~ClientMetrics();

  bool enabled() const { return state_ != nullptr; }
  void send_event(std::string command, std::optional<std::string> error = std::nullopt,
                  std::optional<ExtraParams> extra = std::nullopt);
  void send_named_event(std::string_view command) { send_event(std::string(command)); }
  // Waits until every event queued so far has been delivered or dropped.
  void flush();

  struct State {
    std::string tracking_id;
    std::string bin_name;
    std::string commit_version;
    std::optional<std::string> wallet_address;
    std::shared_ptr<TrackClient> client;
  };
  // The event of one command (exposed for tests).
  static std::expected<TrackEvent, TrackError> build_event(const State& state, const std::string& command,
                                                           std::optional<std::string> error,
                                                           std::optional<ExtraParams> extra);

 private:
  struct Sender;
  explicit ClientMetrics(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::unique_ptr<Sender> sender_;
};

}  // namespace client_metrics
