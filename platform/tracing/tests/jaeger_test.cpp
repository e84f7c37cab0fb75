// Span export: endpoint selection by port with its texts, and spans reaching stand-ins of the
// agent (UDP), the HTTP collector and the gRPC collector, written in Python with their own Thrift
// and protobuf libraries, which decode what arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "testkit/oracle.hpp"
#include "tracing/init.hpp"
#include "tracing/jaeger.hpp"
#include "tracing/jaeger_pipeline.hpp"
#include "tracing/propagation.hpp"

namespace jaeger_test {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using tracing::JaegerProtocol;
using tracing::Level;

// Runs `select_jaeger_endpoint` over a table of address and port pairs. The port alone decides the
// protocol, and the protocol decides the shape of the text: a URL for the HTTP collector, a bare
// host:port for the agent and the gRPC collector.
TEST(JaegerEndpoint, SelectedByPortWithTheNoticeAndErrorTexts) {
  struct Case {
    const char* address;
    unsigned short port;
    // Empty marks a port that must be refused; `endpoint` then holds the error text and `notice`
    // is not compared.
    std::optional<JaegerProtocol> protocol;
    std::string endpoint;  // or the error
    bool notice;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 14268, JaegerProtocol::CollectorHttp, "http://127.0.0.1:14268/api/traces", true},
      {"127.0.0.1", 80, JaegerProtocol::CollectorHttp, "http://127.0.0.1:80/api/traces", true},
      {"::1", 14268, JaegerProtocol::CollectorHttp, "http://[::1]:14268/api/traces", true},
      {"127.0.0.1", 6831, JaegerProtocol::Agent, "127.0.0.1:6831", false},
      {"10.1.2.3", 14250, JaegerProtocol::CollectorGrpc, "10.1.2.3:14250", true},
      {"127.0.0.1", 9999, std::nullopt, "Port 9999 isn't supported", false},
      {"127.0.0.1", 14269, std::nullopt, "Port 14269 isn't supported", false},
  };
  for (const auto& c : cases) {
    auto r = tracing::select_jaeger_endpoint(tcp::endpoint(make_address(c.address), c.port));
    if (!c.protocol) {
      // Asserted rather than expected, since `error()` on the next line only has meaning when the
      // selection failed.
      ASSERT_FALSE(r.has_value()) << c.port;
      EXPECT_EQ(r.error().display(), c.endpoint);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.port;
    EXPECT_EQ(r->protocol, *c.protocol);
    EXPECT_EQ(r->endpoint, c.endpoint);
    EXPECT_EQ(r->notice, c.notice);
  }
}

// Covers the steps before and after port selection: a host without a port resolves to 14268, and
// `init` treats its two bad inputs differently. An unsupported port makes it fail, while a host
// that does not resolve only leaves the export out and `init` still succeeds.
TEST(JaegerEndpoint, BareHostGetsTheCollectorPortAndUnresolvableHostsAreSkipped) {
  auto bare = tracing::resolve_jaeger_endpoint("127.0.0.1");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->port(), 14268);
  // The "invalid" top-level name is reserved, so no real host should ever answer to it.
  EXPECT_FALSE(tracing::resolve_jaeger_endpoint("no-such-host.invalid").has_value());

  // Shared by the three `init` calls below and not cleared between them. The empty check after the
  // second call therefore covers the first as well, and the exact comparison at the end shows that
  // the notice is printed once.
  std::string console;
  tracing::InitOutputs outputs{[&](std::string_view t) { console += t; }};
  tracing::TracingConfig config;
  config.jaeger_endpoint = "127.0.0.1:9999";
  auto failed = tracing::init(config, outputs);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Port 9999 isn't supported");

  config.jaeger_endpoint = "no-such-host.invalid";
  auto skipped = tracing::init(config, outputs);
  EXPECT_TRUE(skipped.has_value());
  EXPECT_EQ(console, "");

  config.jaeger_endpoint = "127.0.0.1";  // nothing listens there; the notice is still printed
  auto collector = tracing::init(config, outputs);
  EXPECT_TRUE(collector.has_value());
  EXPECT_EQ(console, "using remote jaeger collector: http://127.0.0.1:14268/api/traces\n");
  // Having a collector configured also switches the propagation format to Jaeger's header.
  EXPECT_EQ(tracing::text_map_propagator(), tracing::Propagator::Jaeger);
  // The installed subscriber is process-wide, so it is removed here to keep later tests from
  // logging into this one's outputs.
  tracing::install(nullptr);
}

// The pipeline before the configured endpoint: its defaults, the standard variables, and the
// collector's basic authentication (the RFC 7617 example credentials).
TEST(JaegerPipeline, DefaultsAndTheStandardVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string agent_host;
    unsigned short agent_port;
    // Empty means that no collector is configured, which leaves the agent host and port as the
    // destination.
    std::optional<std::string> collector;
    std::string authorization;
  };
  // A bad port falls back to 6831 instead of failing: 70000 does not fit in 16 bits and "68x" has
  // a trailing letter. The last case shows that a password without a user still produces an
  // authorization value, with the user part left empty.
  const std::vector<Case> cases = {
      {{}, "127.0.0.1", 6831, std::nullopt, ""},
      {{{"OTEL_EXPORTER_JAEGER_AGENT_HOST", "agent.local"}, {"OTEL_EXPORTER_JAEGER_AGENT_PORT", "6832"}},
       "agent.local",
       6832,
       std::nullopt,
       ""},
      {{{"OTEL_EXPORTER_JAEGER_AGENT_PORT", "70000"}}, "127.0.0.1", 6831, std::nullopt, ""},
      {{{"OTEL_EXPORTER_JAEGER_AGENT_PORT", "68x"}}, "127.0.0.1", 6831, std::nullopt, ""},
      {{{"OTEL_EXPORTER_JAEGER_ENDPOINT", "http://c:14268/api/traces"},
        {"OTEL_EXPORTER_JAEGER_USER", "Aladdin"},
        {"OTEL_EXPORTER_JAEGER_PASSWORD", "open sesame"}},
       "127.0.0.1",
       6831,
       "http://c:14268/api/traces",
       "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {{{"OTEL_EXPORTER_JAEGER_PASSWORD", "pw"}}, "127.0.0.1", 6831, std::nullopt, "Basic OnB3"},
  };
  for (const auto& c : cases) {
    // The lookup is passed in, so the cases run against their own maps and neither read nor change
    // the process environment.
    const auto p = tracing::JaegerPipeline::from_env([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(p.agent_host(), c.agent_host);
    EXPECT_EQ(p.agent_port(), c.agent_port);
    EXPECT_EQ(p.collector_endpoint(), c.collector);
    EXPECT_EQ(p.basic_authorization(), c.authorization);
  }
}

// The configured endpoint overrides the variables; a sender that cannot be made says why, without
// the password.
TEST(JaegerPipeline, TheEndpointDecidesAndFailuresNameTheirCauseButNoCredential) {
  // Sets both a collector endpoint and a password, so each pipeline below starts out aimed at a
  // collector and holding a secret. The name is wrapped in a `string_view` because comparing two
  // `const char*` would compare addresses.
  const auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "OTEL_EXPORTER_JAEGER_ENDPOINT") return "http://127.0.0.1:14268/api/traces";
    if (std::string_view(name) == "OTEL_EXPORTER_JAEGER_PASSWORD") return "hunter2-secret";
    return std::nullopt;
  };
  auto p = tracing::JaegerPipeline::from_env(env);
  p.set_agent_endpoint("127.0.0.1", 6831);
  EXPECT_EQ(p.collector_endpoint(), std::nullopt);  // the agent was asked for
  // The test starts no agent, so making a UDP sender must not depend on one listening.
  EXPECT_TRUE(tracing::make_sender(p, std::chrono::seconds(1)).has_value());

  struct Case {
    std::function<void(tracing::JaegerPipeline&)> set;
    std::string error;
  };
  // The errors are prefixes, as the text that follows depends on the endpoint and on the resolver.
  // The first case fails on its scheme, the second on name lookup.
  const std::vector<Case> cases = {
      {[](auto& q) { q.set_collector_endpoint("ftp://127.0.0.1/api/traces"); }, "invalid collector endpoint: "},
      {[](auto& q) { q.set_agent_endpoint("no-such-host.invalid", 6831); }, "cannot resolve the agent "},
  };
  for (const auto& c : cases) {
    // A fresh pipeline for each case keeps one setter's endpoint from carrying over into the next.
    auto q = tracing::JaegerPipeline::from_env(env);
    c.set(q);
    auto sender = tracing::make_sender(q, std::chrono::seconds(1));
    ASSERT_FALSE(sender.has_value()) << c.error;
    EXPECT_TRUE(sender.error().starts_with(c.error)) << sender.error();
    // The password was loaded through `env`, so an error text that dumped the pipeline's settings
    // would be caught here.
    EXPECT_EQ(sender.error().find("hunter2"), std::string::npos);
  }
}

TEST(JaegerPipeline, SpanLimitsComeFromTheStandardVariables) {
  // Read before the variables are set, so it gives the defaults; it relies on the test process
  // being started without them.
  EXPECT_EQ(tracing::SpanLimits::from_env().attributes, 128u);
  ::setenv("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT", "3", 1);
  ::setenv("OTEL_SPAN_EVENT_COUNT_LIMIT", "2", 1);
  ::setenv("OTEL_SPAN_LINK_COUNT_LIMIT", "-1", 1);  // not a count: the default holds
  // The values are copied out here, so the variables can be unset before the checks and a failing
  // check leaves nothing behind for later tests.
  const auto limits = tracing::SpanLimits::from_env();
  ::unsetenv("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT");
  ::unsetenv("OTEL_SPAN_EVENT_COUNT_LIMIT");
  ::unsetenv("OTEL_SPAN_LINK_COUNT_LIMIT");
  EXPECT_EQ(limits.attributes, 3u);
  EXPECT_EQ(limits.events, 2u);
  EXPECT_EQ(limits.links, 128u);
}

// An exported span keeps its first attributes and events up to the limits.
TEST(JaegerExport, SpansKeepTheirFirstAttributesAndEventsUpToTheLimits) {
  // Stands in for the network: it appends the spans it is given to a vector and returns no error
  // text, which reports success.
  struct Keep final : tracing::SpanSender {
    std::shared_ptr<std::vector<tracing::ExportedSpan>> out;
    std::optional<std::string> send(const tracing::ExportBatch& b) override {
      out->insert(out->end(), b.spans.begin(), b.spans.end());
      return std::nullopt;
    }
  };
  auto out = std::make_shared<std::vector<tracing::ExportedSpan>>();
  auto sender = std::make_unique<Keep>();
  // Has to be set before the move below, after which the exporter owns the sender. The test keeps
  // its own share of the vector to read the result.
  sender->out = out;
  auto exporter = std::make_shared<tracing::JaegerExporter>(
      std::move(sender), "svc", tracing::resource_attributes("svc"), tracing::BatchSettings{});
  std::vector<std::unique_ptr<tracing::Layer>> layers;
  layers.push_back(tracing::jaeger_layer(exporter, tracing::SpanLimits{3, 2, 128}));
  tracing::install(std::make_shared<tracing::Subscriber>(tracing::Filter::parse("info"), std::move(layers)));
  {
    // The inner block ends the span before the flush. `e` is declared after `s`, so it is
    // destroyed first and the span is left before it closes.
    auto s = CORVANE_SPAN(Level::Info, "client", "step", {{"a", "1"}, {"b", "2"}});
    auto e = s.enter();
    for (const char* m : {"first", "second", "third"}) CORVANE_EVENT(Level::Info, "client", m);
  }
  // Pushes the closed span through to the sender; reading `out` before this could find it still
  // queued.
  exporter->flush();
  tracing::install(nullptr);
  ASSERT_EQ(out->size(), 1u);
  const auto& span = out->front();
  // The span's two fields plus the level fill the limit of three exactly.
  EXPECT_EQ(span.tags, (tracing::Attributes{{"a", "1"}, {"b", "2"}, {"level", "INFO"}}));
  ASSERT_EQ(span.logs.size(), 2u);
  // Three events were logged and the limit is two. Finding "second" in the last place shows that
  // the latest event is dropped, not the oldest.
  EXPECT_EQ(span.logs[1].fields[0], (std::pair<std::string, std::string>{"event", "second"}));
}

TEST(Propagation, JaegerTraceHeaderBothWays) {
  tracing::SpanContext c;
  // Bytes 1 to 16 give every position its own value, so a swapped byte order would show in the hex
  // text.
  for (std::size_t i = 0; i < 16; ++i) c.trace_id[i] = static_cast<std::uint8_t>(i + 1);
  c.span_id = 0xabcdef;
  c.sampled = true;
  EXPECT_EQ(tracing::jaeger_inject(c), "0102030405060708090a0b0c0d0e0f10:0000000000abcdef:0:1");
  EXPECT_EQ(tracing::jaeger_extract(tracing::jaeger_inject(c)), c);

  tracing::SpanContext short_ids;
  // Only the last byte is set: a short id such as "1f" is right-aligned, as if padded with zeros
  // on the left.
  short_ids.trace_id[15] = 0x1f;
  short_ids.span_id = 0x2;
  short_ids.sampled = true;
  struct Case {
    std::string header;
    std::optional<tracing::SpanContext> context;
  };
  // Colons may arrive percent-encoded, in either letter case, but a cut-off escape such as "%3" is
  // refused. So are a zero trace or span id, a field count other than four, a digit outside hex,
  // and a trace id longer than 32 digits (the last case has 34).
  const std::vector<Case> cases = {
      {"1f:2:0:1", short_ids},
      {"1f%3A2%3A0%3A1", short_ids},
      {"1f%3a2%3A0%3a1", short_ids},
      {"1f:2:0%3", std::nullopt},
      {"1f:2:0:2", short_ids},  // debug implies sampled
      {"1f:2:0:0", tracing::SpanContext{short_ids.trace_id, 2, false}},
      {"0:2:0:1", std::nullopt},
      {"1f:0:0:1", std::nullopt},
      {"1f:2:0", std::nullopt},
      {"1f:2:0:1:5", std::nullopt},
      {"1g:2:0:1", std::nullopt},
      {"0102030405060708090a0b0c0d0e0f1011:2:0:1", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(tracing::jaeger_extract(k.header), k.context) << k.header;
}

// Starts the stand-in, reads its port, runs `emit` with an exporter aimed at it and returns what
// the stand-in decoded.
nlohmann::json through_standin(const std::string& mode, int spans,
                               const std::function<std::unique_ptr<tracing::SpanSender>(unsigned short)>& sender) {
  const std::string script = (testkit::source_dir() / "platform/tracing/tests/jaeger_standin.py").string();
  const std::string command = "/usr/bin/python3 '" + script + "' " + mode + " " + std::to_string(spans);
  FILE* pipe = popen(command.c_str(), "r");
  // A null pointer becomes a JSON null, which `expect_spans` rejects because it is not an object.
  if (!pipe) return nullptr;
  char line[256] = {};
  if (!std::fgets(line, sizeof line, pipe)) {
    pclose(pipe);
    return nullptr;
  }
  unsigned port = 0;
  std::sscanf(line, "PORT %u", &port);
  {
    tracing::BatchSettings settings;
    settings.max_export_batch_size = 2;  // several batches for the spans below
    auto exporter = std::make_shared<tracing::JaegerExporter>(sender(static_cast<unsigned short>(port)), "svc",
                                                              tracing::resource_attributes("svc"), settings);
    std::vector<std::unique_ptr<tracing::Layer>> layers;
    layers.push_back(tracing::jaeger_layer(exporter));
    tracing::install(std::make_shared<tracing::Subscriber>(tracing::Filter::parse("info"), std::move(layers)));
    {
      // The root counts as one of `spans`, hence the loop from 1: for 5 spans it opens four
      // children, with parties "1" to "4". Each child closes at the end of its turn and the root
      // after the loop, an order that `expect_spans` relies on.
      auto root = CORVANE_SPAN(Level::Info, "client", "store_secrets", {{"cluster", "c1"}});
      auto r = root.enter();
      for (int i = 1; i < spans; ++i) {
        auto child = CORVANE_SPAN(Level::Info, "client::send", "send", {{"party", std::to_string(i)}});
        auto c = child.enter();
        CORVANE_EVENT(Level::Info, "client::send", "sent", {{"bytes", "42"}});
      }
    }
    exporter->flush();
    tracing::install(nullptr);
  }
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  // Parsing without exceptions turns malformed output into a discarded value, so the caller's
  // object check fails with a message instead of the test throwing.
  return nlohmann::json::parse(out, nullptr, false);
}

// Checks the decoded spans against what `through_standin` emits. The assertions that stop do so
// for this helper only; the calling test goes on.
void expect_spans(const nlohmann::json& got, int spans) {
  ASSERT_TRUE(got.is_object()) << got.dump();
  EXPECT_EQ(got["process"]["service"], "svc");
  // Compared as an array of pairs, so the order of the resource attributes counts as well as their
  // values.
  EXPECT_EQ(got["process"]["tags"], nlohmann::json::parse(R"([["version","0.1.0"],["service.os","linux"],
      ["service.arch","x86_64"],["service.host","svc"],["service.name","svc"]])"));
  EXPECT_GE(got["batches"].get<int>(), 2);  // batched, not one send per span, nor all in one
  EXPECT_LT(got["batches"].get<int>(), spans);
  ASSERT_EQ(got["spans"].size(), static_cast<std::size_t>(spans));
  const auto& root = got["spans"].back();  // the root closes last
  EXPECT_EQ(root["operation"], "store_secrets");
  EXPECT_EQ(root["parent_id"], 0);
  // Stops before the last entry, which is the root. Children arrive in the order they closed, so
  // entry 0 carries party "1".
  for (int i = 0; i + 1 < spans; ++i) {
    const auto& s = got["spans"][static_cast<std::size_t>(i)];
    EXPECT_EQ(s["operation"], "send");
    EXPECT_EQ(s["trace_id"], root["trace_id"]);
    EXPECT_EQ(s["parent_id"], root["span_id"]);
    EXPECT_EQ(s["tags"][0], nlohmann::json::parse(R"(["party",")" + std::to_string(i + 1) + "\"]"));
    ASSERT_EQ(s["logs"].size(), 1u);
    EXPECT_EQ(s["logs"][0][0], nlohmann::json::parse(R"(["event","sent"])"));
    // The root is opened first, so no child may start before it; equal microsecond stamps are
    // allowed.
    EXPECT_LE(root["start_us"].get<std::int64_t>(), s["start_us"].get<std::int64_t>());
  }
}

TEST(JaegerExport, SpansReachAnAgentStandInOverUdp) {
  auto got = through_standin("agent", 5, [](unsigned short port) {
    return tracing::agent_sender(tcp::endpoint(make_address("127.0.0.1"), port));
  });
  expect_spans(got, 5);
}

TEST(JaegerExport, SpansReachAnHttpCollectorStandIn) {
  auto got = through_standin("http", 5, [](unsigned short port) {
    return tracing::http_collector_sender("http://127.0.0.1:" + std::to_string(port) + "/api/traces",
                                          std::chrono::seconds(10));
  });
  expect_spans(got, 5);
}

// The collector's basic authentication from the standard variables reaches the collector; the
// stand-in decodes the credentials itself.
TEST(JaegerExport, AnHttpCollectorStandInReceivesTheBasicAuthentication) {
  // Goes through `from_env` and `make_sender` instead of the direct factory, because the
  // credentials live in the pipeline. Setting the endpoint afterwards must leave them in place.
  auto got = through_standin("http", 5, [](unsigned short port) {
    auto pipeline = tracing::JaegerPipeline::from_env([](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "OTEL_EXPORTER_JAEGER_USER") return "tracer";
      // The colon and the at sign check that the password survives whole: only the first colon
      // separates it from the user.
      if (std::string_view(name) == "OTEL_EXPORTER_JAEGER_PASSWORD") return "p@ss:word";
      return std::nullopt;
    });
    pipeline.set_collector_endpoint("http://127.0.0.1:" + std::to_string(port) + "/api/traces");
    auto sender = tracing::make_sender(pipeline, std::chrono::seconds(10));
    return sender ? std::move(*sender) : nullptr;
  });
  expect_spans(got, 5);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(got["auth"].empty());
  for (const auto& a : got["auth"]) EXPECT_EQ(a, "Basic tracer:p@ss:word");
}

// The gRPC sender takes a bare host:port, unlike the HTTP one, which needs the full URL with its
// path.
TEST(JaegerExport, SpansReachAGrpcCollectorStandIn) {
  auto got = through_standin("grpc", 5, [](unsigned short port) {
    return tracing::grpc_collector_sender("127.0.0.1:" + std::to_string(port), std::chrono::seconds(10));
  });
  expect_spans(got, 5);
}

}  // namespace jaeger_test
