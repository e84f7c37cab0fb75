/*
 * Builds the process-wide tracing setup from environment and configuration. setup() checks the
 * enabling variable, loads and decodes the configuration and passes it to init(), which collects
 * layers for a log file, Jaeger and the console, installs them with the filter as one subscriber,
 * and then routes spdlog output into it. The returned guard shares the file writer and exporter
 * with the layers, so holding it allows a flush. Failures inside init() come back as errors;
 * setup() turns them into a message and an empty result.
 */
#include "tracing/init.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "runtime/log.hpp"
#include "tracing/jaeger.hpp"
#include "tracing/jaeger_pipeline.hpp"
#include "tracing/propagation.hpp"

namespace tracing {

namespace {

// Carries what components log through runtime::log (spdlog) into the pipeline as events.
class LogBridge final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink calls this with its mutex held. Critical and err records both end up as Error
  // through the default branch. The logger name becomes the event target, and the payload is
  // copied because msg only refers to the caller's buffer.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    Level level = Level::Error;
    switch (msg.level) {
      case spdlog::level::trace:
        level = Level::Trace;
        break;
      case spdlog::level::debug:
        level = Level::Debug;
        break;
      case spdlog::level::info:
        level = Level::Info;
        break;
      case spdlog::level::warn:
        level = Level::Warn;
        break;
      case spdlog::level::off:
        return;
      default:
        level = Level::Error;
    }
    if (!enabled(level)) return;
    event(level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
          std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

// The bridge is added once per process, since a second one would emit each record twice, while the
// level is set on each call. Passing the filter's most verbose level lets spdlog discard what no
// target could accept: "warn,a=debug" yields debug.
void connect_component_logs(Level most_verbose) {
  static std::once_flag once;
  std::call_once(once, [] { runtime::log::sink()->add_sink(std::make_shared<LogBridge>()); });
  runtime::log::set_level(spdlog_level(most_verbose));
}

std::expected<std::shared_ptr<NonBlockingWriter>, TracingError> open_log_file(const std::string& path_text) {
  const std::filesystem::path path(path_text);
  const auto fail = [&] { return std::unexpected(TracingError("failed to start log on file " + path_text)); };
  const auto parent = path.parent_path();
  const auto name = path.filename();
  // A path without a directory part (the empty path, the root) or without a file name fails.
  if (path_text.empty() || path == path.root_path() || name.empty() || name == ".." || name == ".") return fail();
  const auto dir = parent.empty() ? std::filesystem::path(".") : parent;
  std::error_code ec;
  // The error code is not examined, because fopen fails if the directory is still absent and that
  // is what gets reported. Mode "ab" keeps the lines of earlier runs.
  std::filesystem::create_directories(dir, ec);
  std::FILE* file = std::fopen((dir / name).c_str(), "ab");
  if (!file) return fail();
  return std::make_shared<NonBlockingWriter>(file);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 gives 2, 0xE2 gives 3, and 0 marks a byte that
    // cannot start a sequence. The bounds test below runs before the continuation bytes are read,
    // so a truncated tail returns false.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || (n == 2 && c < 0xC2) || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

TracingGuard::TracingGuard(std::optional<WriterGuard> file, std::shared_ptr<JaegerExporter> exporter)
    : file_(std::move(file)), exporter_(std::move(exporter)) {}
TracingGuard::TracingGuard(TracingGuard&&) noexcept = default;
TracingGuard& TracingGuard::operator=(TracingGuard&&) noexcept = default;
// exporter_ is null without Jaeger and after a move, so a moved-from guard flushes nothing.
TracingGuard::~TracingGuard() {
  if (exporter_) exporter_->flush();
}

void TracingGuard::flush() const {
  if (exporter_) exporter_->flush();
  if (file_ && file_->writer()) file_->writer()->flush();
}

std::expected<std::optional<TracingGuard>, TracingError> init(std::optional<TracingConfig> config,
                                                              InitOutputs outputs) {
  Filter filter = Filter::from_env();
  std::vector<std::unique_ptr<Layer>> layers;
  if (!config) {
    layers.push_back(forest_layer(outputs.console));
    // Read before the filter is moved into the subscriber.
    const Level verbose = filter.most_verbose();
    install(std::make_shared<Subscriber>(std::move(filter), std::move(layers)));
    connect_component_logs(verbose);
    return std::optional<TracingGuard>();
  }

  std::optional<WriterGuard> file_guard;
  if (config->json_path) {
    auto writer = open_log_file(*config->json_path);
    if (!writer) return std::unexpected(writer.error());
    layers.push_back(json_layer(*writer));
    file_guard.emplace(*writer);
  }

  std::shared_ptr<JaegerExporter> exporter;
  if (config->jaeger_endpoint) {
    // An endpoint that does not resolve leaves Jaeger out and startup goes on; a resolved one with
    // an unsupported port makes init() fail.
    if (auto address = resolve_jaeger_endpoint(*config->jaeger_endpoint)) {
      auto endpoint = select_jaeger_endpoint(*address);
      if (!endpoint) return std::unexpected(endpoint.error());
      // The exporter's pipeline: the Jaeger propagation format, the trace configuration's limits,
      // the defaults and variables of the pipeline, then the configured endpoint.
      set_text_map_propagator(Propagator::Jaeger);
      const SpanLimits limits = SpanLimits::from_env();
      auto pipeline = JaegerPipeline::from_env();
      if (endpoint->notice) outputs.console("using remote jaeger collector: " + endpoint->endpoint + "\n");
      if (endpoint->protocol == JaegerProtocol::Agent)
        pipeline.set_agent_endpoint(address->address().to_string(), address->port());
      else
        pipeline.set_collector_endpoint(endpoint->endpoint);
      const BatchSettings settings = BatchSettings::from_env();
      auto sender = make_sender(pipeline, settings.export_timeout);
      if (!sender)
        return std::unexpected(TracingError("failed to start jaeger service at " + endpoint->address, sender.error()));
      // Shared by the layer, which enqueues spans, and the guard, which flushes them.
      exporter = std::make_shared<JaegerExporter>(std::move(*sender), config->jaeger_service_name.value_or("node"),
                                                  resource_attributes(config->jaeger_service_name), settings);
      layers.push_back(jaeger_layer(exporter, limits));
    }
  }

  std::optional<TracingStdoutMode> mode = config->stdout_mode;
  // The forest flag overrides stdout_mode; with neither set, no console layer is added.
  if (config->enable_tracing_forest.value_or(false)) mode = StdoutForest{};
  if (mode) {
    if (std::holds_alternative<StdoutForest>(*mode)) {
      layers.push_back(forest_layer(outputs.console));
    } else {
      layers.push_back(flat_layer(outputs.console));
    }
  }

  const Level verbose = filter.most_verbose();
  // Reached after the last step that can fail, so an error return leaves no subscriber installed
  // by this call.
  install(std::make_shared<Subscriber>(std::move(filter), std::move(layers)));
  connect_component_logs(verbose);
  return std::optional<TracingGuard>(TracingGuard(std::move(file_guard), std::move(exporter)));
}

std::optional<TracingGuard> setup(InitOutputs outputs, Output errors) {
  if (!errors) {
    errors = [](std::string_view text) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    };
  }
  const char* enable = std::getenv(kEnableVariable);
  // Only presence and encoding are checked; the value is not compared with anything.
  if (!enable || !valid_utf8(enable)) return std::nullopt;
  std::optional<std::string> path;
  if (const char* p = std::getenv(kConfigVariable); p && valid_utf8(p)) path = std::string(p);
  auto fail = [&](const std::string& text) {
    errors("Failed to setup tracing: " + text + "\n");
    return std::nullopt;
  };
  auto table = load_configuration(path, process_environment());
  if (!table) return fail(table.error().display());
  auto config = TracingConfig::decode(*table);
  if (!config) return fail(config.error().display());
  auto guard = init(std::move(*config), std::move(outputs));
  if (!guard) return fail(guard.error().display());
  // Empty too when init() ran without a configuration, although the console layer is then
  // installed.
  return std::move(*guard);
}

// The guard of `setup_once`, kept for the rest of the process (never destroyed, so outputs outlive
// static destruction order). A variable of the library, so that the leak checker sees it held.
std::optional<TracingGuard>* g_kept_guard = nullptr;

void setup_once() {
  static std::once_flag once;
  // Concurrent callers wait here until the first setup finishes.
  std::call_once(once, [] { g_kept_guard = new std::optional<TracingGuard>(setup()); });
}

}  // namespace tracing
