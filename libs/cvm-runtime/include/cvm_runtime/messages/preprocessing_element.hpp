// The kinds of preprocessing elements and the records that count or locate them, as they travel
// in quotes, bookings, pool statuses and offset ranges.
//
// `PreprocessingElement`: ten kinds without content, in wire order; on the wire the index alone,
// and an index of 10 or more fails with "... expected variant index 0 <= i < 10". Maps keyed by it
// are ordered by that index and written in ascending order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "basic_types/types/debug_text.hpp"

namespace cvm_runtime::messages {

enum class PreprocessingElement : std::uint8_t {
  Alpha = 0,
  Lambda = 1,
  PrepCompare = 2,
  PrepDivisionIntegerSecret = 3,
  PrepModulo = 4,
  PrepShareToParticle = 5,
  PrepPublicOutputEquality = 6,
  PrepEqualsIntegerSecret = 7,
  PrepTruncPr = 8,
  PrepTrunc = 9,
};
constexpr std::uint32_t serde_variant_count(PreprocessingElement) { return 10; }

// The contract name: "ALPHA", "LAMBDA", "PREP-COMPARE", ...
inline std::string_view contract_name(PreprocessingElement e) {
  static constexpr std::array<std::string_view, 10> names{"ALPHA",
                                                          "LAMBDA",
                                                          "PREP-COMPARE",
                                                          "PREP-DIV-INT-SECRET",
                                                          "PREP-MODULO",
                                                          "PREP-S2P",
                                                          "PREP-PUBLIC-OUTPUT-EQUALITY",
                                                          "PREP-PRIVATE-OUTPUT-EQUALITY",
                                                          "PREP-TRUNCPR",
                                                          "PREP-TRUNC"};
  return names[static_cast<std::size_t>(e)];
}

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
