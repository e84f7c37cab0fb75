// Putting a compute event into the client's compute-event channel without letting a reader that
// lags stop the result side: a full channel is waited on, up to a bound, and then the event is
// given up (the caller logs it, naming the computation).
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client/compute_event.hpp"
#include "cvm_runtime/util/within.hpp"

namespace corvane_client::managers::result {

inline constexpr std::chrono::seconds kEventRoomLimit{5};

// The event is in the channel, or the reason it is not: the channel's "send failed because
// receiver is gone", or "compute-event channel stayed full for <n> s".
inline boost::asio::awaitable<std::expected<void, std::string>> push_event(
    ComputeEventSender& events, ComputeEvent event, std::chrono::steady_clock::duration limit = kEventRoomLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto sent = events.try_send(std::move(event));
    if (sent) co_return std::expected<void, std::string>{};
    if (sent.error().is_disconnected()) co_return std::unexpected(sent.error().display());
    event = std::move(sent.error().value);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    auto room = co_await cvm_runtime::util::within(events.wait_for_room(), deadline - now);
    if (!room) break;
  }
  co_return std::unexpected("compute-event channel stayed full for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
}

}  // namespace corvane_client::managers::result
