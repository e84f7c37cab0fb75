/*
 * Turns an action's id into a 128-bit trace number and its decimal text, and opens spans that
 * carry both the id and that text.
 */
#include "client/managers/dealer/trace.hpp"

#include <algorithm>

#include "runtime/log.hpp"

namespace corvane_client::managers::dealer {

unsigned __int128 trace_id(const cvm_runtime::Uuid& id) {
  unsigned __int128 v = 0;
  // Goes from the last byte to the first, so byte 0 ends up lowest: bytes 1, 2 and then zeros give
  // 2 * 256 + 1 = 513.
  for (std::size_t i = id.size(); i-- > 0;) v = (v << 8) | id.data[i];
  return v;
}

std::string trace_id_text(const cvm_runtime::Uuid& id) {
  unsigned __int128 v = trace_id(id);
  // The loop below would leave the text empty for zero.
  if (v == 0) return "0";
  std::string out;
  // Digits come out lowest first: 513 gives "315", which the reverse puts right.
  while (v > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

runtime::Span action_span(std::string name, const std::string& target, const cvm_runtime::Uuid& id) {
  return action_span(std::move(name), target, id, "action_id");
}

runtime::Span action_span(std::string name, const std::string& target, const cvm_runtime::Uuid& id,
                          const char* id_field) {
  // With info logging off, neither id text is built.
  if (!runtime::log::get(target)->should_log(spdlog::level::info)) return runtime::Span();
  return runtime::Span::make(std::move(name), target,
                             {{id_field, cvm_runtime::uuid_text(id)}, {"trace_id", trace_id_text(id)}});
}

}  // namespace corvane_client::managers::dealer
