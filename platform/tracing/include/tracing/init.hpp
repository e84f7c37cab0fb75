// Installing the process-wide pipeline from a TracingConfig, and the client's once-per-process
// set-up from the environment.
//
// `init` assembles, in this order: the JSON file layer (when `json_path` is set), span export to
// Jaeger (when `jaeger_endpoint` resolves), the forest or flat console layer; all behind the level
// filter from the environment (ERROR only by default), and installs the result. Component logs
// written through runtime::log reach the same pipeline. A failure leaves the pipeline uninstalled.
#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "tracing/config.hpp"
#include "tracing/error.hpp"
#include "tracing/layers.hpp"
#include "tracing/writer.hpp"

namespace tracing {

class JaegerExporter;

// Keeps the outputs alive: destroying it writes out the JSON file's queue and stops its thread,
// and sends the spans still waiting for export.
class TracingGuard {
 public:
  TracingGuard(std::optional<WriterGuard> file, std::shared_ptr<JaegerExporter> exporter);
  TracingGuard(TracingGuard&&) noexcept;
  TracingGuard& operator=(TracingGuard&&) noexcept;
  ~TracingGuard();

  // Writes out the file queue and exports the waiting spans now.
  void flush() const;
  NonBlockingWriter* file_writer() const { return file_ ? file_->writer() : nullptr; }

 private:
  std::optional<WriterGuard> file_;
  std::shared_ptr<JaegerExporter> exporter_;
};

struct InitOutputs {
  Output console = stdout_output();  // console layers and the collector notice
};

std::expected<std::optional<TracingGuard>, TracingError> init(std::optional<TracingConfig> config,
                                                              InitOutputs outputs = {});

// The environment switch and the configuration file variable.
inline constexpr const char* kEnableVariable = "ENABLE_COR_CLIENT_TRACING";
inline constexpr const char* kConfigVariable = "COR_CLIENT_TRACING_CONFIG";

// Reads the switch, the optional YAML file and the environment, and calls `init`. Never fails to
// its caller: a failure is written to standard error as "Failed to setup tracing: " and the error's
// text, and the result is then empty. `errors` receives that text (standard error by default).
std::optional<TracingGuard> setup(InitOutputs outputs = {}, Output errors = nullptr);

// `setup` once per process: the first call runs it, later calls (from any thread) wait for it
// and return nothing more. The guard lives until the process ends.
void setup_once();

}  // namespace tracing
