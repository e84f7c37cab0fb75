/*
 * Turns a comma-separated directive string into a minimum level per target and answers whether a
 * record passes. Filter::parse collects target=level pairs and an optional bare level, then sorts
 * the pairs so that the longest target comes first; enabled() relies on that order and stops at
 * the first match. Levels compare by severity, a larger value being more severe.
 */
#include "tracing/filter.hpp"

#include <algorithm>
#include <cstdlib>

namespace tracing {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

// `target` is `prefix` or lies under it ("a::b" under "a").
bool covers(std::string_view prefix, std::string_view target) {
  // The separator check keeps "ab" from matching prefix "a".
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

Filter Filter::parse(std::string_view directives) {
  Filter f;
  bool any = false;
  std::optional<Level> fallback;
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    const std::string_view d = trim(directives.substr(0, comma));
    // The npos case needs its own branch: npos + 1 wraps to 0, which would hand back the same text
    // and loop forever.
    directives = comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    const std::size_t eq = d.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(d)) {
        fallback = *level;
        any = true;
      }
      continue;
    }
    const std::string_view target = trim(d.substr(0, eq));
    const auto level = parse_level(trim(d.substr(eq + 1)));
    if (!level || !valid_target(target)) continue;
    f.targets_.emplace_back(std::string(target), *level);
    any = true;
  }
  if (!any) return Filter();
  // Without a bare level, targets not named pass ERROR only.
  f.default_ = fallback.value_or(Level::Error);
  // With "a=warn,a::b=debug", a::b is moved ahead of a, so a debug record from a::b::c passes.
  // Stability lets the first of two entries for one target win.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

Filter Filter::from_env() {
  const char* value = std::getenv(kFilterVariable);
  return value ? parse(value) : Filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& [prefix, min] : targets_) {
    if (covers(prefix, target)) return level >= min;
  }
  return level >= default_;
}

Level Filter::most_verbose() const {
  Level out = default_;
  for (const auto& t : targets_) out = std::min(out, t.second);
  return out;
}

}  // namespace tracing
