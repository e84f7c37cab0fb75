// Which parties act for the input and output party names of one stored program.
//
// Names are arbitrary texts and are not validated. The maps are hash maps, so their iteration
// order is unspecified; the wire form does not depend on it: entries are written in ascending
// order of name (UTF-8 bytes compared as unsigned values, a prefix first), so the bytes, and a
// signature over them, depend only on the bindings themselves.
//
// Wire form (written only, inside signed requests): `program_id`, then the input bindings (count,
// then name and `PartyId` per entry), then the output bindings (count, then name, number of
// parties and each `PartyId` in the order of binding).
//
// Plain value; copies are deep.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "basic_types/party.hpp"

namespace basic_types {

class ProgramBindings {
 public:
  explicit ProgramBindings(std::string program_id) : program_id_(std::move(program_id)) {}

  // Binds `name` to `party`, replacing an earlier binding of the same name.
  void add_input_party(std::string name, PartyId party);
  // Appends `party` to the parties bound to `name`; binding a party twice keeps both copies.
  void add_output_party(std::string name, PartyId party);

  // Every party of the output bindings: names in the map's (unspecified) order, each name's
  // parties in the order of binding, duplicates kept.
  std::vector<PartyId> output_parties() const;

  const std::string& program_id() const noexcept { return program_id_; }
  const std::unordered_map<std::string, PartyId>& input_bindings() const noexcept { return input_bindings_; }
  const std::unordered_map<std::string, std::vector<PartyId>>& output_bindings() const noexcept {
    return output_bindings_;
  }

  friend bool operator==(const ProgramBindings&, const ProgramBindings&) = default;

  template <class W>
  void serde_write(W& w) const {
    w.write(program_id_);
    write_sorted(w, input_bindings_);
    write_sorted(w, output_bindings_);
  }

 private:
  template <class W, class Map>
  static void write_sorted(W& w, const Map& map) {
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
      return std::lexicographical_compare(
          a->first.begin(), a->first.end(), b->first.begin(), b->first.end(),
          [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    w.length(entries.size());
    for (const auto* entry : entries) {
      w.write(entry->first);
      w.write(entry->second);
    }
  }

  std::string program_id_;
  std::unordered_map<std::string, PartyId> input_bindings_;
  std::unordered_map<std::string, std::vector<PartyId>> output_bindings_;
};

}  // namespace basic_types
