/*
 * Registers the transport's gauge and counters in make, then updates them through small functions
 * that take the resulting P2PMetrics. Only the error counter is split by a label, whose value
 * label derives from the error type; the other updates pass no labels, matching their empty lists
 * at registration.
 */
#include "p2p_transport/metrics.hpp"

#include <array>
#include <utility>

namespace p2p_transport::metrics {

std::string_view label(P2PErrorType t) {
  switch (t) {
    case P2PErrorType::Send:
      return "send";
    case P2PErrorType::Connection:
      return "connection";
    case P2PErrorType::NodeDiscovery:
      return "node_discovery";
    case P2PErrorType::ContentDiscovery:
      return "content_discovery";
  }
  // Reached when t matches none of the cases above; such a value is counted under send.
  return "send";
}

P2PMetrics P2PMetrics::make() {
  using ::metrics::maybe::MaybeMetric;
  P2PMetrics m;
  m.connected_peers = MaybeMetric<::metrics::GaugeFamily>::from_result(
      ::metrics::register_gauge_family("p2p_connected_peers", "Number of connected peers", {}));
  m.messages_sent = MaybeMetric<::metrics::CounterFamily>::from_result(
      ::metrics::register_counter_family("p2p_messages_sent_total", "Number of messages sent", {}));
  m.messages_acked = MaybeMetric<::metrics::CounterFamily>::from_result(
      ::metrics::register_counter_family("p2p_messages_acked_total", "Number of messages sent and acknowledged", {}));
  // The key "type" must match the one inc_by_type passes: a Connection error raises the series
  // whose type is connection.
  m.errors = MaybeMetric<::metrics::CounterFamily>::from_result(
      ::metrics::register_counter_family("p2p_errors_total", "Number of errors", {"type"}));
  m.dropped_events = MaybeMetric<::metrics::CounterFamily>::from_result(::metrics::register_counter_family(
      "p2p_dropped_events_total", "Number of network events dropped because the event queue was full", {}));
  return m;
}

// Called once per established connection, with the decrement once per closed one, so two
// connections to one peer raise the gauge by 2.
void inc_connected_peers(const P2PMetrics& m) { m.connected_peers.with_labels().inc(); }
void dec_connected_peers(const P2PMetrics& m) { m.connected_peers.with_labels().dec(); }
void inc_messages_sent(const P2PMetrics& m) { m.messages_sent.with_labels().inc(); }
void inc_messages_acked(const P2PMetrics& m) { m.messages_acked.with_labels().inc(); }
void inc_dropped_events(const P2PMetrics& m) { m.dropped_events.with_labels().inc(); }
void inc_by_type(const P2PMetrics& m, P2PErrorType t) {
  m.errors.with_labels(std::array<std::pair<std::string_view, std::string_view>, 1>{{{"type", label(t)}}}).inc();
}

}  // namespace p2p_transport::metrics
