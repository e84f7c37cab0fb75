// The transport's own metrics: open connections, messages sent and acknowledged, and errors by
// kind. A metric that could not be registered does nothing. Thread-safe; the transport task moves
// them from its handlers.
#pragma once

#include <string_view>

#include "metrics/maybe.hpp"

namespace p2p_transport::metrics {

enum class P2PErrorType { Send, Connection, NodeDiscovery, ContentDiscovery };

// The label value of the error counter's "type".
std::string_view label(P2PErrorType t);

struct P2PMetrics {
  ::metrics::maybe::MaybeMetric<::metrics::GaugeFamily> connected_peers;
  ::metrics::maybe::MaybeMetric<::metrics::CounterFamily> messages_sent;
  ::metrics::maybe::MaybeMetric<::metrics::CounterFamily> messages_acked;
  ::metrics::maybe::MaybeMetric<::metrics::CounterFamily> errors;
  ::metrics::maybe::MaybeMetric<::metrics::CounterFamily> dropped_events;

  // Registers "p2p_connected_peers", "p2p_messages_sent_total", "p2p_messages_acked_total",
  // "p2p_errors_total" (label "type") and "p2p_dropped_events_total" with the installed backend.
  static P2PMetrics make();
};

void inc_connected_peers(const P2PMetrics& m);
void dec_connected_peers(const P2PMetrics& m);
void inc_messages_sent(const P2PMetrics& m);
void inc_messages_acked(const P2PMetrics& m);
void inc_by_type(const P2PMetrics& m, P2PErrorType t);
// A network event that the full event queue refused (behaviour.hpp says which may be).
void inc_dropped_events(const P2PMetrics& m);

}  // namespace p2p_transport::metrics
