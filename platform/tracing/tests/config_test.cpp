// Decoding TracingConfig from the YAML file and the environment, and the once-per-process set-up
// with its "Failed to setup tracing: " report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tracing/config.hpp"
#include "tracing/init.hpp"

namespace config_test {

// The decoded fields a case expects. An empty optional is itself an expectation: the field must be
// absent from the config, not merely unchecked.
struct Expected {
  std::optional<std::string> json_path, jaeger_endpoint, jaeger_service_name;
  std::optional<bool> forest;
  // Compared with the index of the active alternative in stdout_mode, so reordering those
  // alternatives breaks these numbers.
  std::optional<int> stdout_index;  // 0 forest, 1 flat
};

// The process id in the name keeps test processes that run at the same time out of each other's
// files. Calling it again in one process returns the same directory, and each test that uses it
// removes it at the end.
std::filesystem::path temp_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("tracing-config-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs every case through both stages, load_configuration and then TracingConfig::decode. Each
// check carries the case name, since a failing line number alone would not tell which row it was.
TEST(TracingConfig, DecodesFileAndEnvironmentWithTheReadersTexts) {
  struct Case {
    const char* name;
    const char* yaml;  // null: no file
    // NAME=value entries handed to the loader as a list, so the cases neither read nor change the
    // real environment of the process.
    std::vector<std::string> env;
    // nullopt means that decoding must fail with exactly the text in error; otherwise error is not
    // looked at.
    std::optional<Expected> config;
    std::string error;
  };
  // Several rows pair the same value from both sources, because the file has typed scalars and the
  // environment only texts. A bare 2 in the file is a number and decodes to true, while
  // ENABLE_TRACING_FOREST=2 is the string "2" and fails, as does a quoted "2" in the file. 0 in
  // the environment still works, as one of the accepted boolean words.
  const std::vector<Case> cases = {
      {"empty", nullptr, {}, Expected{}, ""},
      {"every field from the file",
       "json_path: /tmp/x.json\njaeger_endpoint: host:6831\njaeger_service_name: svc\nenable_tracing_forest: true\n"
       "stdout: flat\n",
       {},
       Expected{"/tmp/x.json", "host:6831", "svc", true, 1},
       ""},
      {"unknown keys of any kind are skipped",
       "other: [1, {a: b}]\nstdout: forest\n",
       {"PATH=/usr/bin", "WEIRD__NESTED__KEY={", "HOME=/root"},
       Expected{{}, {}, {}, {}, 0},
       ""},
      {"STDOUT in the environment overrides the file",
       "stdout: forest\n",
       {"STDOUT=flat"},
       Expected{{}, {}, {}, {}, 1},
       ""},
      {"environment names are lower-cased",
       nullptr,
       {"JSON_PATH=/tmp/j", "Jaeger_Endpoint=h"},
       Expected{"/tmp/j", "h", {}, {}, {}},
       ""},
      {"boolean words in any case", nullptr, {"ENABLE_TRACING_FOREST=YeS"}, Expected{{}, {}, {}, true, {}}, ""},
      {"on", nullptr, {"ENABLE_TRACING_FOREST=oN"}, Expected{{}, {}, {}, true, {}}, ""},
      {"off", nullptr, {"ENABLE_TRACING_FOREST=OFF"}, Expected{{}, {}, {}, false, {}}, ""},
      {"0", nullptr, {"ENABLE_TRACING_FOREST=0"}, Expected{{}, {}, {}, false, {}}, ""},
      {"a number not zero", "enable_tracing_forest: 2\n", {}, Expected{{}, {}, {}, true, {}}, ""},
      {"a fraction not zero", "enable_tracing_forest: 0.5e1\n", {}, Expected{{}, {}, {}, true, {}}, ""},
      {"a zero number", "enable_tracing_forest: 0.0\n", {}, Expected{{}, {}, {}, false, {}}, ""},
      {"a quoted number is a text",
       "enable_tracing_forest: \"2\"\n",
       {},
       std::nullopt,
       "invalid type: string \"2\", expected a boolean for key `enable_tracing_forest`"},
      {"a number in the environment is a text",
       nullptr,
       {"ENABLE_TRACING_FOREST=2"},
       std::nullopt,
       "invalid type: string \"2\", expected a boolean for key `enable_tracing_forest`"},
      {"an exponent in the environment",
       nullptr,
       {"ENABLE_TRACING_FOREST=1e3"},
       std::nullopt,
       "invalid type: string \"1e3\", expected a boolean for key `enable_tracing_forest`"},
      {"nan in the environment",
       nullptr,
       {"ENABLE_TRACING_FOREST=nan"},
       std::nullopt,
       "invalid type: string \"nan\", expected a boolean for key `enable_tracing_forest`"},
      {"inf in the file is a text",
       "enable_tracing_forest: inf\n",
       {},
       std::nullopt,
       "invalid type: string \"inf\", expected a boolean for key `enable_tracing_forest`"},
      {"other words fail",
       nullptr,
       {"ENABLE_TRACING_FOREST=maybe"},
       std::nullopt,
       "invalid type: string \"maybe\", expected a boolean for key `enable_tracing_forest`"},
      {"stdout one-key table", "stdout: {flat: ignored}\n", {}, Expected{{}, {}, {}, {}, 1}, ""},
      {"stdout capitalised",
       nullptr,
       {"STDOUT=Flat"},
       std::nullopt,
       "enum TracingStdoutMode does not have variant constructor Flat"},
      {"stdout in capitals",
       "stdout: FOREST\n",
       {},
       std::nullopt,
       "enum TracingStdoutMode does not have variant constructor FOREST"},
      {"stdout a list",
       "stdout: [forest]\n",
       {},
       std::nullopt,
       "value of enum TracingStdoutMode should be represented by either string or table with exactly one key"},
      {"stdout a two-key table",
       "stdout: {forest: 1, flat: 2}\n",
       {},
       std::nullopt,
       "value of enum TracingStdoutMode should be represented by either string or table with exactly one key"},
      {"null fields stay absent", "json_path: ~\nstdout: null\n", {}, Expected{}, ""},
      {"a text field given a table",
       "json_path: {a: 1}\n",
       {},
       std::nullopt,
       "invalid type: map, expected a string for key `json_path`"},
  };
  const auto dir = temp_dir();
  for (const auto& c : cases) {
    std::optional<std::string> path;
    if (c.yaml) {
      path = (dir / "case.yaml").string();
      // The temporary stream closes at the end of the statement, so the text is on disk before it
      // is loaded. Opening it also truncates what the previous case left in the same file.
      std::ofstream(*path) << c.yaml;
    }
    auto table = tracing::load_configuration(path, c.env);
    // Loading has to succeed even in the cases that expect an error: wrong types and unknown
    // variants are found by decode, not by the loader.
    ASSERT_TRUE(table.has_value()) << c.name << ": " << table.error().display();
    auto config = tracing::TracingConfig::decode(*table);
    if (!c.config) {
      ASSERT_FALSE(config.has_value()) << c.name;
      EXPECT_EQ(config.error().display(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(config.has_value()) << c.name << ": " << config.error().display();
    EXPECT_EQ(config->json_path, c.config->json_path) << c.name;
    EXPECT_EQ(config->jaeger_endpoint, c.config->jaeger_endpoint) << c.name;
    EXPECT_EQ(config->jaeger_service_name, c.config->jaeger_service_name) << c.name;
    EXPECT_EQ(config->enable_tracing_forest, c.config->forest) << c.name;
    // Presence is compared first, so a mode that exists on one side only fails here; the index
    // check below then runs only when both sides have one.
    EXPECT_EQ(config->stdout_mode.has_value(), c.config->stdout_index.has_value()) << c.name;
    if (config->stdout_mode && c.config->stdout_index) {
      EXPECT_EQ(static_cast<int>(config->stdout_mode->index()), *c.config->stdout_index) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

// Covers the lookup order for a path without extension, and the two loader errors: no file found
// and a file that does not parse.
TEST(TracingConfig, FileIsTriedAsGivenThenWithYamlThenYml) {
  const auto dir = temp_dir();
  std::ofstream(dir / "only.yml") << "stdout: flat\n";
  std::ofstream(dir / "both.yaml") << "stdout: forest\n";
  std::ofstream(dir / "both.yml") << "stdout: flat\n";
  // Neither "only" nor "only.yaml" exists, so this passes only if .yml is tried too.
  auto only = tracing::load_configuration((dir / "only").string(), {});
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ((*only)["stdout"].Scalar(), "flat");
  // Both extensions exist with different values; reading "forest" shows that .yaml comes before
  // .yml.
  auto both = tracing::load_configuration((dir / "both").string(), {});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ((*both)["stdout"].Scalar(), "forest");
  auto missing = tracing::load_configuration((dir / "none").string(), {});
  ASSERT_FALSE(missing.has_value());
  // The message names the path as it was given, without the extensions that were tried.
  EXPECT_EQ(missing.error().display(), "configuration file \"" + (dir / "none").string() + "\" not found");
  std::ofstream(dir / "bad.yaml") << "stdout: [unclosed\n";
  auto bad = tracing::load_configuration((dir / "bad.yaml").string(), {});
  ASSERT_FALSE(bad.has_value());
  // Only the prefix is fixed here, since what follows is the parser's own description of the
  // fault.
  EXPECT_TRUE(bad.error().display().starts_with("configuration file \"" + (dir / "bad.yaml").string() + "\": "))
      << bad.error().display();
  std::filesystem::remove_all(dir);
}

// Each test case runs in its own process (CTest), so the environment can be set freely.
struct SetupRun {
  std::string errors;
  std::string console;
  // Calls setup with both outputs captured as text. The console callback keeps a pointer to this
  // object and is used after run returns, so a SetupRun must outlive the guard it gave; declaring
  // it before the guard ensures that.
  std::optional<tracing::TracingGuard> run() {
    return tracing::setup(tracing::InitOutputs{[this](std::string_view t) { console += t; }},
                          [this](std::string_view t) { errors += t; });
  }
};

// The configuration path points nowhere on purpose: an empty error text shows that setup stops at
// the absent switch before it looks for the file.
TEST(Setup, SwitchAbsentDoesNothing) {
  ::unsetenv(tracing::kEnableVariable);
  ::setenv(tracing::kConfigVariable, "/nonexistent/file", 1);
  SetupRun s;
  EXPECT_FALSE(s.run().has_value());
  EXPECT_EQ(s.errors, "");
  EXPECT_EQ(s.console, "");
}

// The failure comes back as an empty guard plus one reported line, newline included, and not as an
// exception.
TEST(Setup, MissingFileIsReportedAndTheCallerGoesOn) {
  ::setenv(tracing::kEnableVariable, "0", 1);  // any value switches tracing on
  ::setenv(tracing::kConfigVariable, "/nonexistent/tracing", 1);
  SetupRun s;
  EXPECT_FALSE(s.run().has_value());
  EXPECT_EQ(s.errors, "Failed to setup tracing: configuration file \"/nonexistent/tracing\" not found\n");
}

// An empty switch variable still counts as present. With no file configured, the bad value can
// only come from the environment, where names are lower-cased but values are not, so "Forest"
// matches no variant.
TEST(Setup, WrongValueIsReported) {
  ::setenv(tracing::kEnableVariable, "", 1);
  ::unsetenv(tracing::kConfigVariable);
  ::setenv("STDOUT", "Forest", 1);
  SetupRun s;
  EXPECT_FALSE(s.run().has_value());
  EXPECT_EQ(s.errors, "Failed to setup tracing: enum TracingStdoutMode does not have variant constructor Forest\n");
}

// The full path through setup: a file found by relative path, an environment override, then one
// span and one event followed to both the console and the JSON file.
TEST(Setup, RelativePathWithoutExtensionReadsTheYamlFileAndEnvironmentOverridesIt) {
  const auto dir = temp_dir();
  std::ofstream(dir / "tracing.yaml") << "stdout: forest\njson_path: " << (dir / "out.json").string() << "\n";
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the temporary directory is removed.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  ::setenv(tracing::kEnableVariable, "false", 1);
  ::setenv(tracing::kConfigVariable, "tracing", 1);
  ::setenv("STDOUT", "flat", 1);
  ::setenv("COR_LOG", "info", 1);
  SetupRun s;
  auto guard = s.run();
  ASSERT_TRUE(guard.has_value()) << s.errors;
  auto span = CORVANE_SPAN(tracing::Level::Info, "t", "root");
  {
    // Entering makes the span current for this thread, so the event below is recorded inside it.
    // The end of the block leaves the span but does not close it, because the variable span still
    // holds a handle.
    auto e = span.enter();
    CORVANE_EVENT(tracing::Level::Info, "t", "hello");
  }
  EXPECT_NE(s.console.find("INFO root: t: hello\n"), std::string::npos) << s.console;  // flat, not forest
  // Drops the last handle, which closes the span and produces the "close" message checked below.
  // It has to happen before the flush, or that line might not be in the file yet.
  span = tracing::Span();
  guard->flush();
  std::ifstream json(dir / "out.json");
  std::string all((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("\"message\":\"hello\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"message\":\"close\""), std::string::npos) << all;
  // Removes the subscriber from the process and waits for layer calls in progress, so no layer is
  // called any more once the directory is deleted.
  tracing::install(nullptr);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

TEST(Init, JsonPathWithoutFileNameFails) {
  // Three ways to have no usable file name: an empty path, the root alone, and a last component of
  // "..".
  for (const char* path : {"", "/", "/tmp/.."}) {
    tracing::TracingConfig config;
    config.json_path = path;
    // Calls init directly, so the error text comes without the "Failed to setup tracing: " prefix
    // that setup adds.
    auto r = tracing::init(config);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().display(), std::string("failed to start log on file ") + path);
  }
}

}  // namespace config_test
