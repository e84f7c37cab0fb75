// The spans that the transport's handlers run in: target "p2p_transport::p2p", level info. They
// are made only when that level is on, and their fields hold the transport's text form, messages'
// debug forms (which leave payloads out) and attempt counters; never a payload or a key.
#pragma once

#include <string>
#include <utility>

#include "runtime/span.hpp"
#include "state.hpp"

namespace p2p_transport::spans {

inline constexpr std::string_view kTarget = "p2p_transport::p2p";

// A child of the current span, or the empty span when info is off; `fields` is called only when
// the span is made.
template <class F>
runtime::Span make(std::string_view name, F&& fields) {
  if (!log()->should_log(spdlog::level::info)) return {};
  return runtime::Span::make(std::string(name), std::string(kTarget), std::forward<F>(fields)());
}

}  // namespace p2p_transport::spans
