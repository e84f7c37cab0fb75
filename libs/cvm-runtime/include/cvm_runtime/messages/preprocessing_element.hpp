// The kinds of preprocessing elements and the records that count or locate them, as they travel
// in quotes, bookings, pool statuses and offset ranges.
//
// `PreprocessingElement` is the one vocabulary of kinds (basic_types), shared with the payments
// side.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "basic_types/types/debug_text.hpp"
#include "basic_types/types/preprocessing_element.hpp"

namespace cvm_runtime::messages {

using basic_types::contract_name;
using basic_types::PreprocessingElement;

// A half-open range of pool offsets: `start` included, `end` excluded.
struct Range {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(start, end);
  }
  friend bool operator==(const Range&, const Range&) = default;
};

using ElementOffsets = std::map<PreprocessingElement, Range>;

inline std::string debug_offsets(const ElementOffsets& offsets) {
  std::string out = "{";
  bool first = true;
  for (const auto& [element, range] : offsets) {
    if (!first) out += ", ";
    first = false;
    out += std::string(contract_name(element)) + ": " + std::to_string(range.start) + ".." + std::to_string(range.end);
  }
  return out + "}";
}

// How many elements of each kind an operation consumes.
struct PreprocessingElementRequirements {
  std::map<PreprocessingElement, std::uint64_t> requirements;
  template <class Ar>
  void fields(Ar& ar) {
    ar(requirements);
  }
  friend bool operator==(const PreprocessingElementRequirements&, const PreprocessingElementRequirements&) = default;
};

// A booked service: its identifier and the pool offsets it was given.
struct ServiceBooking {
  std::string service_id;
  ElementOffsets offsets;
  template <class Ar>
  void fields(Ar& ar) {
    ar(service_id, offsets);
  }
  friend bool operator==(const ServiceBooking&, const ServiceBooking&) = default;
  std::string debug() const {
    return "ServiceBooking { service_id: " + basic_types::debug_quoted(service_id) +
           ", offsets: " + debug_offsets(offsets) + " }";
  }
};

}  // namespace cvm_runtime::messages
