/*
 * Exports closed spans to Jaeger from a background thread. JaegerLayer converts each closed span
 * into an ExportedSpan and enqueues it; the exporter's thread takes batches off the queue and
 * hands them to the SpanSender, so the code closing a span does not wait for the network. The
 * mutex guards the queue, counters and flags, wake_ rouses the worker and done_ releases callers
 * of flush(). Helpers resolve the configured address and choose the protocol from its port.
 */
#include "tracing/jaeger.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tracing/jaeger_pipeline.hpp"

namespace tracing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string address_text(const tcp::endpoint& ep) {
  const auto a = ep.address();
  return a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), ep.port()) : fmt::format("{}:{}", a.to_string(), ep.port());
}

std::expected<JaegerEndpoint, TracingError> select_jaeger_endpoint(const tcp::endpoint& ep) {
  const std::string address = address_text(ep);
  switch (ep.port()) {
    case 80:
    case 14268:
      return JaegerEndpoint{JaegerProtocol::CollectorHttp, "http://" + address + "/api/traces", address, true};
    case 6831:
      return JaegerEndpoint{JaegerProtocol::Agent, address, address, false};
    case 14250:
      return JaegerEndpoint{JaegerProtocol::CollectorGrpc, address, address, true};
    default:
      return std::unexpected(TracingError(fmt::format("Port {} isn't supported", ep.port())));
  }
}

std::optional<tcp::endpoint> resolve_jaeger_endpoint(std::string text) {
  // A bare host gets the HTTP collector port. Splitting at the last colon keeps the colons of a
  // bracketed IPv6 host, whose brackets are then removed for the resolver. The lookup blocks, and
  // its first result is used.
  if (text.find(':') == std::string::npos) text += ":14268";
  const std::size_t colon = text.rfind(':');
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  const auto results = resolver.resolve(host, port, ec);
  if (ec || results.empty()) return std::nullopt;
  return results.begin()->endpoint();
}

Attributes resource_attributes(const std::optional<std::string>& service_name) {
  const std::string name = service_name.value_or("node");
  return {{"version", "0.1.0"},
          {"service.os", "linux"},
          {"service.arch", "x86_64"},
          {"service.host", name},
          {"service.name", name}};
}

BatchSettings BatchSettings::from_env() {
  BatchSettings s;
  auto read = [](const char* name) -> std::optional<unsigned long> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (*end != '\0') return std::nullopt;
    return n;
  };
  // Zero is ignored for both sizes: a queue of 0 would drop every span, and a batch of 0 would
  // keep run() looping without removing anything.
  if (auto v = read("OTEL_BSP_MAX_QUEUE_SIZE"); v && *v > 0) s.max_queue_size = *v;
  if (auto v = read("OTEL_BSP_SCHEDULE_DELAY")) s.schedule_delay = std::chrono::milliseconds(*v);
  if (auto v = read("OTEL_BSP_MAX_EXPORT_BATCH_SIZE"); v && *v > 0) s.max_export_batch_size = *v;
  if (auto v = read("OTEL_BSP_EXPORT_TIMEOUT")) s.export_timeout = std::chrono::milliseconds(*v);
  // A batch larger than the queue could never fill, so enqueue() would not wake the worker. A
  // queue of 100 with a batch of 512 gives batches of 100.
  s.max_export_batch_size = std::min(s.max_export_batch_size, s.max_queue_size);
  return s;
}

// The worker starts during construction and uses the sender, settings and queue at once, so
// thread_ has to be initialised after them.
JaegerExporter::JaegerExporter(std::unique_ptr<SpanSender> sender, std::string service_name, Attributes process_tags,
                               BatchSettings settings)
    : sender_(std::move(sender)),
      service_name_(std::move(service_name)),
      process_tags_(std::move(process_tags)),
      settings_(settings),
      thread_([this] { run(); }) {}

JaegerExporter::~JaegerExporter() {
  {
    // Set under the lock so the worker cannot miss it between testing its condition and going to
    // sleep. run() drains the queue before join() returns.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JaegerExporter::enqueue(ExportedSpan span) {
  bool full_batch = false;
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the new span instead of blocking the caller. Dropped spans are not in
    // enqueued_, so flush() does not wait for them.
    if (stopping_ || queue_.size() >= settings_.max_queue_size) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(span));
    ++enqueued_;
    full_batch = queue_.size() >= settings_.max_export_batch_size;
  }
  if (full_batch) wake_.notify_all();
}

void JaegerExporter::flush() {
  std::unique_lock lock(mutex_);
  // Waits for what was queued up to now, not for later spans. Failed batches count as handled too,
  // so a send that fails still lets the flush finish.
  const std::uint64_t target = enqueued_;
  flush_requested_ = true;
  wake_.notify_all();
  done_.wait(lock, [&] { return handled_ >= target || stopping_; });
}

std::uint64_t JaegerExporter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void JaegerExporter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, settings_.schedule_delay,
                   [&] { return stopping_ || flush_requested_ || queue_.size() >= settings_.max_export_batch_size; });
    // Cleared before draining, so a flush requested during a send sets it again and the next wait
    // ends at once.
    flush_requested_ = false;
    while (!queue_.empty()) {
      const std::size_t n = std::min(queue_.size(), settings_.max_export_batch_size);
      ExportBatch batch{service_name_, process_tags_, {}};
      batch.spans.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.begin() + n));
      queue_.erase(queue_.begin(), queue_.begin() + n);
      // Sending unlocked lets enqueue() continue meanwhile.
      lock.unlock();
      (void)sender_->send(batch);  // a failed batch is dropped; the exporter never logs itself
      lock.lock();
      handled_ += n;
    }
    done_.notify_all();
    if (stopping_) return;
  }
}

namespace {

std::int64_t micros(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class JaegerLayer final : public Layer {
 public:
  JaegerLayer(std::shared_ptr<JaegerExporter> exporter, SpanLimits limits)
      : exporter_(std::move(exporter)), limits_(limits) {}
  bool wants_records() const override { return true; }
  void on_close(const SpanData& s) override {
    ExportedSpan out;
    out.trace_id = s.trace_id;
    out.span_id = s.id;
    out.parent_span_id = s.parent_id;
    out.operation_name = s.name;
    out.start_us = micros(s.start);
    // The system clock can step back between start and end.
    out.duration_us = std::max<std::int64_t>(0, micros(s.end) - out.start_us);
    out.tags = s.fields;
    out.tags.emplace_back("level", std::string(level_name(s.level)));
    out.tags.emplace_back("target", s.target);
    // Level and target come last and are cut first: two fields with a limit of 3 keep level but
    // lose target.
    if (out.tags.size() > limits_.attributes) out.tags.resize(limits_.attributes);
    {
      std::lock_guard lock(s.mutex);
      for (const auto& r : s.records) {
        const auto* e = std::get_if<Event>(&r);
        // Child spans are skipped, as they go out through their own on_close().
        if (!e) continue;
        if (out.logs.size() >= limits_.events) break;
        ExportedSpan::Log log{
            micros(e->time),
            {{"event", e->message}, {"level", std::string(level_name(e->level))}, {"target", e->target}}};
        for (const auto& f : e->fields) log.fields.push_back(f);
        out.logs.push_back(std::move(log));
      }
    }
    exporter_->enqueue(std::move(out));
  }

 private:
  std::shared_ptr<JaegerExporter> exporter_;
  SpanLimits limits_;
};

}  // namespace

std::unique_ptr<Layer> jaeger_layer(std::shared_ptr<JaegerExporter> exporter) {
  return std::make_unique<JaegerLayer>(std::move(exporter), SpanLimits{});
}

std::unique_ptr<Layer> jaeger_layer(std::shared_ptr<JaegerExporter> exporter, const SpanLimits& limits) {
  return std::make_unique<JaegerLayer>(std::move(exporter), limits);
}

}  // namespace tracing
