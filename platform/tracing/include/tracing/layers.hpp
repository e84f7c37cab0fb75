// The output layers: JSON lines, the forest console and the flat console.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tracing/subscriber.hpp"
#include "tracing/writer.hpp"

namespace tracing {

// Where console layers write; the default writes to standard output.
using Output = std::function<void(std::string_view)>;
Output stdout_output();

// "12.3µs": a duration with three significant digits in ns, µs, ms or s.
std::string format_duration(std::chrono::nanoseconds d);

// One JSON object per line for every event, and one per span when it closes: message "close",
// with the span's "time.busy" and "time.idle". Lines go to a non-blocking writer.
std::unique_ptr<Layer> json_layer(std::shared_ptr<NonBlockingWriter> writer);
// The JSON line of an event (exposed for tests and benchmarks).
std::string json_event_line(const Event& e);
std::string json_close_line(const SpanData& span);
// The same lines appended to `out`.
void append_json_event_line(std::string& out, const Event& e);
void append_json_close_line(std::string& out, const SpanData& span);

// Prints each root span, with its nested spans and events, as an indented tree when it closes.
std::unique_ptr<Layer> forest_layer(Output out = stdout_output());
// Writes one line per event.
std::unique_ptr<Layer> flat_layer(Output out = stdout_output());

}  // namespace tracing
