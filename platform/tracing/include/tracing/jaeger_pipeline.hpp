// The exporter's pipeline before the configured endpoint is applied: its defaults and the standard
// variables that override them, the span limits of the trace configuration, and the sender made
// from the finished pipeline.
//
// The agent defaults to 127.0.0.1:6831 (OTEL_EXPORTER_JAEGER_AGENT_HOST, OTEL_EXPORTER_JAEGER_AGENT_PORT);
// OTEL_EXPORTER_JAEGER_ENDPOINT names a collector, which then takes the spans instead of the agent;
// OTEL_EXPORTER_JAEGER_USER and OTEL_EXPORTER_JAEGER_PASSWORD give the collector's basic
// authentication. The password is a credential: it has no text form, appears in no error and no
// log, and its buffer is wiped when the pipeline goes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tracing/jaeger.hpp"

namespace tracing {

// How many attributes, events and links one span keeps (the first ones; the rest are dropped):
// OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT, OTEL_SPAN_EVENT_COUNT_LIMIT, OTEL_SPAN_LINK_COUNT_LIMIT, 128 each
// when unset or not a decimal number.
struct SpanLimits {
  std::size_t attributes = 128;
  std::size_t events = 128;
  std::size_t links = 128;
  static SpanLimits from_env();
};

// Reads an environment variable; absent when unset.
using Environment = std::function<std::optional<std::string>(const char*)>;
Environment process_environment_variables();

class JaegerPipeline {
 public:
  JaegerPipeline() = default;
  ~JaegerPipeline();
  JaegerPipeline(const JaegerPipeline&) = delete;
  JaegerPipeline& operator=(const JaegerPipeline&) = delete;
  JaegerPipeline(JaegerPipeline&&) noexcept;
  JaegerPipeline& operator=(JaegerPipeline&&) noexcept;

  // The defaults with the variables of `env` applied; an agent port that is not a port number keeps 6831.
  static JaegerPipeline from_env(const Environment& env = process_environment_variables());

  void set_agent_endpoint(std::string host, unsigned short port);
  void set_collector_endpoint(std::string endpoint);

  const std::string& agent_host() const { return agent_host_; }
  unsigned short agent_port() const { return agent_port_; }
  const std::optional<std::string>& collector_endpoint() const { return collector_; }
  const std::optional<std::string>& user() const { return user_; }
  bool has_password() const { return password_.has_value(); }

  // "Basic " + base64(user ":" password) when a user or a password is set, else empty. A credential.
  std::string basic_authorization() const;

 private:
  std::string agent_host_ = "127.0.0.1";
  unsigned short agent_port_ = 6831;
  std::optional<std::string> collector_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
};

// The sender of the finished pipeline: the collector when one is set (gRPC for an address without a
// scheme, HTTP for an http(s) URL), else the agent. Fails with the reason it cannot be made.
std::expected<std::unique_ptr<SpanSender>, std::string> make_sender(const JaegerPipeline& pipeline,
                                                                    std::chrono::milliseconds timeout);

}  // namespace tracing
