// The pipeline's outputs: JSON lines (events and "close" records with busy and idle times), the
// forest and flat console layers, the level filter, and the writer that drops instead of blocking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tracing/layers.hpp"
#include "tracing/subscriber.hpp"
#include "tracing/writer.hpp"

namespace pipeline_test {

using namespace std::chrono_literals;
using tracing::Level;

std::filesystem::path temp_file(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
}

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

struct Installed {
  explicit Installed(std::string directives, std::vector<std::unique_ptr<tracing::Layer>> layers) {
    tracing::install(std::make_shared<tracing::Subscriber>(tracing::Filter::parse(directives), std::move(layers)));
  }
  ~Installed() { tracing::install(nullptr); }
};

TEST(JsonLayer, WritesEventsAndCloseRecordsWithBusyAndIdleTimes) {
  const auto path = temp_file("tracing-json");
  std::filesystem::remove(path);
  auto writer = std::make_shared<tracing::NonBlockingWriter>(std::fopen(path.c_str(), "ab"));
  {
    std::vector<std::unique_ptr<tracing::Layer>> layers;
    layers.push_back(tracing::json_layer(writer));
    Installed installed("debug", std::move(layers));
    {
      auto outer = CORVANE_SPAN(Level::Info, "client::store", "store_secrets", {{"cluster", "c1"}});
      ASSERT_FALSE(outer.is_none());
      std::this_thread::sleep_for(5ms);  // idle: the time passing is what time.idle measures
      auto entered = outer.enter();
      auto inner = CORVANE_SPAN(Level::Debug, "client::store", "send", {{"party", "p\"2"}});
      {
        auto e2 = inner.enter();
        CORVANE_EVENT(Level::Info, "client::store", "sent", {{"bytes", "12"}});
        std::this_thread::sleep_for(5ms);  // busy: the time passing is what time.busy measures
      }
      CORVANE_EVENT(Level::Trace, "client::store", "filtered out");
    }
  }
  writer->stop();
  const auto lines = read_lines(path);
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 3u);
  const auto& ev = lines[0];
  EXPECT_EQ(ev["level"], "INFO");
  EXPECT_EQ(ev["target"], "client::store");
  EXPECT_EQ(ev["fields"], (nlohmann::json{{"message", "sent"}, {"bytes", "12"}}));
  EXPECT_EQ(ev["span"], (nlohmann::json{{"name", "send"}, {"party", "p\"2"}}));
  EXPECT_EQ(ev["spans"],
            nlohmann::json::parse(R"([{"name":"store_secrets","cluster":"c1"},{"name":"send","party":"p\"2"}])"));
  EXPECT_TRUE(
      std::regex_match(ev["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")));

  const std::regex duration(R"(\d+(\.\d+)?(ns|µs|ms|s))");
  for (std::size_t i : {1u, 2u}) {
    const auto& close = lines[i];
    EXPECT_EQ(close["fields"]["message"], "close");
    EXPECT_TRUE(std::regex_match(close["fields"]["time.busy"].get<std::string>(), duration)) << close.dump();
    EXPECT_TRUE(std::regex_match(close["fields"]["time.idle"].get<std::string>(), duration)) << close.dump();
  }
  EXPECT_EQ(lines[1]["span"]["name"], "send");  // the child closes first
  EXPECT_EQ(lines[1]["level"], "DEBUG");
  EXPECT_EQ(lines[2]["span"]["name"], "store_secrets");
  // The inner span was busy for its 5 ms sleep; the outer one idle for its 5 ms before entering.
  EXPECT_TRUE(lines[1]["fields"]["time.busy"].get<std::string>().ends_with("ms"));
  EXPECT_TRUE(lines[2]["fields"]["time.idle"].get<std::string>().ends_with("ms"));
}

// s0, s1, ...: appended, since g++ 12 warns of an overlapping copy in `"s" + std::to_string(level)`
// (-Wrestrict, a false positive).
std::string nested_name(int level) { return std::string("s").append(std::to_string(level)); }

// Opens `depth` nested spans named s0, s1, ... (entered), then records one event in the innermost.
void nested_event(int level, int depth, const std::string& text) {
  if (level == depth) {
    CORVANE_EVENT(Level::Info, "t", text, {{text, "v"}});
    return;
  }
  auto span = CORVANE_SPAN(Level::Info, "t", nested_name(level), {{"k" + text, text}});
  auto entered = span.enter();
  nested_event(level + 1, depth, text);
}

// Texts with every kind of byte that needs escaping survive the JSON line, and an event under
// spans nested deeper than the usual few lists its whole scope from the root down.
TEST(JsonLayer, EscapesEveryTextAndListsTheScopeOfDeepSpans) {
  const auto path = temp_file("tracing-json-deep");
  std::filesystem::remove(path);
  auto writer = std::make_shared<tracing::NonBlockingWriter>(std::fopen(path.c_str(), "ab"));
  std::string text =
      "a\x01"
      "b\tc\nd\re\x1f"
      "f\x7f"
      "g\"q\\s/\xc3\xa9 ";
  text.push_back('\0');
  text += "end";
  constexpr int kDepth = 40;
  {
    std::vector<std::unique_ptr<tracing::Layer>> layers;
    layers.push_back(tracing::json_layer(writer));
    Installed installed("info", std::move(layers));
    nested_event(0, kDepth, text);
  }
  writer->stop();
  const auto lines = read_lines(path);
  std::filesystem::remove(path);
  ASSERT_EQ(lines.size(), 1u + kDepth);
  const auto& ev = lines[0];
  EXPECT_EQ(ev["fields"]["message"], text);
  EXPECT_EQ(ev["fields"][text], "v");
  ASSERT_EQ(ev["spans"].size(), static_cast<std::size_t>(kDepth));
  for (int i = 0; i < kDepth; ++i) {
    EXPECT_EQ(ev["spans"][i]["name"], nested_name(i));
    EXPECT_EQ(ev["spans"][i]["k" + text], text);
  }
  // Each close record lists the scope of the closing span: the innermost closes first.
  EXPECT_EQ(lines[1]["spans"].size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(lines[kDepth]["spans"].size(), 1u);
}

TEST(Filter, DirectivesAndTheErrorOnlyDefault) {
  struct Case {
    const char* directives;
    Level level;
    const char* target;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"", Level::Warn, "a", false},
      {"", Level::Error, "a", true},
      {"nonsense,=x", Level::Warn, "a", false},  // no valid directive: ERROR only
      {"info", Level::Info, "a", true},
      {"info", Level::Debug, "a", false},
      {"p2p=debug", Level::Debug, "p2p::swarm", true},
      {"p2p=debug", Level::Debug, "p2pfoo", false},
      {"p2p=debug", Level::Info, "eth", false},
      {"warn,p2p=trace,p2p::yamux=error", Level::Warn, "p2p::yamux", false},
      {"warn,p2p=trace,p2p::yamux=error", Level::Trace, "p2p::swarm", true},
      {"warn,p2p=trace,p2p::yamux=error", Level::Warn, "eth", true},
      {"WARN, eth = Debug ,bogus=level", Level::Debug, "eth", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tracing::Filter::parse(c.directives).enabled(c.level, c.target), c.passes)
        << c.directives << " " << tracing::level_name(c.level) << " " << c.target;
  }
  EXPECT_TRUE(tracing::Filter().enabled(Level::Error, "x"));
  EXPECT_FALSE(tracing::Filter().enabled(Level::Warn, "x"));
}

TEST(ConsoleLayers, ForestPrintsTheTreeAtTheRootsCloseAndFlatOneLinePerEvent) {
  std::string forest;
  std::string flat;
  {
    std::vector<std::unique_ptr<tracing::Layer>> layers;
    layers.push_back(tracing::forest_layer([&](std::string_view t) { forest += t; }));
    layers.push_back(tracing::flat_layer([&](std::string_view t) { flat += t; }));
    Installed installed("info", std::move(layers));
    CORVANE_EVENT(Level::Warn, "app", "outside");
    auto root = CORVANE_SPAN(Level::Info, "app", "root", {{"k", "v"}});
    auto r = root.enter();
    CORVANE_EVENT(Level::Info, "app", "first", {{"n", "1"}});
    {
      auto child = CORVANE_SPAN(Level::Info, "app::x", "child");
      auto c = child.enter();
      CORVANE_EVENT(Level::Error, "app::x", "deep");
    }
    EXPECT_EQ(forest, "WARN  app: outside\n");  // nothing of the tree before the root closes
  }
  const std::string t = R"(\[ busy \S+ \| idle \S+ \])";
  EXPECT_TRUE(std::regex_match(forest, std::regex("WARN  app: outside\n"
                                                  "INFO  root " +
                                                  t +
                                                  " k=v\n"
                                                  "INFO      app: first n=1\n"
                                                  "INFO      child " +
                                                  t +
                                                  "\n"
                                                  "ERROR         app::x: deep\n")))
      << forest;
  const std::string ts = R"(\d{4}-\d\d-\d\dT\S+Z)";
  EXPECT_TRUE(
      std::regex_match(flat, std::regex(ts + "  WARN app: outside\n" + ts + "  INFO root\\{k=v\\}: app: first n=1\n" +
                                        ts + " ERROR root\\{k=v\\}:child: app::x: deep\n")))
      << flat;
}

TEST(NothingInstalled, SpansAreEmptyAndEventsGoNowhere) {
  tracing::install(nullptr);
  EXPECT_FALSE(tracing::enabled(Level::Error));
  EXPECT_TRUE(CORVANE_SPAN(Level::Error, "x", "s").is_none());
}

TEST(NonBlockingWriter, DropsLinesWhenTheQueueIsFullInsteadOfBlocking) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto writer = std::make_shared<tracing::NonBlockingWriter>(::fdopen(fds[1], "w"), 16);
  const std::string line(4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  int accepted = 0;
  for (int i = 0; i < 1000; ++i) accepted += writer->write(line) ? 1 : 0;  // nobody reads the pipe
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LT(accepted, 1000);
  EXPECT_EQ(writer->dropped(), static_cast<std::uint64_t>(1000 - accepted));
  // Draining the pipe lets the writer finish; stopping writes out what was queued.
  std::thread reader([&] {
    char buf[65536];
    while (::read(fds[0], buf, sizeof buf) > 0) {
    }
  });
  writer->stop();
  reader.join();
  ::close(fds[0]);
}

// Lines from several threads, written while the writer takes batches out, arrive whole and in each
// thread's order, and a flush waits for all of them; the batch buffer grows past its kept size.
TEST(NonBlockingWriter, LinesFromSeveralThreadsArriveWholeAndInOrder) {
  const auto path = temp_file("writer-threads");
  auto writer = std::make_shared<tracing::NonBlockingWriter>(std::fopen(path.c_str(), "wb"));
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  const std::string padding(300, 'p');  // 4 x 5000 lines of ~310 bytes: several MiB in all
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) writer->write(std::to_string(t) + " " + std::to_string(i) + " " + padding);
    });
  }
  for (auto& th : threads) th.join();
  writer->flush();
  ASSERT_EQ(writer->dropped(), 0u);
  std::ifstream in(path);
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    std::istringstream fields(line);
    int t = -1;
    int i = -1;
    std::string rest;
    fields >> t >> i >> rest;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ASSERT_EQ(rest, padding);
    ++next[t];
  }
  EXPECT_EQ(lines, kThreads * kLines);
  writer->stop();
  std::filesystem::remove(path);
}

}  // namespace pipeline_test
