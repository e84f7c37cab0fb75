/*
 * Logs why an actor is being stopped, idleness or overrun, with the duration as short readable
 * text. The largest unit that gives a whole part of at least one is chosen, and the remainder
 * becomes an exact decimal fraction.
 */
#include "actask/watchdog.hpp"

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace actask::watchdog {

namespace {
// `whole` then, when `rest` is not zero, a point and `rest` in `digits` digits without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t rest, int digits, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (rest != 0) {
    // Padding keeps the leading zeros that give `rest` its place value: 1'050'000'000 ns leaves
    // 50'000'000, padded to "050000000" and trimmed to "05", hence "1.05s".
    std::string frac = fmt::format("{:0{}}", rest, digits);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  out += unit;
  return out;
}
}  // namespace

std::string duration_text(Duration d) {
  // Negative durations count as zero and print as "0ns".
  const auto ns = static_cast<std::uint64_t>(std::max<Duration::rep>(d.count(), 0));
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

namespace detail {
void log_idle(Duration elapsed) {
  // The level is checked first so that the text is not built when info is off.
  auto log = runtime::log::get("actask::watchdog");
  if (log->should_log(spdlog::level::info))
    log->info("Stopping actor as it's been idle for {}", duration_text(elapsed));
}
void log_overrun(Duration timeout) {
  auto log = runtime::log::get("actask::watchdog");
  if (log->should_log(spdlog::level::info))
    log->info("Stopping actor as it hasn't finished after {}", duration_text(timeout));
}
}  // namespace detail

}  // namespace actask::watchdog
