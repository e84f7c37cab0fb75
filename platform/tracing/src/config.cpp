#include "tracing/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace tracing {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// How the reader names the kind of a value in its type errors.
std::string describe(const YAML::Node& v) {
  switch (v.Type()) {
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Scalar:
      return fmt::format("string {:?}", v.Scalar());
    default:
      return "unit value";
  }
}

ConfigError invalid_type(const YAML::Node& v, std::string_view expected, std::string_view key) {
  return ConfigError(fmt::format("invalid type: {}, expected {} for key `{}`", describe(v), expected, key));
}

bool absent(const YAML::Node& v) { return !v.IsDefined() || v.IsNull(); }

std::expected<std::optional<std::string>, ConfigError> text_field(const YAML::Node& table, const char* key) {
  const YAML::Node v = table[key];
  if (absent(v)) return std::optional<std::string>();
  if (!v.IsScalar()) return std::unexpected(invalid_type(v, "a string", key));
  return std::optional<std::string>(v.Scalar());
}

// A plain scalar that the YAML core schema reads as a number: a decimal or hexadecimal or octal
// integer, a decimal fraction with an optional exponent, or .inf / .nan in their spellings.
bool yaml_number(const std::string& t) {
  static const std::regex number(
      R"([-+]?[0-9]+|0x[0-9a-fA-F]+|0o[0-7]+|[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return std::regex_match(t, number);
}

// Whether such a number is not zero (.inf and .nan are not).
bool number_not_zero(const std::string& t) {
  if (t.find_first_of("nNiI") != std::string::npos) return true;
  if (t.starts_with("0x") || t.starts_with("0o")) return t.find_first_not_of('0', 2) != std::string::npos;
  return t.substr(0, t.find_first_of("eE")).find_first_of("123456789") != std::string::npos;
}

std::expected<std::optional<bool>, ConfigError> bool_field(const YAML::Node& table, const char* key) {
  const YAML::Node v = table[key];
  if (absent(v)) return std::optional<bool>();
  if (!v.IsScalar()) return std::unexpected(invalid_type(v, "a boolean", key));
  const std::string word = lower(v.Scalar());
  if (word == "1" || word == "true" || word == "on" || word == "yes") return std::optional<bool>(true);
  if (word == "0" || word == "false" || word == "off" || word == "no") return std::optional<bool>(false);
  // A number of the file counts as true when it is not zero; a text (every value of the
  // environment, a quoted value of the file) is one of the eight words or nothing.
  if (v.Tag() != "!" && yaml_number(v.Scalar())) return std::optional<bool>(number_not_zero(v.Scalar()));
  return std::unexpected(invalid_type(v, "a boolean", key));
}

// Sets `value` at the path of `keys` in `root`, making tables on the way (a non-table on the way is
// replaced).
void set_path(YAML::Node root, const std::vector<std::string>& keys, const std::string& value) {
  // yaml-cpp nodes are handles: walk by rebinding a fresh handle each level.
  std::vector<YAML::Node> chain{root};
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    YAML::Node next = chain.back()[keys[i]];
    if (!next.IsMap()) {
      chain.back()[keys[i]] = YAML::Node(YAML::NodeType::Map);
      next = chain.back()[keys[i]];
    }
    chain.push_back(next);
  }
  // A value of the environment is a text, never a number: tagged as a quoted scalar is.
  YAML::Node text(value);
  text.SetTag("!");
  chain.back()[keys.back()] = text;
}

// Every key and value of `over` replaces or joins those of `base`, tables merged key by key.
void merge(YAML::Node base, const YAML::Node& over) {
  for (const auto& kv : over) {
    const std::string key = kv.first.Scalar();
    YAML::Node existing = base[key];
    if (kv.second.IsMap() && existing.IsMap()) {
      merge(existing, kv.second);
    } else {
      base[key] = kv.second;
    }
  }
}

}  // namespace

std::expected<TracingStdoutMode, ConfigError> decode_stdout_mode(const YAML::Node& value) {
  auto by_name = [](const std::string& name) -> std::expected<TracingStdoutMode, ConfigError> {
    if (name == "forest") return StdoutForest{};
    if (name == "flat") return StdoutFlat{};
    return std::unexpected(ConfigError("enum TracingStdoutMode does not have variant constructor " + name));
  };
  if (value.IsScalar()) return by_name(value.Scalar());
  if (value.IsMap() && value.size() == 1) {
    const auto it = value.begin();
    if (it->first.IsScalar()) return by_name(it->first.Scalar());
  }
  return std::unexpected(ConfigError(
      "value of enum TracingStdoutMode should be represented by either string or table with exactly one key"));
}

std::expected<TracingConfig, ConfigError> TracingConfig::decode(const YAML::Node& table) {
  TracingConfig c;
  if (absent(table)) return c;
  if (!table.IsMap()) return std::unexpected(invalid_type(table, "struct TracingConfig", "."));
  // Keys are looked up by name, so every other key is skipped without reading its value.
  auto json_path = text_field(table, "json_path");
  if (!json_path) return std::unexpected(json_path.error());
  c.json_path = std::move(*json_path);
  auto endpoint = text_field(table, "jaeger_endpoint");
  if (!endpoint) return std::unexpected(endpoint.error());
  c.jaeger_endpoint = std::move(*endpoint);
  auto service = text_field(table, "jaeger_service_name");
  if (!service) return std::unexpected(service.error());
  c.jaeger_service_name = std::move(*service);
  auto forest = bool_field(table, "enable_tracing_forest");
  if (!forest) return std::unexpected(forest.error());
  c.enable_tracing_forest = *forest;
  if (const YAML::Node mode = table["stdout"]; !absent(mode)) {
    auto decoded = decode_stdout_mode(mode);
    if (!decoded) return std::unexpected(decoded.error());
    c.stdout_mode = *decoded;
  }
  return c;
}

std::expected<YAML::Node, ConfigError> load_configuration(const std::optional<std::string>& path,
                                                          const std::vector<std::string>& env) {
  YAML::Node root(YAML::NodeType::Map);
  if (path) {
    std::optional<std::string> found;
    for (const std::string& candidate : {*path, *path + ".yaml", *path + ".yml"}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        found = candidate;
        break;
      }
    }
    if (!found) return std::unexpected(ConfigError(fmt::format("configuration file {:?} not found", *path)));
    std::ifstream in(*found, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      return std::unexpected(ConfigError(fmt::format("configuration file {:?} could not be read", *found)));
    }
    try {
      YAML::Node file = YAML::Load(text.str());
      if (file.IsMap()) {
        merge(root, file);
      } else if (!file.IsNull() && file.IsDefined()) {
        return std::unexpected(ConfigError(fmt::format("configuration file {:?}: expected a table", *found)));
      }
    } catch (const YAML::Exception& e) {
      return std::unexpected(ConfigError(fmt::format("configuration file {:?}: {}", *found, e.what())));
    }
  }
  YAML::Node from_env(YAML::NodeType::Map);
  for (const std::string& entry : env) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::vector<std::string> keys;
    const std::string name = lower(entry.substr(0, eq));
    std::size_t start = 0;
    while (true) {
      const std::size_t sep = name.find("__", start);
      keys.push_back(name.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 2;
    }
    if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); })) continue;
    set_path(from_env, keys, entry.substr(eq + 1));
  }
  merge(root, from_env);
  return root;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

}  // namespace tracing
