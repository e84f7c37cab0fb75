/*
 * Regroups a program's named outputs by receiving party id, looking up each output's party name in
 * the bindings; a single unbound name fails the whole call and no partial map is returned.
 */
#include "cluster/interpreter/interpreter.hpp"

namespace cluster::interpreter {

std::expected<std::map<basic_types::PartyId, std::map<std::string, FieldValue>>, InterpreterError> outputs_by_party(
    const Outputs& outputs, const basic_types::ProgramBindings& bindings) {
  std::map<basic_types::PartyId, std::map<std::string, FieldValue>> out;
  for (const NamedOutput& output : outputs) {
    const auto bound = bindings.output_bindings().find(output.party);
    if (bound == bindings.output_bindings().end() || bound->second.empty()) {
      return std::unexpected(
          InterpreterError{InterpreterErrorKind::UnboundOutputParty,
                           "output \"" + output.name + "\": party \"" + output.party + "\" is not bound"});
    }
    // Each bound id gets its own copy, and a repeated output name for the same id keeps the later
    // value.
    for (const basic_types::PartyId& party : bound->second) out[party].insert_or_assign(output.name, output.value);
  }
  return out;
}

}  // namespace cluster::interpreter
