// How the dealer side names an action in its spans: the identifier's text and its 128-bit number.
#pragma once

#include <string>

#include "cvm_runtime/uuid.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::dealer {

// The identifier's 16 bytes read as one unsigned little-endian integer (byte 0 is the least
// significant), so that a span's `trace_id` and `action_id` describe the same UUID.
unsigned __int128 trace_id(const cvm_runtime::Uuid& id);
// The decimal text of `trace_id`.
std::string trace_id_text(const cvm_runtime::Uuid& id);

// An INFO span with the fields `action_id` and `trace_id`; the empty span when INFO is off for
// `target`.
runtime::Span action_span(std::string name, const std::string& target, const cvm_runtime::Uuid& id);
// The same, with the identifier's text in the field named `id_field` (the result side names it
// `store_id`).
runtime::Span action_span(std::string name, const std::string& target, const cvm_runtime::Uuid& id,
                          const char* id_field);

}  // namespace corvane_client::managers::dealer
