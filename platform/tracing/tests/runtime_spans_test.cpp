// The runtime's spans (runtime::Span) pass through the installed pipeline like its own: opened
// with their parent, name, target and fields, timed while their task runs them, holding the events
// logged while they are current (the task's span, across suspensions), closed when their last
// handle goes; and once the pipeline is uninstalled, a span that closes later reaches no layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"
#include "tracing/layers.hpp"
#include "tracing/subscriber.hpp"

namespace runtime_spans_test {

using namespace std::chrono_literals;
using tracing::Level;

// What a closed span carries to an exporter.
struct Closed {
  std::uint64_t id;
  std::uint64_t parent_id;
  std::array<std::uint8_t, 16> trace_id;
  std::string target;
  tracing::Fields fields;
};

class ClosedSpans final : public tracing::Layer {
 public:
  explicit ClosedSpans(std::shared_ptr<std::map<std::string, Closed>> out) : out_(std::move(out)) {}
  void on_close(const tracing::SpanData& s) override {
    std::lock_guard lock(mutex_);
    (*out_)[s.name] = Closed{s.id, s.parent_id, s.trace_id, s.target, s.fields};
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<std::map<std::string, Closed>> out_;
};

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(RuntimeSpans, ReachTheLayersWithParentsFieldsTimesAndTheEventsOfTheirTask) {
  const auto path = std::filesystem::temp_directory_path() / ("runtime-spans-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  auto writer = std::make_shared<tracing::NonBlockingWriter>(std::fopen(path.c_str(), "ab"));
  auto closed = std::make_shared<std::map<std::string, Closed>>();
  {
    std::vector<std::unique_ptr<tracing::Layer>> layers;
    layers.push_back(tracing::json_layer(writer));
    layers.push_back(std::make_unique<ClosedSpans>(closed));
    // "quiet" spans are refused: their children hang under the nearest recorded ancestor.
    tracing::install(
        std::make_shared<tracing::Subscriber>(tracing::Filter::parse("info,quiet=warn"), std::move(layers)));
    runtime::Runtime rt(2);
    // The application's own span, entered on this thread, is the parent of the runtime's root.
    auto app = CORVANE_SPAN(Level::Info, "app", "app_call");
    auto app_entered = app.enter();
    auto outer = runtime::Span::make("client.api.store_secret", "client::api", {{"action_id", "a1"}});
    EXPECT_NE(outer.sink(), nullptr);
    // `outer` outlives the task, which takes it by reference: only this handle keeps it open.
    auto done = runtime::block_on(rt, [](const runtime::Span& outer) -> boost::asio::awaitable<bool> {
      auto entered = outer.enter();
      co_await runtime::sleep(5ms);  // idle: the task waits
      CORVANE_EVENT(Level::Info, "client::api", "quote received", {{"price", "12"}});
      auto quiet = runtime::Span::make("quiet.step", "quiet");
      auto quiet_entered = quiet.enter();
      auto inner = runtime::Span::make("send", "client::api::send", {{"party", "p1"}});
      auto inner_entered = inner.enter();
      co_await runtime::sleep(1ms);      // resumes on any worker: the span stays the task's
      std::this_thread::sleep_for(5ms);  // busy: the task runs
      CORVANE_EVENT(Level::Info, "client::api::send", "sent");
      {
        auto child = CORVANE_SPAN(Level::Info, "client::api::send", "encode");
        auto child_entered = child.enter();
      }
      co_return quiet.sink() == nullptr;
    }(outer));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(*done) << "a span the filter refuses is recorded";
    outer = runtime::Span();  // its last handle: it closes now
    EXPECT_EQ(closed->count("client.api.store_secret"), 1u);
    tracing::install(nullptr);
  }
  writer->stop();
  auto lines = read_lines(path);  // not const: a missing key reads as null and fails the check
  std::filesystem::remove(path);

  // Parent links within one trace: app_call > client.api.store_secret > send > encode.
  ASSERT_EQ(closed->size(), 3u);  // app_call is still open
  const Closed& api = closed->at("client.api.store_secret");
  const Closed& send = closed->at("send");
  const Closed& encode = closed->at("encode");
  EXPECT_NE(api.parent_id, 0u);
  EXPECT_EQ(send.parent_id, api.id);
  EXPECT_EQ(encode.parent_id, send.id);
  EXPECT_EQ(send.trace_id, api.trace_id);
  EXPECT_EQ(encode.trace_id, api.trace_id);
  EXPECT_EQ(api.target, "client::api");
  EXPECT_EQ(api.fields, (tracing::Fields{{"action_id", "a1"}}));

  // The JSON file: two events inside their spans, then the closes, innermost first.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["fields"]["message"], "quote received");
  EXPECT_EQ(lines[0]["span"], (nlohmann::json{{"name", "client.api.store_secret"}, {"action_id", "a1"}}));
  EXPECT_EQ(lines[1]["fields"]["message"], "sent");
  EXPECT_EQ(lines[1]["spans"], nlohmann::json::parse(R"([{"name":"app_call"},
      {"name":"client.api.store_secret","action_id":"a1"},{"name":"send","party":"p1"}])"));
  EXPECT_EQ(lines[2]["span"]["name"], "encode");
  EXPECT_EQ(lines[3]["span"]["name"], "send");
  EXPECT_EQ(lines[4]["span"]["name"], "client.api.store_secret");
  for (std::size_t i : {3u, 4u}) {
    EXPECT_EQ(lines[i]["fields"]["message"], "close");
    EXPECT_EQ(lines[i]["level"], "INFO");
  }
  EXPECT_TRUE(lines[3]["fields"]["time.busy"].get<std::string>().ends_with("ms")) << lines[3].dump();
  EXPECT_TRUE(lines[4]["fields"]["time.idle"].get<std::string>().ends_with("ms")) << lines[4].dump();
}

TEST(RuntimeSpans, ASpanThatClosesAfterTheUninstallReachesNoLayer) {
  auto console = std::make_unique<std::string>();
  std::vector<std::unique_ptr<tracing::Layer>> layers;
  layers.push_back(tracing::forest_layer([out = console.get()](std::string_view t) { *out += t; }));
  tracing::install(std::make_shared<tracing::Subscriber>(tracing::Filter::parse("info"), std::move(layers)));
  auto kept = runtime::Span::make("kept", "client");
  {
    auto entered = kept.enter();
    CORVANE_EVENT(Level::Info, "client", "inside");
  }
  { auto closes = runtime::Span::make("closes", "client"); }
  EXPECT_EQ(console->find("inside"), std::string::npos);  // printed with its root, when it closes
  EXPECT_NE(console->find("closes"), std::string::npos);
  tracing::install(nullptr);
  console.reset();  // the layer's output is gone: a close that reached it would write to freed memory
  EXPECT_EQ(runtime::Span::make("after", "client").sink(), nullptr);
  kept = runtime::Span();
}

}  // namespace runtime_spans_test
