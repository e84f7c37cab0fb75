/*
 * Holds the process-wide propagator choice and converts a SpanContext to and from Jaeger's text
 * form, trace:span:parent:flags in hex. Injection pads both ids to full width, while extraction
 * accepts shorter ones and gives nullopt for the whole value if one part is malformed. The
 * propagator setting is only stored and returned here; neither conversion consults it.
 */
#include "tracing/propagation.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace tracing {

namespace {

std::atomic<Propagator> current{Propagator::None};

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// `text` (1 to 2 * size hex digits) into `out`, big-endian, left-padded with zeros.
bool read_hex(std::string_view text, std::uint8_t* out, std::size_t size) {
  if (text.empty() || text.size() > 2 * size) return false;
  std::fill(out, out + size, 0);
  // Position of the first half-byte to fill. For "abc" into 2 bytes it is 1, so a lands in the low
  // half of byte 0 and b and c fill byte 1, giving 0a bc.
  std::size_t nibble = 2 * size - text.size();
  for (const char c : text) {
    const auto d = hex_digit(c);
    if (!d) return false;
    out[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? *d << 4 : *d);
    ++nibble;
  }
  return true;
}

}  // namespace

void set_text_map_propagator(Propagator propagator) { current.store(propagator, std::memory_order_release); }
Propagator text_map_propagator() { return current.load(std::memory_order_acquire); }

std::string jaeger_inject(const SpanContext& context) {
  std::string trace;
  for (const auto b : context.trace_id) trace += fmt::format("{:02x}", b);
  return fmt::format("{}:{:016x}:0:{}", trace, context.span_id, context.sampled ? 1 : 0);
}

std::optional<SpanContext> jaeger_extract(std::string_view value) {
  // An escaped colon, %3A or %3a, is a colon.
  std::string text;
  text.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    if (value.substr(i, 3) == "%3A" || value.substr(i, 3) == "%3a") {
      text += ':';
      i += 3;
    } else {
      text += value[i++];
    }
  }
  std::array<std::string_view, 4> parts;
  std::string_view rest = text;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t colon = rest.find(':');
    // The first three fields must be followed by a colon and the fourth must not, so a value with
    // three or five fields fails.
    if ((colon == std::string_view::npos) != (i == 3)) return std::nullopt;
    parts[i] = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  SpanContext context;
  std::array<std::uint8_t, 8> span{};
  std::array<std::uint8_t, 8> parent{};
  std::array<std::uint8_t, 1> flags{};
  // The parent field must be valid hex but is otherwise discarded.
  if (!read_hex(parts[0], context.trace_id.data(), 16) || !read_hex(parts[1], span.data(), 8) ||
      !read_hex(parts[2], parent.data(), 8) || !read_hex(parts[3], flags.data(), 1))
    return std::nullopt;
  for (const auto b : span) context.span_id = (context.span_id << 8) | b;
  if (context.span_id == 0 || context.trace_id == std::array<std::uint8_t, 16>{}) return std::nullopt;
  // Bit 0 means sampled and bit 1 debug; either one counts as sampled, so 01, 02 and 03 all do.
  context.sampled = (flags[0] & 0x03) != 0;
  return context;
}

}  // namespace tracing
