// Where a dealer machine's output goes: form 0 names a single party, form 1 (`Computes`) the
// operation's compute nodes. The dealer machines only produce `Computes`.
#pragma once

#include <variant>
#include <vector>

#include "basic_types/party.hpp"

namespace cvm_sm {

struct OutputRecipients {
  struct Party {
    basic_types::PartyId party;
    friend bool operator==(const Party&, const Party&) = default;
  };
  struct Computes {
    std::vector<basic_types::PartyId> parties;
    friend bool operator==(const Computes&, const Computes&) = default;
  };
  std::variant<Party, Computes> value;

  static OutputRecipients computes(std::vector<basic_types::PartyId> parties) {
    return OutputRecipients{Computes{std::move(parties)}};
  }
  const Computes* as_computes() const { return std::get_if<Computes>(&value); }
  friend bool operator==(const OutputRecipients&, const OutputRecipients&) = default;
};

}  // namespace cvm_sm
