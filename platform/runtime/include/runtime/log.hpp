// Log targets.
//
// Every component logs through the spdlog logger of its target (a module path such as
// "actask::task_sender"). All targets write to one shared distributing sink, so whoever configures
// logging (tracing set-up, tests) adds or removes sinks in one place; until then nothing is written.
// Until then every target is also at the level the tracing pipeline passes by default (errors
// only), so that lines nobody will see are not formatted; whoever adds a sink sets the level it
// wants. Callers that format expensive texts check `should_log` first.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include "runtime/format_instantiation.hpp"

namespace runtime::log {

// The level of every target until someone sets another.
inline constexpr spdlog::level::level_enum kDefaultLevel = spdlog::level::err;

// The logger of `target`, created on first use with the shared sink and the default level.
std::shared_ptr<spdlog::logger> get(std::string_view target);
// The same logger, as the registry's own handle, which is never destroyed: what a function-local
// static keeps when runtime threads may still log while the process's statics are destroyed.
const std::shared_ptr<spdlog::logger>& lasting(std::string_view target);

// The sink that every target writes to.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sink();

// Sets the level of every target, present and future.
void set_level(spdlog::level::level_enum level);

}  // namespace runtime::log
