// The user's tracking configuration: ~/.corvane/tracking/configuration.toml.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace client_metrics {

struct Configuration {
  bool enabled = false;
  std::string tracking_id;
  std::optional<std::string> wallet_address;
};

class ConfigurationError {
 public:
  ConfigurationError(std::string message, std::string cause = {})
      : message_(std::move(message)), cause_(std::move(cause)) {}
  const std::string& display() const { return message_; }
  const std::string& cause() const { return cause_; }
  std::string debug() const { return "ConfigurationError(" + message_ + (cause_.empty() ? "" : ": " + cause_) + ")"; }

 private:
  std::string message_;
  std::string cause_;
};

// $HOME when set and not empty, else the user database's home; "HOME dir not found" without one.
// Then ".corvane/tracking".
std::expected<std::filesystem::path, ConfigurationError> configuration_dir();
// configuration_dir(), then the file there (logs "Reading configuration from: " and the directory).
std::expected<Configuration, ConfigurationError> read_configuration();
// The file "configuration.toml" in `dir`: "Could not read configuration file" when missing,
// unreadable or not UTF-8, "Could not deserialize configuration" when not TOML, when `enabled` or
// `tracking_id` is missing, or when a key has the wrong type (a doubled key is a TOML error).
std::expected<Configuration, ConfigurationError> read_configuration_from(const std::filesystem::path& dir);

}  // namespace client_metrics
