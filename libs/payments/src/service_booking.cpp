/*
 * Turns a decoded ServiceBookedEvent into a ServiceBooking keyed by element kind, and renders the
 * errors that can stop it. The conversion is all or nothing: the first bad offset entry ends it
 * and no partial booking comes back.
 */
#include "payments/service_booking.hpp"

#include <fmt/format.h>

namespace payments {

std::string EventDecodeError::display() const {
  if (const auto* u = std::get_if<UnknownNameHash>(&v_)) return u->error.display();
  return std::string("error decoding field: ") + std::get<Other>(v_).text;
}

std::string EventDecodeError::debug() const {
  if (const auto* u = std::get_if<UnknownNameHash>(&v_)) return "UnknownNameHash(" + u->error.debug() + ")";
  return fmt::format("Other({:?})", std::get<Other>(v_).text);
}

std::expected<ServiceBooking, EventDecodeError> ServiceBooking::try_from_event(ServiceBookedEvent event) {
  std::map<PreprocessingElement, Range> offsets;
  for (const auto& entry : event.offsets) {
    auto kind = from_name_hash(entry.element_name);
    if (!kind) return std::unexpected(EventDecodeError::UnknownNameHash{kind.error()});
    // An offset that does not fit in 64 bits is an error rather than a truncated range.
    auto start = eth::to_u64(entry.start_offset);
    if (!start) return std::unexpected(EventDecodeError::Other{"start_offset is too large"});
    auto end = eth::to_u64(entry.end_offset);
    if (!end) return std::unexpected(EventDecodeError::Other{"end_offset is too large"});
    // A kind listed twice keeps its last range: 0 to 4 followed by 4 to 6 leaves 4 to 6.
    offsets.insert_or_assign(*kind, Range{*start, *end});
  }
  return ServiceBooking{eth::to_decimal(event.id), std::move(offsets)};
}

}  // namespace payments
