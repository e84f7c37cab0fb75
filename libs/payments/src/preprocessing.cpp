/*
 * Translates preprocessing elements to the Keccak-256 hash of their contract name and back, and
 * prints requirement lists. The way back searches a table that is filled through name_hash itself,
 * so the two directions agree.
 */
#include "payments/preprocessing.hpp"

#include <unordered_map>

#include "core/hex.hpp"
#include "eth/keccak.hpp"

namespace payments {

namespace {

// Packs the leading bytes of the hash, first byte highest, into a size_t; leading bytes 01 02 make
// the value start with 0x0102. Keccak output is already evenly spread, so no more mixing is
// needed.
struct HashOfHash {
  std::size_t operator()(const eth::H256& h) const noexcept {
    std::size_t v = 0;
    for (std::size_t i = 0; i < sizeof v; ++i) v = (v << 8) | h[i];
    return v;
  }
};

using HashTable = std::unordered_map<eth::H256, PreprocessingElement, HashOfHash>;

// Built on first use (a function-local static: one build, concurrent first callers wait for it).
const HashTable& elements_by_name_hash() {
  static const HashTable table = [] {
    HashTable t;
    for (auto it = iter(); !it.done();) {
      const auto e = it.next();
      t.emplace(name_hash(e), e);
    }
    return t;
  }();
  return table;
}

}  // namespace

eth::H256 name_hash(PreprocessingElement e) { return eth::keccak256(contract_name(e)); }

std::string UnknownNameHashError::display() const { return "unknown hash: " + core::to_hex(hash); }

std::string UnknownNameHashError::debug() const { return "UnknownNameHashError(" + core::to_hex(hash) + ")"; }

// A hash outside the table is handed back inside the error, so the message can show it.
std::expected<PreprocessingElement, UnknownNameHashError> from_name_hash(const eth::H256& hash) {
  const auto& table = elements_by_name_hash();
  if (auto it = table.find(hash); it != table.end()) return it->second;
  return std::unexpected(UnknownNameHashError{hash});
}

// Counts of 2 and 1 for A and B give "requirements(A=2, B=1)", and no counts give
// "requirements()". Zero counts are printed too.
std::string PreprocessingElementRequirements::display() const {
  std::string out = "requirements(";
  bool first = true;
  for (const auto& [kind, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += contract_name(kind);
    out += '=';
    out += std::to_string(count);
  }
  out += ')';
  return out;
}

}  // namespace payments
