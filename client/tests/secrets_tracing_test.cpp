// No secret reaches any output: with tracing at DEBUG, the JSON file and the console layer on, a
// store and a retrieve of secrets with recognisable values leave none of their texts or bytes in
// either output, while both outputs did record the operations.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "runtime/log.hpp"
#include "secrets_stack.hpp"
#include "testkit/oracle.hpp"
#include "tracing/init.hpp"
#include "tracing/subscriber.hpp"

namespace {

using namespace secrets_stack;
using basic_types::SecretInt;
using basic_types::UserValue;

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(SecretsInTraces, NoSecretReachesTheJsonFileOrTheConsole) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const auto json_path = std::filesystem::temp_directory_path() / ("secrets-trace-" + std::to_string(::getpid()));
  std::filesystem::remove(json_path);
  ::setenv("COR_LOG", "debug", 1);
  std::mutex console_mutex;
  std::string console;
  tracing::TracingConfig config;
  config.json_path = json_path.string();
  config.stdout_mode = tracing::StdoutForest{};
  auto guard = tracing::init(config, tracing::InitOutputs{[&](std::string_view text) {
                               std::lock_guard lock(console_mutex);
                               console.append(text);
                             }});
  // The pipeline writes to `console` above: it is taken down before `console` goes, however the
  // test ends.
  struct Uninstall {
    ~Uninstall() {
      tracing::install(nullptr);
      runtime::log::set_level(spdlog::level::info);
    }
  } uninstall;
  ASSERT_TRUE(guard && *guard) << (guard ? "no outputs" : guard.error().display());
  runtime::log::set_level(spdlog::level::debug);

  // An integer and a blob whose texts and bytes cannot appear by chance.
  const std::int64_t integer = 271828182845904;
  const std::string marker = "corvane-secret-marker-3141592653";
  {
    Stack s;
    ASSERT_TRUE(s.ready()) << s.error;
    SecretMap secrets;
    secrets.emplace("x", UserValue::new_secret_integer(SecretInt(integer)));
    secrets.emplace("blob", UserValue::new_secret_blob(core::WipedBytes(marker.begin(), marker.end())));
    auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, secrets, std::nullopt));
    ASSERT_TRUE(store) << store.error().display();
    auto x = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "x"));
    ASSERT_TRUE(x) << x.error().display();
    auto blob = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, "blob"));
    ASSERT_TRUE(blob) << blob.error().display();
  }
  (*guard)->flush();

  std::ifstream in(json_path, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const std::string json = file.str();
  std::string shown;
  {
    std::lock_guard lock(console_mutex);
    shown = console;
  }
  // Both outputs recorded the operations at DEBUG.
  EXPECT_TRUE(contains(json, "\"DEBUG\"")) << json.size() << " bytes of JSON";
  EXPECT_TRUE(contains(json, "Attempting to book service"));
  EXPECT_TRUE(contains(shown, "Attempting to book service")) << shown.size() << " bytes on the console";

  // Neither shows the secrets: the integer in decimal and hexadecimal, the blob as text and as hex.
  std::ostringstream hex_integer;
  hex_integer << std::hex << integer;
  std::string hex_marker;
  for (unsigned char c : marker) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex_marker += kDigits[c >> 4];
    hex_marker += kDigits[c & 15];
  }
  for (const std::string& needle : {std::to_string(integer), hex_integer.str(), marker, hex_marker}) {
    EXPECT_FALSE(contains(json, needle)) << "the JSON file shows " << needle;
    EXPECT_FALSE(contains(shown, needle)) << "the console shows " << needle;
  }
  std::filesystem::remove(json_path);
}

}  // namespace
