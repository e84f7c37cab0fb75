// Span export: endpoint selection by port with its texts, and spans reaching stand-ins of the
// agent (UDP), the HTTP collector and the gRPC collector, written in Python with their own Thrift
// and protobuf libraries, which decode what arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "testkit/oracle.hpp"
#include "tracing/init.hpp"
#include "tracing/jaeger.hpp"

namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using tracing::JaegerProtocol;
using tracing::Level;

TEST(JaegerEndpoint, SelectedByPortWithTheNoticeAndErrorTexts) {
  struct Case {
    const char* address;
    unsigned short port;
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

TEST(JaegerEndpoint, BareHostGetsTheCollectorPortAndUnresolvableHostsAreSkipped) {
  auto bare = tracing::resolve_jaeger_endpoint("127.0.0.1");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->port(), 14268);
  EXPECT_FALSE(tracing::resolve_jaeger_endpoint("no-such-host.invalid").has_value());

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
  tracing::install(nullptr);
}

// Starts the stand-in, reads its port, runs `emit` with an exporter aimed at it and returns what
// the stand-in decoded.
nlohmann::json through_standin(const std::string& mode, int spans,
                               const std::function<std::unique_ptr<tracing::SpanSender>(unsigned short)>& sender) {
  const std::string script = (testkit::source_dir() / "platform/tracing/tests/jaeger_standin.py").string();
  const std::string command = "/usr/bin/python3 '" + script + "' " + mode + " " + std::to_string(spans);
  FILE* pipe = popen(command.c_str(), "r");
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
  return nlohmann::json::parse(out, nullptr, false);
}

void expect_spans(const nlohmann::json& got, int spans) {
  ASSERT_TRUE(got.is_object()) << got.dump();
  EXPECT_EQ(got["process"]["service"], "svc");
  EXPECT_EQ(got["process"]["tags"], nlohmann::json::parse(R"([["version","0.1.0"],["service.os","linux"],
      ["service.arch","x86_64"],["service.host","svc"],["service.name","svc"]])"));
  EXPECT_GE(got["batches"].get<int>(), 2);  // batched, not one send per span, nor all in one
  EXPECT_LT(got["batches"].get<int>(), spans);
  ASSERT_EQ(got["spans"].size(), static_cast<std::size_t>(spans));
  const auto& root = got["spans"].back();  // the root closes last
  EXPECT_EQ(root["operation"], "store_secrets");
  EXPECT_EQ(root["parent_id"], 0);
  for (int i = 0; i + 1 < spans; ++i) {
    const auto& s = got["spans"][static_cast<std::size_t>(i)];
    EXPECT_EQ(s["operation"], "send");
    EXPECT_EQ(s["trace_id"], root["trace_id"]);
    EXPECT_EQ(s["parent_id"], root["span_id"]);
    EXPECT_EQ(s["tags"][0], nlohmann::json::parse(R"(["party",")" + std::to_string(i + 1) + "\"]"));
    ASSERT_EQ(s["logs"].size(), 1u);
    EXPECT_EQ(s["logs"][0][0], nlohmann::json::parse(R"(["event","sent"])"));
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

TEST(JaegerExport, SpansReachAGrpcCollectorStandIn) {
  auto got = through_standin("grpc", 5, [](unsigned short port) {
    return tracing::grpc_collector_sender("127.0.0.1:" + std::to_string(port), std::chrono::seconds(10));
  });
  expect_spans(got, 5);
}

}  // namespace
