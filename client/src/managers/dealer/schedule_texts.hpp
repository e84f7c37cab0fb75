// The texts a schedule handler fails with: its scheduling failure text when the API step returns
// `DealerScheduling`, and its send failure text when the failure cannot be forwarded to the action.
// A text that ends in ": " is followed by the cause (the scheduling failure's payload, the send
// failure's display text); any other text stands alone.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cvm_runtime/errors/error_enum.hpp"

namespace corvane_client::managers::dealer {

struct ScheduleTexts {
  const char* scheduling;
  const char* sending;
};

inline std::string with_cause(std::string_view text, const std::string& cause) {
  std::string out(text);
  if (out.ends_with(": ")) out += cause;
  return out;
}

// The text that a variant carries after its phrase; empty for a variant without a payload.
template <class E>
std::string payload_text(const E& error) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using Slot = std::decay_t<decltype(v)>;
        if constexpr (std::is_base_of_v<cvm_runtime::errors::payload::Unit, Slot>) {
          return {};
        } else {
          const std::string display = v.display();
          const std::string_view phrase = E::variant_phrases[error.index()];
          return display.starts_with(phrase) ? display.substr(phrase.size()) : display;
        }
      },
      error.value);
}

}  // namespace corvane_client::managers::dealer
