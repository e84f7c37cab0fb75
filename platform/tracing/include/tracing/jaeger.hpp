// Span export to Jaeger: endpoint selection, the resource of exported spans, and the batching
// exporter that a layer feeds with closed spans.
//
// The exporter keeps closed spans in a bounded queue (a full queue drops the span) and one thread
// sends them in batches, at most every schedule delay, through the sender of the chosen protocol:
// the agent (UDP, Thrift compact `emitBatch`), the collector over HTTP (Thrift binary `Batch` POSTed
// to "/api/traces") or the collector over gRPC. Senders never throw; a failed batch is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "tracing/error.hpp"
#include "tracing/subscriber.hpp"

namespace tracing {

enum class JaegerProtocol { Agent, CollectorHttp, CollectorGrpc };

struct JaegerEndpoint {
  JaegerProtocol protocol;
  std::string endpoint;  // what the sender is given
  std::string address;   // "127.0.0.1:6831", "[::1]:14268"
  bool notice;           // print "using remote jaeger collector: " + endpoint
};

// The address text of a socket address: address and port, brackets around IPv6.
std::string address_text(const boost::asio::ip::tcp::endpoint& ep);
// By port: 80 and 14268 HTTP collector, 6831 agent, 14250 gRPC collector; any other port fails
// with "Port N isn't supported".
std::expected<JaegerEndpoint, TracingError> select_jaeger_endpoint(const boost::asio::ip::tcp::endpoint& ep);
// Appends ":14268" to a text without a colon and resolves it; the first address, or nullopt when
// it does not resolve.
std::optional<boost::asio::ip::tcp::endpoint> resolve_jaeger_endpoint(std::string text);

using Attributes = std::vector<std::pair<std::string, std::string>>;
// The five attributes of every exported span's process, in order.
Attributes resource_attributes(const std::optional<std::string>& service_name);

// A closed span as exported.
struct ExportedSpan {
  std::array<std::uint8_t, 16> trace_id;
  std::uint64_t span_id;
  std::uint64_t parent_span_id;  // 0 for a root
  std::string operation_name;
  std::int64_t start_us;  // since the Unix epoch
  std::int64_t duration_us;
  Attributes tags;
  struct Log {
    std::int64_t timestamp_us;
    Attributes fields;
  };
  std::vector<Log> logs;
};

struct ExportBatch {
  std::string service_name;
  Attributes process_tags;
  std::vector<ExportedSpan> spans;
};

class SpanSender {
 public:
  virtual ~SpanSender() = default;
  // Sends one batch; an error text on failure.
  virtual std::optional<std::string> send(const ExportBatch& batch) = 0;
};

std::unique_ptr<SpanSender> agent_sender(const boost::asio::ip::tcp::endpoint& agent);
std::unique_ptr<SpanSender> http_collector_sender(const std::string& url, std::chrono::milliseconds timeout);
std::unique_ptr<SpanSender> grpc_collector_sender(const std::string& address, std::chrono::milliseconds timeout);

struct BatchSettings {
  std::size_t max_queue_size = 2048;
  std::chrono::milliseconds schedule_delay{5000};
  std::size_t max_export_batch_size = 512;
  std::chrono::milliseconds export_timeout{30000};
  // From OTEL_BSP_MAX_QUEUE_SIZE, OTEL_BSP_SCHEDULE_DELAY, OTEL_BSP_MAX_EXPORT_BATCH_SIZE and
  // OTEL_BSP_EXPORT_TIMEOUT (milliseconds); unset or invalid values keep the defaults.
  static BatchSettings from_env();
};

class JaegerExporter {
 public:
  JaegerExporter(std::unique_ptr<SpanSender> sender, std::string service_name, Attributes process_tags,
                 BatchSettings settings);
  ~JaegerExporter();  // sends what is queued, then stops
  JaegerExporter(const JaegerExporter&) = delete;

  void enqueue(ExportedSpan span);
  // Sends everything queued so far and waits for it.
  void flush();
  std::uint64_t dropped() const;

 private:
  void run();

  std::unique_ptr<SpanSender> sender_;
  std::string service_name_;
  Attributes process_tags_;
  BatchSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<ExportedSpan> queue_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t handled_ = 0;
  std::uint64_t dropped_ = 0;
  bool flush_requested_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct SpanLimits;
// Turns every closed span (with the events inside it as logs) into an exported span, keeping the
// first `limits.attributes` tags and the first `limits.events` logs.
std::unique_ptr<Layer> jaeger_layer(std::shared_ptr<JaegerExporter> exporter);
std::unique_ptr<Layer> jaeger_layer(std::shared_ptr<JaegerExporter> exporter, const SpanLimits& limits);

}  // namespace tracing
