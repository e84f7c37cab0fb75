/*
 * Describes a contract's functions, events and errors and uses their parameter types to build
 * calls and read results, logs and revert data. A signature text made from canonical types is
 * hashed into the selector or topic that identifies an entry on chain, and the parameter lists
 * then drive the ABI codec. A Description groups entries by name, so overloads share a list, and
 * its lookups return pointers into those lists.
 */
#include "eth/abi/description.hpp"

#include <algorithm>

#include "eth/keccak.hpp"

namespace eth::abi {

namespace {
// The text that gets hashed, for example transfer(address,uint256). Parameter names, spaces and
// the indexed flag must stay out, or the hash would no longer match the contract's.
std::string signature_of(const std::string& name, const std::vector<Param>& params) {
  std::string out = name + "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i) out += ",";
    out += params[i].type.canonical();
  }
  return out + ")";
}

// With overloads, the first one in the list wins. The pointer refers into the map and holds only
// while that list is neither changed nor destroyed.
template <class T>
const T* first(const std::map<std::string, std::vector<T>>& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() || it->second.empty() ? nullptr : &it->second.front();
}

// Counts entries, not names: two overloads of one name and a single other entry give 3.
template <class T>
std::size_t count(const std::map<std::string, std::vector<T>>& m) {
  std::size_t n = 0;
  for (const auto& [_, v] : m) n += v.size();
  return n;
}
}  // namespace

std::string to_string(StateMutability m) {
  switch (m) {
    case StateMutability::Pure:
      return "pure";
    case StateMutability::View:
      return "view";
    case StateMutability::NonPayable:
      return "nonpayable";
    case StateMutability::Payable:
      return "payable";
  }
  return "";
}

std::vector<Type> types_of(const std::vector<Param>& params) {
  std::vector<Type> out;
  out.reserve(params.size());
  for (const auto& p : params) out.push_back(p.type);
  return out;
}

std::string Function::signature() const { return signature_of(name, inputs); }
Selector Function::selector() const { return selector_of(signature()); }

// The arguments are encoded on their own and the selector is put in front afterwards, so offsets
// inside the body count from the byte after the selector.
std::expected<Bytes, AbiError> Function::encode_call(const std::vector<Value>& args) const {
  auto body = encode(types_of(inputs), args);
  if (!body) return std::unexpected(body.error());
  const Selector sel = selector();
  Bytes out(sel.begin(), sel.end());
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

std::expected<std::vector<Value>, AbiError> Function::decode_output(std::span<const std::uint8_t> data) const {
  return decode(types_of(outputs), data);
}

std::string Event::signature() const { return signature_of(name, inputs); }
H256 Event::topic() const { return keccak256(signature()); }

// Returns the values in declared order, although the log splits them: indexed parameters come from
// topics, the others from data. For two indexed addresses and a plain uint256 in a named event, it
// expects 3 topics and one word of data.
std::expected<std::vector<Value>, AbiError> Event::decode_log(const std::vector<H256>& topics,
                                                              std::span<const std::uint8_t> data) const {
  std::size_t first_indexed_topic = 0;
  // An anonymous event has no signature hash in topic 0, so its indexed values start there and the
  // event's identity cannot be checked.
  if (!anonymous) {
    if (topics.empty()) return std::unexpected(AbiError::invalid_data(name + ": log has no topic 0"));
    if (topics[0] != topic())
      return std::unexpected(AbiError::invalid_data(name + ": topic 0 belongs to another event"));
    first_indexed_topic = 1;
  }
  const std::size_t indexed = std::count_if(inputs.begin(), inputs.end(), [](const Param& p) { return p.indexed; });
  // This exact match is what lets the loop below advance through the topics without a bounds
  // check.
  if (topics.size() != first_indexed_topic + indexed) {
    return std::unexpected(AbiError::invalid_data(name + ": expected " + std::to_string(first_indexed_topic + indexed) +
                                                  " topics, log has " + std::to_string(topics.size())));
  }
  std::vector<Type> data_types;
  for (const auto& p : inputs)
    if (!p.indexed) data_types.push_back(p.type);
  // The non-indexed parameters form one sequence, so they are decoded together; their offsets
  // count from the start of the whole data.
  auto data_values = decode(data_types, data);
  if (!data_values) return std::unexpected(data_values.error());

  std::vector<Value> out;
  std::size_t next_topic = first_indexed_topic;
  std::size_t next_data = 0;
  for (const auto& p : inputs) {
    if (!p.indexed) {
      out.push_back(std::move((*data_values)[next_data++]));
      continue;
    }
    const H256& t = topics[next_topic++];
    // For an indexed dynamic value the log holds only a hash, from which the value cannot be
    // recovered, so the topic itself is returned.
    if (p.type.is_dynamic()) {
      out.emplace_back(t);
      continue;
    }
    auto v = decode({p.type}, t);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(v->front()));
  }
  return out;
}

std::string Error::signature() const { return signature_of(name, inputs); }
Selector Error::selector() const { return selector_of(signature()); }

std::expected<std::vector<Value>, AbiError> Error::decode(std::span<const std::uint8_t> revert_data) const {
  const Selector sel = selector();
  // The size test must come first, as the comparison reads four bytes of the revert data.
  if (revert_data.size() < 4 || !std::equal(sel.begin(), sel.end(), revert_data.begin())) {
    return std::unexpected(AbiError::invalid_data(name + ": revert data does not start with its selector"));
  }
  // The qualifier is needed because the member function of the same name hides the free one.
  return abi::decode(types_of(inputs), revert_data.subspan(4));
}

const Function* Description::function(const std::string& name) const { return first(functions, name); }
const Event* Description::event(const std::string& name) const { return first(events, name); }
const Error* Description::error(const std::string& name) const { return first(errors, name); }

// Hashes each error's signature until one matches, in order of name and then of position in its
// list. Data shorter than a selector, such as an empty revert, gives nullptr.
const Error* Description::error_for_revert(std::span<const std::uint8_t> revert_data) const {
  if (revert_data.size() < 4) return nullptr;
  for (const auto& [_, list] : errors) {
    for (const auto& e : list) {
      const Selector sel = e.selector();
      if (std::equal(sel.begin(), sel.end(), revert_data.begin())) return &e;
    }
  }
  return nullptr;
}

std::size_t Description::function_count() const { return count(functions); }
std::size_t Description::event_count() const { return count(events); }
std::size_t Description::error_count() const { return count(errors); }

}  // namespace eth::abi
