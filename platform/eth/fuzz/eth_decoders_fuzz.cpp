// Coverage-guided fuzzing of every decoder that reads what a chain node sends: RLP, ABI data of the
// types a booking reads, event logs, JSON-RPC answers (bounded parse and the error display of node
// data), type texts, quantities and URLs.
// The first input byte picks the decoder; the rest is its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "eth/abi/codec.hpp"
#include "eth/abi/description.hpp"
#include "eth/errors.hpp"
#include "eth/node_text.hpp"
#include "eth/rlp.hpp"
#include "eth/rpc_types.hpp"
#include "eth/url.hpp"

namespace {

const std::vector<eth::abi::Type>& abi_types(std::uint8_t which) {
  static const std::vector<std::vector<eth::abi::Type>> all = [] {
    std::vector<std::vector<eth::abi::Type>> out;
    for (const char* text : {"(bytes32,uint256,uint256)[]", "uint256,address", "string", "bytes,bool,uint256[]",
                             "uint256[][],string[]", "(uint256,(bytes,int8)[2])[]", "bytes4,int16,uint8[3]"}) {
      std::vector<eth::abi::Type> types;
      std::string_view rest(text);
      // Split at top-level commas.
      int depth = 0;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || (rest[i] == ',' && depth == 0)) {
          types.push_back(*eth::abi::Type::parse(rest.substr(start, i - start)));
          start = i + 1;
        } else if (rest[i] == '(') {
          ++depth;
        } else if (rest[i] == ')') {
          --depth;
        }
      }
      out.push_back(std::move(types));
    }
    return out;
  }();
  return all[which % all.size()];
}

// The nesting depth of a tree, walked with an explicit stack.
std::size_t depth_of(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth);
    for (const auto& child : *node) stack.push_back({&child, depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  switch (mode % 6) {
    case 0: {
      auto item = eth::rlp::decode(input);
      if (item && !item->is_list) {
        // What decodes re-encodes to the same bytes (the decoder accepts only canonical forms).
        if (eth::rlp::encode_bytes(item->bytes) != std::vector<std::uint8_t>(input.begin(), input.end()))
          __builtin_trap();
      }
      break;
    }
    case 1: {
      const auto& types = abi_types(static_cast<std::uint8_t>(mode / 6));
      auto values = eth::abi::decode(types, input);
      if (values) {
        // Decoded values encode again without error.
        if (!eth::abi::encode(types, *values)) __builtin_trap();
      }
      break;
    }
    case 2: {
      const eth::abi::Event ev{"ServiceBooked",
                               {{"_id", eth::abi::Type::uint(), "uint256", true},
                                {"_payer", eth::abi::Type::address(), "address", true},
                                {"offsets", *eth::abi::Type::parse("(bytes32,uint256,uint256)[]"), "", false}},
                               false};
      std::vector<eth::H256> topics;
      std::size_t n = std::min<std::size_t>(input.size() / 32, 4);
      if (n > 0) topics.push_back(ev.topic());
      for (std::size_t i = 1; i < n; ++i) {
        eth::H256 t;
        std::copy(input.begin() + 32 * i, input.begin() + 32 * (i + 1), t.begin());
        topics.push_back(t);
      }
      (void)ev.decode_log(topics, input.subspan(32 * n));
      break;
    }
    case 3: {
      // The provider's path: bounded parse, then the decoders and the error display of node data.
      auto parsed = eth::parse_answer(text, 1 << 20);
      if (!parsed) break;
      const nlohmann::json& j = *parsed;
      if (depth_of(j) > eth::kMaxAnswerDepth) __builtin_trap();
      if (eth::node_json_text(j, 64).size() > 64 + 3) __builtin_trap();
      eth::NodeError e;
      e.message = eth::node_text(text, 64);
      e.data = j;
      const std::string shown = eth::ChainError::node("eth_call", std::move(e)).display();
      for (char c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) __builtin_trap();
      }
      (void)eth::receipt_from_json(j);
      (void)eth::transaction_from_json(j);
      (void)eth::log_from_json(j);
      (void)eth::fee_history_from_json(j);
      break;
    }
    case 4:
      (void)eth::abi::Type::parse(text);
      (void)eth::parse_quantity(text);
      break;
    case 5:
      (void)eth::Url::parse(text);
      (void)eth::Address::parse(text);
      break;
  }
  return 0;
}
