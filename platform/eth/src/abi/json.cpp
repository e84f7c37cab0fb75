/*
 * Builds a Description from a contract's JSON ABI. Each entry's parameters are first flattened to
 * canonical type text, which Type::parse turns into types, and the entry's kind then decides where
 * the result goes. The first error ends the run, so a caller gets either the complete description
 * or none.
 */
#include "eth/abi/json.hpp"

namespace eth::abi {

namespace {

constexpr std::size_t kMaxDepth = 32;

AbiError bad(const std::string& why) { return AbiError(AbiError::Kind::InvalidType, "JSON ABI: " + why); }

// A missing field and one that is not a string both read as empty text, so callers cannot tell
// them apart. An entry without a type therefore ends up as an unknown entry type.
std::string string_field(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The canonical type text of a JSON parameter, expanding "tuple" from its components.
std::expected<std::string, AbiError> type_text(const nlohmann::json& p, std::size_t depth) {
  // The components call this function again, so the limit bounds the recursion on deeply nested
  // input.
  if (depth > kMaxDepth) return std::unexpected(bad("components nested too deeply"));
  const std::string type = string_field(p, "type");
  if (!type.starts_with("tuple")) return type;
  auto comps = p.find("components");
  // An empty list passes here and gives "()", which Type::parse then refuses as an empty tuple.
  if (comps == p.end() || !comps->is_array()) return std::unexpected(bad("tuple without components"));
  std::string out = "(";
  bool first = true;
  for (const auto& c : *comps) {
    auto t = type_text(c, depth + 1);
    if (!t) return t;
    if (!first) out += ",";
    first = false;
    out += *t;
  }
  // Whatever follows the five letters of "tuple" is the array suffix and is kept: tuple[2][] with
  // an address and a bool becomes (address,bool)[2][].
  return out + ")" + type.substr(5);
}

std::expected<std::vector<Param>, AbiError> params(const nlohmann::json& entry, const char* key) {
  std::vector<Param> out;
  auto it = entry.find(key);
  // A missing list counts as no parameters, which suits entries such as receive that carry none; a
  // list of the wrong JSON type is an error.
  if (it == entry.end()) return out;
  if (!it->is_array()) return std::unexpected(bad(std::string(key) + " is not a list"));
  for (const auto& p : *it) {
    if (!p.is_object()) return std::unexpected(bad("parameter is not an object"));
    auto text = type_text(p, 0);
    if (!text) return std::unexpected(text.error());
    auto type = Type::parse(*text);
    if (!type) return std::unexpected(type.error());
    Param param{string_field(p, "name"), std::move(*type), string_field(p, "internalType"), false};
    auto indexed = p.find("indexed");
    // Only a JSON true sets the flag; a missing field or the text "true" leaves it off.
    param.indexed = indexed != p.end() && indexed->is_boolean() && indexed->get<bool>();
    out.push_back(std::move(param));
  }
  return out;
}

StateMutability mutability(const nlohmann::json& entry) {
  const std::string m = string_field(entry, "stateMutability");
  if (m == "pure") return StateMutability::Pure;
  if (m == "view") return StateMutability::View;
  if (m == "payable") return StateMutability::Payable;
  // Missing or unrecognised text also ends here and is not reported.
  return StateMutability::NonPayable;
}

}  // namespace

std::expected<Description, AbiError> description_from_json(const nlohmann::json& abi) {
  if (!abi.is_array()) return std::unexpected(bad("not a list"));
  Description out;
  for (const auto& entry : abi) {
    if (!entry.is_object()) return std::unexpected(bad("entry is not an object"));
    const std::string kind = string_field(entry, "type");
    // Parsed before the kind is looked at, so malformed inputs reject the ABI even on an entry
    // whose inputs would not be used.
    auto inputs = params(entry, "inputs");
    if (!inputs) return std::unexpected(inputs.error());
    if (kind == "function") {
      auto outputs = params(entry, "outputs");
      if (!outputs) return std::unexpected(outputs.error());
      out.add(Function{string_field(entry, "name"), std::move(*inputs), std::move(*outputs), mutability(entry)});
    } else if (kind == "event") {
      auto anon = entry.find("anonymous");
      out.add(Event{string_field(entry, "name"), std::move(*inputs),
                    anon != entry.end() && anon->is_boolean() && anon->get<bool>()});
    } else if (kind == "error") {
      out.add(Error{string_field(entry, "name"), std::move(*inputs)});
    } else if (kind == "constructor") {
      // There is a single slot, so a later constructor entry replaces an earlier one.
      out.constructor = Constructor{std::move(*inputs), mutability(entry)};
    } else if (kind == "receive") {
      out.receive = true;
    } else if (kind == "fallback") {
      out.fallback = true;
    } else {
      return std::unexpected(bad("unknown entry type \"" + kind + "\""));
    }
  }
  return out;
}

std::expected<Description, AbiError> description_from_json_text(std::string_view text) {
  // The arguments turn exceptions off; a syntax error comes back as a discarded value, which must
  // be tested before use.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(bad("not valid JSON"));
  return description_from_json(j);
}

}  // namespace eth::abi
