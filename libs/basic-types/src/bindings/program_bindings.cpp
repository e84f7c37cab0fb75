/*
 * Keeps one party per input name, where a later binding replaces the earlier one, but a growing
 * list of parties per output name.
 */
#include "basic_types/bindings/program_bindings.hpp"

namespace basic_types {

void ProgramBindings::add_input_party(std::string name, PartyId party) {
  input_bindings_.insert_or_assign(std::move(name), std::move(party));
}

void ProgramBindings::add_output_party(std::string name, PartyId party) {
  output_bindings_[std::move(name)].push_back(std::move(party));
}

std::vector<PartyId> ProgramBindings::output_parties() const {
  std::vector<PartyId> out;
  // A party bound to two outputs is listed twice.
  for (const auto& [name, parties] : output_bindings_) out.insert(out.end(), parties.begin(), parties.end());
  return out;
}

}  // namespace basic_types
