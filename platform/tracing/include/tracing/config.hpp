// The tracing settings and the layered configuration they are read from.
//
// `load_configuration` merges an optional YAML file with the process environment (every variable
// is offered as a key: its name lower-cased, "__" marking a level of nesting; the environment wins
// over the file), and `TracingConfig::decode` takes the five keys it knows from the merged table,
// skipping every other key without looking at its value.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace tracing {

// A failure of the configuration reader: its text is the whole message.
class ConfigError {
 public:
  explicit ConfigError(std::string message) : message_(std::move(message)) {}
  const std::string& display() const { return message_; }
  std::string debug() const { return "ConfigError(" + message_ + ")"; }
  friend bool operator==(const ConfigError&, const ConfigError&) = default;

 private:
  std::string message_;
};

struct StdoutForest {};
struct StdoutFlat {};
// Layout of the console output; variants in declaration order.
using TracingStdoutMode = std::variant<StdoutForest, StdoutFlat>;

std::expected<TracingStdoutMode, ConfigError> decode_stdout_mode(const YAML::Node& value);

struct TracingConfig {
  std::optional<std::string> json_path;
  std::optional<std::string> jaeger_endpoint;
  std::optional<std::string> jaeger_service_name;
  std::optional<bool> enable_tracing_forest;
  std::optional<TracingStdoutMode> stdout_mode;  // the key "stdout"

  // `table`: the merged configuration (a map, or null/undefined for an empty one).
  static std::expected<TracingConfig, ConfigError> decode(const YAML::Node& table);
};

// The layered reader: a required YAML file (tried at `path`, then `path` + ".yaml", then
// `path` + ".yml") when a path is given, then the environment `env` ("NAME=value" texts, as in
// `environ`). Fails when the file is missing, unreadable or not YAML.
std::expected<YAML::Node, ConfigError> load_configuration(const std::optional<std::string>& path,
                                                          const std::vector<std::string>& env);

// The process environment as "NAME=value" texts.
std::vector<std::string> process_environment();

}  // namespace tracing
