// The three ways spans leave the process: the agent over UDP (Thrift compact), the collector over
// HTTP (Thrift binary) and the collector over gRPC. Thrift and gRPC report failures by exceptions
// or statuses; both end here as error texts.
#include <fmt/format.h>
#include <grpcpp/grpcpp.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include "Agent.h"
#include "collector.grpc.pb.h"
#include "http/client.hpp"
#include "jaeger_types.h"
#include "tracing/jaeger.hpp"
#include "tracing/jaeger_pipeline.hpp"

namespace tracing {

namespace {

namespace asio = boost::asio;
using apache::thrift::transport::TMemoryBuffer;

// Reads exactly 8 bytes, most significant first, whatever the byte order of the host; the caller
// must have that many from p on.
std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The inverse of be64, for the protobuf fields that carry ids as raw bytes: 0x0102 becomes six
// zero bytes, then 01 and 02.
std::string be_bytes(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// Every attribute goes out as a string tag. vStr is an optional Thrift field, so it needs
// __set_vStr: a plain assignment would leave it unmarked and the writer would omit it.
std::vector<jaeger_thrift::Tag> thrift_tags(const Attributes& attributes) {
  std::vector<jaeger_thrift::Tag> tags;
  for (const auto& [k, v] : attributes) {
    jaeger_thrift::Tag t;
    t.key = k;
    t.vType = jaeger_thrift::TagType::STRING;
    t.__set_vStr(v);
    tags.push_back(std::move(t));
  }
  return tags;
}

// Builds the Thrift form shared by the UDP and HTTP senders, which differ only in the protocol
// that serializes it. The gRPC sender fills its protobuf message directly.
jaeger_thrift::Batch thrift_batch(const ExportBatch& in) {
  jaeger_thrift::Batch batch;
  batch.process.serviceName = in.service_name;
  batch.process.__set_tags(thrift_tags(in.process_tags));
  for (const auto& s : in.spans) {
    jaeger_thrift::Span span;
    // Thrift has no unsigned integers, so the 16-byte trace id is split into two signed halves,
    // bytes 0 to 7 as high and 8 to 15 as low. The casts keep the bits; an id with its top bit set
    // merely shows as negative.
    span.traceIdHigh = static_cast<std::int64_t>(be64(s.trace_id.data()));
    span.traceIdLow = static_cast<std::int64_t>(be64(s.trace_id.data() + 8));
    span.spanId = static_cast<std::int64_t>(s.span_id);
    span.parentSpanId = static_cast<std::int64_t>(s.parent_span_id);
    span.operationName = s.operation_name;
    span.flags = 1;  // sampled
    span.startTime = s.start_us;
    span.duration = s.duration_us;
    // A parent id of 0 marks a root span, which gets no reference. Otherwise the reference takes
    // this span's own trace id, since parent and child share a trace.
    if (s.parent_span_id != 0) {
      jaeger_thrift::SpanRef ref;
      ref.refType = jaeger_thrift::SpanRefType::CHILD_OF;
      ref.traceIdHigh = span.traceIdHigh;
      ref.traceIdLow = span.traceIdLow;
      ref.spanId = span.parentSpanId;
      span.__set_references({ref});
    }
    span.__set_tags(thrift_tags(s.tags));
    std::vector<jaeger_thrift::Log> logs;
    for (const auto& l : s.logs) {
      jaeger_thrift::Log log;
      log.timestamp = l.timestamp_us;
      log.fields = thrift_tags(l.fields);
      logs.push_back(std::move(log));
    }
    span.__set_logs(std::move(logs));
    batch.spans.push_back(std::move(span));
  }
  return batch;
}

// Largest datagram the agent reads.
constexpr std::size_t kMaxDatagram = 65000;

// Serializes a batch into memory first, because a UDP message must leave in one piece and its size
// decides whether the batch has to be split. Success means only that the local socket took the
// datagram, not that the agent received it.
class AgentSender final : public SpanSender {
 public:
  // A failure to open the socket does not throw; its text is kept so that make_sender can turn it
  // into an error before handing the sender out.
  explicit AgentSender(asio::ip::udp::endpoint agent) : agent_(agent), socket_(io_) {
    boost::system::error_code ec;
    socket_.open(agent_.protocol(), ec);
    if (ec) open_error_ = ec.message();
  }
  const std::optional<std::string>& open_error() const { return open_error_; }
  std::optional<std::string> send(const ExportBatch& batch) override {
    try {
      auto buffer = std::make_shared<TMemoryBuffer>();
      auto protocol = std::make_shared<apache::thrift::protocol::TCompactProtocol>(buffer);
      jaeger_thrift::AgentClient client(protocol);
      // The client writes the whole emitBatch message into the memory buffer; nothing reaches the
      // network until send_to below.
      client.emitBatch(thrift_batch(batch));
      const std::string bytes = buffer->getBufferAsString();
      // The size is known only after serializing, so each half is serialized again by the
      // recursive call. Five spans split into 2 and 3, and the halving ends at the latest with
      // single spans, which cannot be split and fall through to the error below.
      if (bytes.size() > kMaxDatagram && batch.spans.size() > 1) {
        // Too big for one datagram: send the halves.
        const std::size_t half = batch.spans.size() / 2;
        ExportBatch a{batch.service_name, batch.process_tags, {batch.spans.begin(), batch.spans.begin() + half}};
        ExportBatch b{batch.service_name, batch.process_tags, {batch.spans.begin() + half, batch.spans.end()}};
        // The second half is sent even when the first fails, so one oversized span does not hold
        // back the rest. If both fail, the first error is the one returned.
        auto ea = send(a);
        auto eb = send(b);
        return ea ? ea : eb;
      }
      if (bytes.size() > kMaxDatagram) return "span too large for one datagram";
      boost::system::error_code ec;
      socket_.send_to(asio::buffer(bytes), agent_, 0, ec);
      if (ec) return ec.message();
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

 private:
  // Must stay declared before socket_, which is constructed from it and has to be destroyed first.
  asio::io_context io_;
  asio::ip::udp::endpoint agent_;
  asio::ip::udp::socket socket_;
  std::optional<std::string> open_error_;
};

// Posts each batch as one binary Thrift body and blocks the calling thread until the exchange
// ends. Serialization errors, client errors, exceptions from the coroutine and non-2xx answers all
// come back as texts.
class HttpCollectorSender final : public SpanSender {
 public:
  HttpCollectorSender(http::Url url, std::chrono::milliseconds timeout, std::string authorization)
      : client_(url, http::Options{timeout, 1 << 20, std::nullopt, "corvane-tracing"}),
        authorization_(std::move(authorization)) {}
  std::optional<std::string> send(const ExportBatch& batch) override {
    std::string body;
    try {
      auto buffer = std::make_shared<TMemoryBuffer>();
      apache::thrift::protocol::TBinaryProtocol protocol(buffer);
      thrift_batch(batch).write(&protocol);
      body = buffer->getBufferAsString();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    // A private context for each send: the coroutine runs on the calling thread inside io.run(),
    // which returns once no work is left.
    asio::io_context io;
    auto done = asio::co_spawn(io,
                               client_.send(http::Request{http::Method::Post, client_.url().target,
                                                          "application/x-thrift", "", std::move(body), authorization_}),
                               asio::use_future);
    io.run();
    try {
      // Must come after io.run(): no other thread drives the context, so waiting on the future
      // earlier would block forever. get() also rethrows whatever the coroutine threw.
      auto res = done.get();
      if (!res) return res.error().display();
      // Integer division keeps the status class: 202 / 100 is 2 and passes, while 302 and 503 are
      // reported.
      if (res->status / 100 != 2) return "collector answered " + http::status_text(res->status);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }

 private:
  http::Client client_;
  std::string authorization_;  // a credential: never shown
};

void set_kv(jaeger::api_v2::KeyValue* kv, const std::string& key, const std::string& value) {
  kv->set_key(key);
  kv->set_v_type(jaeger::api_v2::STRING);
  kv->set_v_str(value);
}

void set_time(google::protobuf::Timestamp* t, std::int64_t us) {
  // Splits microseconds into whole seconds and the remaining nanoseconds: 1'500'000 gives 1 s and
  // 500'000'000 ns. The remainder stays below 1'000'000'000, so it fits the 32-bit field.
  t->set_seconds(us / 1'000'000);
  t->set_nanos(static_cast<std::int32_t>((us % 1'000'000) * 1000));
}

// Sends each batch as one blocking PostSpans call. The stub and its channel live as long as the
// sender, so connections are reused between batches.
class GrpcCollectorSender final : public SpanSender {
 public:
  // Creating the channel does not connect yet, so an unreachable collector shows up as a failed
  // status from send, not here.
  GrpcCollectorSender(const std::string& address, std::chrono::milliseconds timeout, std::string authorization)
      : stub_(jaeger::api_v2::CollectorService::NewStub(
            grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))),
        timeout_(timeout),
        authorization_(std::move(authorization)) {}
  std::optional<std::string> send(const ExportBatch& batch) override {
    jaeger::api_v2::PostSpansRequest request;
    auto* b = request.mutable_batch();
    b->mutable_process()->set_service_name(batch.service_name);
    for (const auto& [k, v] : batch.process_tags) set_kv(b->mutable_process()->add_tags(), k, v);
    for (const auto& s : batch.spans) {
      auto* span = b->add_spans();
      // Ids travel as raw bytes here, 16 for the trace and 8 for a span, not as hex text.
      span->set_trace_id(std::string(s.trace_id.begin(), s.trace_id.end()));
      span->set_span_id(be_bytes(s.span_id));
      span->set_operation_name(s.operation_name);
      span->set_flags(1);
      if (s.parent_span_id != 0) {
        auto* ref = span->add_references();
        ref->set_trace_id(span->trace_id());
        ref->set_span_id(be_bytes(s.parent_span_id));
        ref->set_ref_type(jaeger::api_v2::CHILD_OF);
      }
      set_time(span->mutable_start_time(), s.start_us);
      // Same split as in set_time, repeated because Duration is a different message type from
      // Timestamp.
      span->mutable_duration()->set_seconds(s.duration_us / 1'000'000);
      span->mutable_duration()->set_nanos(static_cast<std::int32_t>((s.duration_us % 1'000'000) * 1000));
      for (const auto& [k, v] : s.tags) set_kv(span->add_tags(), k, v);
      for (const auto& l : s.logs) {
        auto* log = span->add_logs();
        set_time(log->mutable_timestamp(), l.timestamp_us);
        for (const auto& [k, v] : l.fields) set_kv(log->add_fields(), k, v);
      }
    }
    // A ClientContext serves a single call, so each send makes a new one. The deadline is a point
    // in time, not a length, and must be computed anew each time as well.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + timeout_);
    // gRPC requires metadata keys in lower case. An empty value adds no entry at all.
    if (!authorization_.empty()) context.AddMetadata("authorization", authorization_);
    jaeger::api_v2::PostSpansResponse response;
    const grpc::Status status = stub_->PostSpans(&context, request, &response);
    if (!status.ok())
      return fmt::format("gRPC status {}: {}", static_cast<int>(status.error_code()), status.error_message());
    return std::nullopt;
  }

 private:
  std::unique_ptr<jaeger::api_v2::CollectorService::Stub> stub_;
  std::chrono::milliseconds timeout_;
  std::string authorization_;  // a credential: never shown
};

}  // namespace

// Only the address and port of the TCP endpoint are used; the traffic itself is UDP.
std::unique_ptr<SpanSender> agent_sender(const boost::asio::ip::tcp::endpoint& agent) {
  return std::make_unique<AgentSender>(asio::ip::udp::endpoint(agent.address(), agent.port()));
}

// Returns null when the URL does not parse, without a reason; make_sender reports the parser's
// text instead.
std::unique_ptr<SpanSender> http_collector_sender(const std::string& url, std::chrono::milliseconds timeout) {
  auto parsed = http::Url::parse(url);
  if (!parsed) return nullptr;
  return std::make_unique<HttpCollectorSender>(std::move(*parsed), timeout, std::string());
}

std::unique_ptr<SpanSender> grpc_collector_sender(const std::string& address, std::chrono::milliseconds timeout) {
  return std::make_unique<GrpcCollectorSender>(address, timeout, std::string());
}

// A configured collector wins over the agent. The form of its endpoint picks the protocol: plain
// host:port, without "://", means gRPC, and anything with a scheme must parse as a URL and means
// HTTP.
std::expected<std::unique_ptr<SpanSender>, std::string> make_sender(const JaegerPipeline& pipeline,
                                                                    std::chrono::milliseconds timeout) {
  if (const auto& collector = pipeline.collector_endpoint()) {
    if (collector->find("://") == std::string::npos)
      return std::make_unique<GrpcCollectorSender>(*collector, timeout, pipeline.basic_authorization());
    auto url = http::Url::parse(*collector);
    if (!url) return std::unexpected("invalid collector endpoint: " + url.error().display());
    return std::make_unique<HttpCollectorSender>(std::move(*url), timeout, pipeline.basic_authorization());
  }
  asio::io_context io;
  // The lookup is synchronous, so the local context never has to run, and it blocks the caller.
  // Only the first endpoint found is used, and it is not looked up again later.
  asio::ip::udp::resolver resolver(io);
  boost::system::error_code ec;
  const auto found = resolver.resolve(pipeline.agent_host(), std::to_string(pipeline.agent_port()), ec);
  // An empty result without an error code is possible to express, so it gets its own text rather
  // than a meaningless ec.message().
  if (ec || found.empty())
    return std::unexpected("cannot resolve the agent " + pipeline.agent_host() + ": " +
                           (ec ? ec.message() : std::string("no address")));
  auto agent = std::make_unique<AgentSender>(found.begin()->endpoint());
  if (auto failed = agent->open_error()) return std::unexpected("cannot open the agent's socket: " + *failed);
  return agent;
}

}  // namespace tracing
