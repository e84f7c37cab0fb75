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

#include "basic_types/types/preprocessing_element.hpp"
#include "eth/bytes.hpp"

namespace payments {

// The kinds, their order and names are the system's one vocabulary (basic_types); index = wire
// index = order = iteration order.
using basic_types::contract_name;
using basic_types::kAllPreprocessingElements;
using basic_types::kind_name;
using basic_types::PreprocessingElement;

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
