/*
 * Prepares text and JSON from a node for display and parses answers within size and depth limits.
 * The append helpers check the limit before they write and return false once something does not
 * fit. The outer function then adds an ellipsis, which comes on top of the limit. JSON is printed
 * with an explicit stack instead of recursion.
 */
#include "eth/node_text.hpp"

#include <vector>

#include <fmt/format.h>

namespace eth {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point; 0 when invalid.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
  // Reads the first byte unchecked, so s must not be empty.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  char32_t min;
  // The high bits of the lead byte give the length, its low bits the top of the code point; min is
  // the smallest value that needs that length.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode. C0 AF decodes to 0x2F, below the
  // two-byte minimum of 0x80, and so counts as invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Appends the stripped form of `text` to `out`, stopping before `out` would exceed `limit` bytes.
// Returns false when it had to stop.
bool append_stripped(std::string& out, std::string_view text, std::size_t limit) {
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = utf8_sequence(text, cp);
    std::string_view piece;
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next byte and valid text after
      // a bad byte survives.
      piece = kReplacement;
      n = 1;
    } else if (cp == '\t' || cp == '\n' || cp == '\r') {
      // Handled ahead of the control range, which includes these three, so that words on separate
      // lines do not run together.
      piece = " ";
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      piece = {};
    } else {
      piece = text.substr(0, n);
    }
    // Pieces are added whole or not at all, so a cut never splits a multi-byte character.
    if (out.size() + piece.size() > limit) return false;
    out.append(piece);
    text.remove_prefix(n);
  }
  return true;
}

// JSON string quoting of already stripped text: only the quote and the backslash need escapes.
bool append_quoted(std::string& out, std::string_view text, std::size_t limit) {
  std::string stripped;
  // This limit only bounds the temporary; the loop below checks the room that is really left in
  // out.
  const bool whole = append_stripped(stripped, text, limit);
  if (out.size() + 1 > limit) return false;
  out.push_back('"');
  for (char c : stripped) {
    // An escape counts as two bytes and is written as a pair, so a cut cannot leave a lone
    // backslash.
    const std::size_t need = (c == '"' || c == '\\') ? 2 : 1;
    if (out.size() + need > limit) return false;
    if (need == 2) out.push_back('\\');
    out.push_back(c);
  }
  // A cut string gets no closing quote, which shows that the ellipsis falls inside it.
  if (!whole || out.size() + 1 > limit) return false;
  out.push_back('"');
  return true;
}

bool append_scalar(std::string& out, const Json& v, std::size_t limit) {
  if (v.is_string()) return append_quoted(out, v.get_ref<const std::string&>(), limit);
  const std::string text = v.dump();  // numbers, booleans and null: no recursion
  if (out.size() + text.size() > limit) return false;
  out.append(text);
  return true;
}

}  // namespace

std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_stripped(out, text, std::string::npos);
  return out;
}

std::string node_text(std::string_view text, std::size_t limit) {
  std::string out;
  if (!append_stripped(out, text, limit)) out += "...";
  return out;
}

std::string node_json_text(const Json& value, std::size_t limit) {
  std::string out;
  // One open container: next is the child to print, and first suppresses the comma before the
  // first child.
  struct Frame {
    const Json* node;
    Json::const_iterator next;
    bool first;
  };
  std::vector<Frame> stack;
  // Writes a scalar at once but only opens a container, leaving its children to the loop below.
  auto enter = [&](const Json& v) -> bool {
    if (v.is_object() || v.is_array()) {
      if (out.size() + 1 > limit) return false;
      out.push_back(v.is_object() ? '{' : '[');
      stack.push_back({&v, v.cbegin(), true});
      return true;
    }
    return append_scalar(out, v, limit);
  };
  bool whole = enter(value);
  while (whole && !stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->cend()) {
      if (out.size() + 1 > limit) {
        whole = false;
        break;
      }
      out.push_back(top.node->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!top.first) {
      if (out.size() + 1 > limit) {
        whole = false;
        break;
      }
      out.push_back(',');
    }
    top.first = false;
    // Advanced before enter runs, because its push_back may reallocate the stack and leave top
    // dangling.
    const auto it = top.next++;
    if (top.node->is_object()) {
      if (!append_quoted(out, it.key(), limit) || out.size() + 1 > limit) {
        whole = false;
        break;
      }
      out.push_back(':');
    }
    whole = enter(*it);
  }
  // With a limit of 4, [10,20] becomes [10,... since the comma still fits and the 20 does not.
  if (!whole) out += "...";
  return out;
}

std::expected<Json, std::string> parse_answer(std::string_view body, std::size_t max_bytes, std::size_t max_depth) {
  if (body.size() > max_bytes) return std::unexpected(fmt::format("the answer is larger than {} bytes", max_bytes));
  // The depth is checked on the text first, so no tree deeper than the limit is ever built.
  std::size_t depth = 0;
  // Brackets inside strings must not count, and an escaped quote must not end a string:
  // {"a":"[\"["} has depth 1.
  bool in_string = false;
  bool escaped = false;
  for (char c : body) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return std::unexpected(fmt::format("the answer nests deeper than {} levels", max_depth));
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard keeps a stray closing bracket from wrapping the unsigned counter; the parser
      // rejects such text afterwards.
      --depth;
    }
  }
  Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text, an empty body included, comes back as a discarded value.
  if (answer.is_discarded()) return std::unexpected("the answer is not a JSON-RPC object");
  return answer;
}

}  // namespace eth
