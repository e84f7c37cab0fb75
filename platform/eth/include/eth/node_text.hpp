// What a chain node sends, made safe to parse and to show.
//
// A node is an outside party: its answer may nest without end, be huge, or carry control
// characters meant to forge log lines or terminal sequences. `parse_answer` refuses answers over a
// size cap or nested deeper than `kMaxAnswerDepth` before building any tree; `node_text` and
// `node_json_text` give the short, single-line form of a node's text or data that errors and logs
// show: control characters removed, invalid UTF-8 replaced, at most `limit` bytes, never recursive.
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace eth {

inline constexpr std::size_t kMaxAnswerDepth = 256;
inline constexpr std::size_t kNodeTextLimit = 512;

// The text without C0 and C1 control characters or DEL (tab, line feed and carriage return become
// a space); invalid UTF-8 becomes U+FFFD.
std::string strip_controls(std::string_view text);

// strip_controls, cut at a character boundary to at most `limit` bytes, "..." marking a cut.
std::string node_text(std::string_view text, std::size_t limit = kNodeTextLimit);

// The compact JSON form of `value`, its strings stripped as above, cut after `limit` bytes
// ("..." marking the cut). Walks the tree with its own stack.
std::string node_json_text(const nlohmann::json& value, std::size_t limit = kNodeTextLimit);

// Parses a JSON-RPC answer. Fails with a short reason when `body` is larger than `max_bytes`,
// nests arrays and objects deeper than `max_depth`, or is not JSON ("the answer is not a JSON-RPC object").
std::expected<nlohmann::json, std::string> parse_answer(std::string_view body, std::size_t max_bytes,
                                                        std::size_t max_depth = kMaxAnswerDepth);

}  // namespace eth
