// How trace context crosses process boundaries in text maps (HTTP headers, message metadata): the
// process-wide choice of format, and the Jaeger format itself.
//
// Jaeger writes one entry, "uber-trace-id", whose value is the trace id (32 lower-case hex digits),
// the span id (16), the deprecated parent span id (always "0" when written) and the flags (1 sampled,
// 0 not), separated by colons. Reading accepts shorter ids (left-padded with zeros), the colons
// percent-encoded as "%3A", and flags in hex where bit 1 (debug) implies sampled; a zero trace or
// span id, or any other shape, is no context.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tracing {

enum class Propagator { None, Jaeger };

// Any thread; the set-up sets it once, before spans are exported.
void set_text_map_propagator(Propagator propagator);
Propagator text_map_propagator();

struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::uint64_t span_id = 0;
  bool sampled = false;
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

inline constexpr std::string_view kJaegerTraceHeader = "uber-trace-id";

std::string jaeger_inject(const SpanContext& context);
std::optional<SpanContext> jaeger_extract(std::string_view value);

}  // namespace tracing
