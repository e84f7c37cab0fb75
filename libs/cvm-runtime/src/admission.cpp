#include "cvm_runtime/manager/admission.hpp"

#include "serde/serde.hpp"

namespace cvm_runtime::manager {

std::expected<void, std::string> check_party(const PartyLookup& lookup, const Uuid& id,
                                             const basic_types::PartyId& sender) {
  switch (lookup(id, sender)) {
    case Standing::Party:
      return {};
    case Standing::NotAParty:
      return std::unexpected("sender " + sender.to_base58() + " is not a party of action " + uuid_text(id));
    case Standing::UnknownAction:
      break;
  }
  return std::unexpected("no action " + uuid_text(id) + " is running");
}

Admission<messages::DealerManagerMessage> dealer_admission(PartyLookup lookup) {
  return [lookup = std::move(lookup)](const basic_types::PartyMessage<messages::DealerManagerMessage>& m) {
    return messages::visit(m.message, [&](const auto& op) { return check_party(lookup, op.action_id, m.party); });
  };
}

Admission<messages::ResultManagerMessage> result_admission(PartyLookup lookup) {
  return [lookup = std::move(lookup)](
             const basic_types::PartyMessage<messages::ResultManagerMessage>& m) -> std::expected<void, std::string> {
    if (const auto* op = m.message.get_if<"Compute">()) return check_party(lookup, op->action_id, m.party);
    // The signature is the result manager's to check, once; here only the sender against the
    // dealer the signed bytes name. Bytes that do not decode go on to fail that check.
    const auto& announcement = m.message.get_if<"ScheduleComputeResult">()->message;
    const auto schedule = serde::fixed::decode<managers::result::messages::ScheduleComputeResult>(announcement.message);
    if (schedule && !(schedule->dealer_party == m.party))
      return std::unexpected("announcement from " + m.party.to_base58() + " names the dealer " +
                             schedule->dealer_party.to_base58());
    return {};
  };
}

}  // namespace cvm_runtime::manager
