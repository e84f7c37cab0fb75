#include "runtime/log.hpp"

#include <map>
#include <mutex>
#include <string>

namespace runtime::log {

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = kDefaultLevel;
};
Registry& registry() {
  static Registry* r = new Registry();  // used by workers until the process ends
  return *r;
}
}  // namespace

const std::shared_ptr<spdlog::logger>& lasting(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_level(r.level);
  return r.loggers.emplace(std::string(target), std::move(logger)).first->second;
}

std::shared_ptr<spdlog::logger> get(std::string_view target) { return lasting(target); }

std::shared_ptr<spdlog::sinks::dist_sink_mt> sink() { return registry().sink; }

void set_level(spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  for (auto& [_, l] : r.loggers) l->set_level(level);
}

}  // namespace runtime::log

// clang spells the name of fmt's formatting core (runtime/format_instantiation.hpp) unlike the
// GCC-built fmt library that exports it: a clang build (the fuzzers) makes its own copy here, in
// the source that every logging fuzzer compiles.
#if defined(__clang__) && FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY)
FMT_BEGIN_NAMESPACE
template void detail::vformat_to<char>(detail::buffer<char>&, basic_string_view<char>,
                                       basic_format_args<FMT_BUFFER_CONTEXT(char)>, detail::locale_ref);
FMT_END_NAMESPACE
#endif
