// The outcome of a booking as the payments contract reports it in its ServiceBooked event: the
// service identifier as decimal text and the offset range each booked kind received. Also a wire
// record (the booking field of the preprocessing-elements request).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>

#include "payments/contracts/payments.hpp"
#include "payments/preprocessing.hpp"

namespace payments {

// The start and end offsets the contract assigned to one kind, copied unchanged.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(start, end);
  }
  friend bool operator==(const Range&, const Range&) = default;
};

// The failure of `ServiceBooking::try_from_event`.
class EventDecodeError {
 public:
  struct UnknownNameHash {
    UnknownNameHashError error;
  };
  struct Other {
    const char* text;  // a static text
  };

  EventDecodeError(UnknownNameHash v) : v_(v) {}  // NOLINT: implicit from a variant
  EventDecodeError(Other v) : v_(v) {}            // NOLINT

  const std::variant<UnknownNameHash, Other>& variant() const { return v_; }
  // The unknown-hash text, or "error decoding field: " and the static text.
  std::string display() const;
  std::string debug() const;

 private:
  std::variant<UnknownNameHash, Other> v_;
};

struct ServiceBooking {
  std::string service_id;                         // decimal, no leading zeros, "0" for zero
  std::map<PreprocessingElement, Range> offsets;  // in kind order

  // Consumes the decoded event; `_payer` is not used. The first failing entry decides the
  // result (its hash first, then its start, then its end offset); a later entry of the same kind
  // replaces an earlier one.
  static std::expected<ServiceBooking, EventDecodeError> try_from_event(ServiceBookedEvent event);

  template <class Ar>
  void fields(Ar& ar) {
    ar(service_id, offsets);
  }
  friend bool operator==(const ServiceBooking&, const ServiceBooking&) = default;
};

}  // namespace payments
