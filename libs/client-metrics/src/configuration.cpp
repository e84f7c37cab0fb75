/*
 * Finds the tracking directory under the user's home and turns the configuration.toml in it into a
 * Configuration, or into a ConfigurationError saying what failed. The two public functions share
 * no state; the directory is passed in, so reading works on any path. Reading runs as a chain of
 * raw bytes, UTF-8 check, TOML parse and type checks, and the first step that fails decides the
 * error.
 */
#include "client_metrics/configuration.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

namespace client_metrics {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // C0 and C1 could only begin overlong forms of ASCII, so they are refused. The length check
    // must come before the loop below, which reads s[i + k] without a bound of its own.
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, ConfigurationError> configuration_dir() {
  std::string home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives a zero return with `found` still null, so both are tested.
    // pw_dir points into `buf`, so it is copied to `home` before the buffer goes.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return std::unexpected(ConfigurationError("HOME dir not found"));
  return std::filesystem::path(home) / ".corvane" / "tracking";
}

std::expected<Configuration, ConfigurationError> read_configuration_from(const std::filesystem::path& dir) {
  std::ifstream in(dir / "configuration.toml", std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  // An empty file passes here, since inserting no characters marks `text` as failed and not `in`;
  // it is then refused below for lacking `enabled`.
  if (!in || in.bad() || !valid_utf8(text.str()))
    return std::unexpected(
        ConfigurationError("Could not read configuration file", (dir / "configuration.toml").string()));
  toml::table table;
  try {
    table = toml::parse(text.str());
  } catch (const toml::parse_error& e) {
    return std::unexpected(ConfigurationError("Could not deserialize configuration", std::string(e.description())));
  }
  const auto enabled = table["enabled"].value<bool>();
  const auto tracking_id = table["tracking_id"].value<std::string>();
  // value<bool>() also converts integers, so is_boolean() is what refuses `enabled = 1`.
  if (!table["enabled"].is_boolean() || !enabled)
    return std::unexpected(
        ConfigurationError("Could not deserialize configuration", "`enabled`: a boolean is required"));
  if (!table["tracking_id"].is_string() || !tracking_id)
    return std::unexpected(
        ConfigurationError("Could not deserialize configuration", "`tracking_id`: a string is required"));
  Configuration c{*enabled, *tracking_id, std::nullopt};
  // An absent wallet leaves nullopt, but one of another type fails the whole read. Keys not looked
  // up here are ignored.
  if (const auto wallet = table["wallet_address"]; wallet) {
    if (!wallet.is_string())
      return std::unexpected(ConfigurationError("Could not deserialize configuration", "`wallet_address`: a string"));
    c.wallet_address = *wallet.value<std::string>();
  }
  return c;
}

}  // namespace client_metrics
