// No secret reaches any output: with tracing at DEBUG, a store and a retrieve of secrets with
// recognisable values leave none of their texts or bytes in the JSON file, on the console or in the
// spans exported to a Jaeger collector, while each output did record the operations and the
// client's own spans.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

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

// An integer and a blob whose texts and bytes cannot appear by chance.
constexpr std::int64_t kInteger = 271828182845904;
constexpr std::string_view kMarker = "corvane-secret-marker-3141592653";

// The forms in which a secret would show: the integer in decimal and hexadecimal, the blob as text
// and as hex.
std::vector<std::string> secret_forms() {
  std::ostringstream hex_integer;
  hex_integer << std::hex << kInteger;
  std::string hex_marker;
  for (unsigned char c : kMarker) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex_marker += kDigits[c >> 4];
    hex_marker += kDigits[c & 15];
  }
  return {std::to_string(kInteger), hex_integer.str(), std::string(kMarker), hex_marker};
}

// Stores the integer and the blob through the whole stack and retrieves each, every call inside a
// span of its own ("store_secrets", "retrieve_secret") as an application traces its calls; the
// stack is down when it returns, so every span of the operations has closed.
void store_and_retrieve() {
  Stack s;
  ASSERT_TRUE(s.ready()) << s.error;
  SecretMap secrets;
  secrets.emplace("x", UserValue::new_secret_integer(SecretInt(kInteger)));
  secrets.emplace("blob", UserValue::new_secret_blob(core::WipedBytes(kMarker.begin(), kMarker.end())));
  std::optional<Uuid> store;
  {
    auto span = CORVANE_SPAN(tracing::Level::Info, "secrets_tracing_test", "store_secrets", {{"secrets", "x, blob"}});
    auto entered = span.enter();
    auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, secrets, std::nullopt));
    ASSERT_TRUE(stored) << stored.error().display();
    store = *stored;
  }
  for (const char* name : {"x", "blob"}) {
    auto span = CORVANE_SPAN(tracing::Level::Info, "secrets_tracing_test", "retrieve_secret", {{"secret", name}});
    auto entered = span.enter();
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *store, name));
    ASSERT_TRUE(got) << name << ": " << got.error().display();
  }
}

// The tracing pipeline is taken down before the outputs it writes to, however a test ends.
struct Uninstall {
  ~Uninstall() {
    tracing::install(nullptr);
    runtime::log::set_level(runtime::log::kDefaultLevel);
  }
};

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
  // The pipeline writes to `console` above: it is taken down before `console` goes.
  Uninstall uninstall;
  ASSERT_TRUE(guard && *guard) << (guard ? "no outputs" : guard.error().display());
  runtime::log::set_level(spdlog::level::debug);

  store_and_retrieve();
  if (HasFatalFailure()) return;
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
  // The client's own spans too: a "close" record in the file, a node of a tree on the console.
  EXPECT_TRUE(contains(json, R"("span":{"name":"client.api.store_secret")"));
  EXPECT_TRUE(contains(shown, "client.api.store_secret [ busy ")) << shown.size() << " bytes on the console";

  // Neither shows the secrets.
  for (const std::string& needle : secret_forms()) {
    EXPECT_FALSE(contains(json, needle)) << "the JSON file shows " << needle;
    EXPECT_FALSE(contains(shown, needle)) << "the console shows " << needle;
  }
  std::filesystem::remove(json_path);
}

// The Jaeger collector stand-in of the tracing tests (its own Thrift library decodes the spans),
// on the collector's fixed port: it prints its port, then, once the span named `until` arrives, the
// spans it decoded. Every read from it has a time limit, and it is stopped when the test ends.
class CollectorStandIn {
 public:
  explicit CollectorStandIn(const std::string& until) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string script = (testkit::source_dir() / "platform/tracing/tests/jaeger_standin.py").string();
    std::vector<std::string> args = {"/usr/bin/python3", script, "http",      "1000000", "--port", "14268",
                                     "--until",          until,  "--seconds", "600"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  CollectorStandIn(const CollectorStandIn&) = delete;
  ~CollectorStandIn() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }

  // Its first line, or what came before it ended or the limit passed.
  std::string first_line(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!out_.contains('\n') && read_some(deadline)) {
    }
    const std::size_t end = std::min(out_.find('\n'), out_.size());
    std::string line = out_.substr(0, end);
    out_.erase(0, std::min(end + 1, out_.size()));
    return line;
  }
  // The rest of its output, read until it exits or the limit passes; then it is stopped.
  std::string rest(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_some(deadline)) {
    }
    stop();
    return std::move(out_);
  }

 private:
  // False at the end of the output, on an error or when the deadline passed.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

// Every text in a decoded span: its operation, trace id, tags and log fields, keys and values.
void collect_texts(const nlohmann::json& j, std::vector<std::string>& out) {
  if (j.is_string()) {
    out.push_back(j.get<std::string>());
  } else if (j.is_structured()) {
    for (const auto& item : j) collect_texts(item, out);
  }
}

// The spans exported to a Jaeger collector (over HTTP on its fixed port, chosen by `init` from the
// endpoint) carry the operations but none of the secrets' forms in any field, tag or log: the spans
// the application opens around its calls, and the client's own spans, each under its parent, with
// the log lines written inside them as logs.
TEST(SecretsInTraces, NoSecretReachesTheExportedSpans) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  if (std::system("/usr/bin/python3 -c 'import thrift' >/dev/null 2>&1") != 0) {
    if (std::getenv("CORVANE_REQUIRE_ORACLES")) FAIL() << "python3-thrift is missing";
    GTEST_SKIP() << "python3-thrift is not installed";
  }
  const std::string kEnd = "secrets in traces: the operations are over";
  CollectorStandIn standin(kEnd);
  const std::string started = standin.first_line(std::chrono::seconds(60));
  ASSERT_EQ(started, "PORT 14268") << "the collector stand-in did not start on the collector's port";

  ::setenv("COR_LOG", "debug", 1);
  std::mutex console_mutex;
  std::string console;
  tracing::TracingConfig config;
  config.jaeger_endpoint = "127.0.0.1:14268";
  config.jaeger_service_name = "secrets-in-traces";
  auto guard = tracing::init(config, tracing::InitOutputs{[&](std::string_view text) {
                               std::lock_guard lock(console_mutex);
                               console.append(text);
                             }});
  Uninstall uninstall;
  ASSERT_TRUE(guard && *guard) << (guard ? "no outputs" : guard.error().display());
  runtime::log::set_level(spdlog::level::debug);
  {
    std::lock_guard lock(console_mutex);
    EXPECT_EQ(console, "using remote jaeger collector: http://127.0.0.1:14268/api/traces\n");
  }

  store_and_retrieve();
  if (HasFatalFailure()) return;
  {
    auto end = CORVANE_SPAN(tracing::Level::Info, "secrets_tracing_test", kEnd);
    auto entered = end.enter();
  }
  (*guard)->flush();
  auto got = nlohmann::json::parse(standin.rest(std::chrono::seconds(30)), nullptr, false);
  ASSERT_TRUE(got.is_object() && got["spans"].is_array()) << "the stand-in decoded nothing: " << got.dump();
  EXPECT_EQ(got["process"]["service"], "secrets-in-traces");

  // The operations arrived as spans, each with its tags.
  std::map<std::string, int> operations;
  for (auto& span : got["spans"]) {
    ++operations[span["operation"].get<std::string>()];
    EXPECT_FALSE(span["tags"].empty()) << span.dump();
  }
  EXPECT_EQ(operations["store_secrets"], 1) << got.dump();
  EXPECT_EQ(operations["retrieve_secret"], 2) << got.dump();
  EXPECT_EQ(operations[kEnd], 1);

  // The client's own spans: each operation's span hangs under the handler span that scheduled it,
  // in that span's trace, with the action's id as a tag.
  std::map<std::uint64_t, const nlohmann::json*> by_id;
  for (const auto& span : got["spans"]) by_id[span["span_id"].get<std::uint64_t>()] = &span;
  const auto tag = [](const nlohmann::json& span, const std::string& key) -> std::string {
    for (const auto& t : span["tags"])
      if (t[0] == key) return t[1].get<std::string>();
    return {};
  };
  struct ClientOperation {
    const char* name;
    const char* handler;
    int count;
  };
  for (const auto& op :
       {ClientOperation{"client.api.store_secret", "runtime.handle.schedule_store_secret_dealer", 1},
        ClientOperation{"client.api.retrieve_secret", "runtime.handle.schedule_retrieve_secret_dealer", 2}}) {
    EXPECT_EQ(operations[op.name], op.count) << op.name;
    EXPECT_EQ(operations[op.handler], op.count) << op.handler;
    for (const auto& span : got["spans"]) {
      if (span["operation"] != op.name) continue;
      const auto parent = by_id.find(span["parent_id"].get<std::uint64_t>());
      ASSERT_NE(parent, by_id.end()) << op.name << " came without its parent: " << span.dump();
      EXPECT_EQ((*parent->second)["operation"], op.handler);
      EXPECT_EQ((*parent->second)["trace_id"], span["trace_id"]);
      EXPECT_FALSE(tag(span, "action_id").empty()) << span.dump();
      EXPECT_EQ(tag(span, "level"), "INFO");
    }
  }
  // The operations' log lines are recorded inside the client's spans.
  bool booking_logged = false;
  for (const auto& span : got["spans"]) {
    for (const auto& log : span["logs"]) {
      for (const auto& field : log)
        booking_logged = booking_logged ||
                         (field[0] == "event" && contains(field[1].get<std::string>(), "Attempting to book service"));
    }
  }
  EXPECT_TRUE(booking_logged) << "no span holds the booking's log line";

  // None shows the secrets.
  std::vector<std::string> texts;
  collect_texts(got, texts);
  for (const std::string& needle : secret_forms())
    for (const std::string& text : texts) EXPECT_FALSE(contains(text, needle)) << "a span shows " << needle;
}

}  // namespace
