// Protobuf's own log lines (a message that cannot be parsed, a missing required field, ...) go
// through the project's logger, target "p2p::protobuf", instead of the host's standard error.
//
// What protobuf complains about here comes from peers' messages, whose decoders already return the
// failure as a value: so a complaint is logged at DEBUG, and at most once per `kProtobufLogInterval`
// (the next line says how many were left out), so that a peer sending malformed messages cannot
// flood any output. A fatal protobuf line is logged at ERROR, unthrottled.
//
// Threads: `route_protobuf_log` may be called from any thread, any number of times; the first call
// installs the handler for the whole process, replacing any handler installed before it. Every
// decoder of a protobuf message calls it first.
#pragma once

#include <chrono>

namespace p2p::detail {

inline constexpr std::chrono::seconds kProtobufLogInterval{10};

void route_protobuf_log();

}  // namespace p2p::detail
