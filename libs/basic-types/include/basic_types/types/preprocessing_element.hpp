// The ten kinds of preprocessing element that operations consume, as the nodes, the quotes and
// the payments contract know them.
//
// Index = wire index = order = iteration order: on the wire the index alone, and an index of 10
// or more fails with "... expected variant index 0 <= i < 10". Maps keyed by a kind are ordered,
// and written, by that index. Immutable values and constant tables: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace basic_types {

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

inline constexpr std::array<PreprocessingElement, 10> kAllPreprocessingElements = {
    PreprocessingElement::Alpha,
    PreprocessingElement::Lambda,
    PreprocessingElement::PrepCompare,
    PreprocessingElement::PrepDivisionIntegerSecret,
    PreprocessingElement::PrepModulo,
    PreprocessingElement::PrepShareToParticle,
    PreprocessingElement::PrepPublicOutputEquality,
    PreprocessingElement::PrepEqualsIntegerSecret,
    PreprocessingElement::PrepTruncPr,
    PreprocessingElement::PrepTrunc,
};

namespace detail {
struct PreprocessingElementNames {
  std::string_view contract;
  std::string_view kind;
};
inline constexpr std::array<PreprocessingElementNames, 10> kPreprocessingElementNames = {{
    {"ALPHA", "Alpha"},
    {"LAMBDA", "Lambda"},
    {"PREP-COMPARE", "PrepCompare"},
    {"PREP-DIV-INT-SECRET", "PrepDivisionIntegerSecret"},
    {"PREP-MODULO", "PrepModulo"},
    {"PREP-S2P", "PrepShareToParticle"},
    {"PREP-PUBLIC-OUTPUT-EQUALITY", "PrepPublicOutputEquality"},
    {"PREP-PRIVATE-OUTPUT-EQUALITY", "PrepEqualsIntegerSecret"},
    {"PREP-TRUNCPR", "PrepTruncPr"},
    {"PREP-TRUNC", "PrepTrunc"},
}};
}  // namespace detail

// The name the nodes and the payments contract know the kind by ("PREP-COMPARE"); also its
// display text.
constexpr std::string_view contract_name(PreprocessingElement e) {
  return detail::kPreprocessingElementNames[static_cast<std::size_t>(e)].contract;
}
// The kind's own name ("PrepCompare"); its debug text.
constexpr std::string_view kind_name(PreprocessingElement e) {
  return detail::kPreprocessingElementNames[static_cast<std::size_t>(e)].kind;
}

}  // namespace basic_types
