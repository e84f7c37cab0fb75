/*
 * Reads span limits and Jaeger connection settings from environment variables and builds the basic
 * authorization value. JaegerPipeline::from_env fills the object first, then a setter can replace
 * the endpoint with a configured one; unset or unusable numbers leave the defaults. The password
 * is wiped on destruction and before a move assignment replaces it, and so is the clear-text copy
 * made for encoding.
 */
#include "tracing/jaeger_pipeline.hpp"

#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tracing {

namespace {

std::optional<std::size_t> decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, so a number beyond SIZE_MAX yields nullopt instead of wrapping
    // round.
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void wipe(std::optional<std::string>& s) {
  // OPENSSL_cleanse is not optimised away, as a plain memset before release could be.
  if (s && !s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s.reset();
}

}  // namespace

Environment process_environment_variables() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

SpanLimits SpanLimits::from_env() {
  const auto env = process_environment_variables();
  SpanLimits limits;
  if (auto v = decimal(env("OTEL_SPAN_ATTRIBUTE_COUNT_LIMIT"))) limits.attributes = *v;
  if (auto v = decimal(env("OTEL_SPAN_EVENT_COUNT_LIMIT"))) limits.events = *v;
  if (auto v = decimal(env("OTEL_SPAN_LINK_COUNT_LIMIT"))) limits.links = *v;
  return limits;
}

JaegerPipeline::~JaegerPipeline() { wipe(password_); }
JaegerPipeline::JaegerPipeline(JaegerPipeline&& other) noexcept
    : agent_host_(std::move(other.agent_host_)),
      agent_port_(other.agent_port_),
      collector_(std::move(other.collector_)),
      user_(std::move(other.user_)),
      password_(std::move(other.password_)) {
  // A moved-from optional still counts as set; the reset keeps other from appearing to have a
  // password.
  wipe(other.password_);
}
JaegerPipeline& JaegerPipeline::operator=(JaegerPipeline&& other) noexcept {
  // Without this test, self-assignment would wipe the password.
  if (this == &other) return *this;
  wipe(password_);
  agent_host_ = std::move(other.agent_host_);
  agent_port_ = other.agent_port_;
  collector_ = std::move(other.collector_);
  user_ = std::move(other.user_);
  password_ = std::move(other.password_);
  wipe(other.password_);
  return *this;
}

JaegerPipeline JaegerPipeline::from_env(const Environment& env) {
  JaegerPipeline p;
  if (auto host = env("OTEL_EXPORTER_JAEGER_AGENT_HOST"); host && !host->empty()) p.agent_host_ = std::move(*host);
  if (auto port = decimal(env("OTEL_EXPORTER_JAEGER_AGENT_PORT")); port && *port > 0 && *port <= 65535)
    p.agent_port_ = static_cast<unsigned short>(*port);
  if (auto endpoint = env("OTEL_EXPORTER_JAEGER_ENDPOINT"); endpoint && !endpoint->empty())
    p.collector_ = std::move(*endpoint);
  if (auto user = env("OTEL_EXPORTER_JAEGER_USER")) p.user_ = std::move(*user);
  p.password_ = env("OTEL_EXPORTER_JAEGER_PASSWORD");
  return p;
}

void JaegerPipeline::set_agent_endpoint(std::string host, unsigned short port) {
  agent_host_ = std::move(host);
  agent_port_ = port;
  // Drops a collector read from the environment, leaving the agent address as the configured
  // target.
  collector_.reset();
}

void JaegerPipeline::set_collector_endpoint(std::string endpoint) { collector_ = std::move(endpoint); }

std::string JaegerPipeline::basic_authorization() const {
  // Either part alone is enough: user "a" without a password encodes "a:".
  if (!user_ && !password_) return {};
  std::string plain = user_.value_or("") + ":" + password_.value_or("");
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes: 5
  // bytes need 8 + 1, and the resize to n removes the NUL.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  OPENSSL_cleanse(plain.data(), plain.size());
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

}  // namespace tracing
