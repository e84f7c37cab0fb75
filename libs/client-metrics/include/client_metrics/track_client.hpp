// The request that delivers one usage event to the analytics service: a GET of the tracking
// endpoint with the event as its query, over the project's HTTPS client (10 s for the whole
// exchange unless the options say otherwise). Immutable after construction; `track` may run
// concurrently from any number of coroutines.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_metrics/track_event.hpp"
#include "http/client.hpp"

namespace client_metrics {

// A failure with a message and, where it wraps an HTTP failure, that failure. `display()` is the
// message alone.
class TrackError {
 public:
  explicit TrackError(std::string message, std::optional<http::HttpError> cause = std::nullopt)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  const std::string& display() const { return message_; }
  const std::optional<http::HttpError>& cause() const { return cause_; }
  std::string debug() const { return "TrackError(" + message_ + ")"; }

 private:
  std::string message_;
  std::optional<http::HttpError> cause_;
};

inline constexpr const char* kTrackUserAgent = "corvane-client-metrics/0.1";
inline constexpr std::chrono::seconds kTrackTimeout{10};
// Bytes of an error answer's body kept in the error text.
inline constexpr std::size_t kErrorBodyLimit = 1024;

class TrackClient {
 public:
  // The endpoint "https://<application>.<analytics domain>/ppms.php".
  static std::expected<TrackClient, TrackError> make(const std::string& application, std::string site_id);
  // Any endpoint (tests point it at a local server); `options` carries the timeout and trust.
  TrackClient(http::Url endpoint, std::string site_id, http::Options options);

  const http::Url& endpoint() const { return client_.url(); }
  const std::string& site_id() const { return site_id_; }

  // Completes idsite, rec and r where absent and sends the event. Success for a status from 200
  // to 299; otherwise "Failed to track: Status: <code reason> Body: \n <body>".
  boost::asio::awaitable<std::expected<void, TrackError>> track(TrackEvent event) const;

 private:
  http::Client client_;
  std::string site_id_;
};

}  // namespace client_metrics
