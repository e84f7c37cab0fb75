// The ten kinds of preprocessing element that paid operations consume, their contract names and
// name hashes, and an operation's requirements (a count per kind).
//
// The contract names and the Keccak-256 digests of their bytes are shared with the nodes and the
// payments contract, which names each kind on chain by that digest. Everything here is an
// immutable value; the reverse table from hash to kind is built once per process and then read
// without locks from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "eth/bytes.hpp"

namespace payments {

// Index = wire index = order = iteration order.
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

// The name the payments contract knows the kind by ("PREP-COMPARE"); also its display text.
std::string_view contract_name(PreprocessingElement e);
// The kind's own name ("PrepCompare"); its debug text.
std::string_view kind_name(PreprocessingElement e);
// Keccak-256 of the contract name's bytes.
eth::H256 name_hash(PreprocessingElement e);

// The 32-byte name hash that no kind has.
struct UnknownNameHashError {
  eth::H256 hash{};
  // "unknown hash: " and the 64 lower-case hexadecimal digits.
  std::string display() const;
  std::string debug() const;
  friend bool operator==(const UnknownNameHashError&, const UnknownNameHashError&) = default;
};

// The kind whose name hash this is.
std::expected<PreprocessingElement, UnknownNameHashError> from_name_hash(const eth::H256& hash);

// Iterates the ten kinds in index order; `skip(n)` moves ahead by n (past the tenth it is ended).
class PreprocessingElementIter {
 public:
  PreprocessingElementIter() = default;
  bool done() const { return pos_ >= kAllPreprocessingElements.size(); }
  // The next kind; must not be called when done().
  PreprocessingElement next() { return kAllPreprocessingElements[pos_++]; }
  PreprocessingElementIter& skip(std::size_t n) {
    pos_ = n >= kAllPreprocessingElements.size() - std::min(pos_, kAllPreprocessingElements.size())
               ? kAllPreprocessingElements.size()
               : pos_ + n;
    return *this;
  }

 private:
  std::size_t pos_ = 0;
};
inline PreprocessingElementIter iter() { return {}; }

// How many elements of each kind an operation consumes. A kind that is absent has no
// requirement; a count of 0 may be present (the booking skips it).
struct PreprocessingElementRequirements {
  std::map<PreprocessingElement, std::uint64_t> counts;

  // "requirements(ALPHA=4, PREP-COMPARE=10)" in kind order; "requirements()" when empty.
  std::string display() const;
  std::string debug() const { return display(); }

  // Written exactly as the map: count, then per entry the kind's index and the count.
  template <class Ar>
  void fields(Ar& ar) {
    ar(counts);
  }
  friend bool operator==(const PreprocessingElementRequirements&, const PreprocessingElementRequirements&) = default;
};

}  // namespace payments
