// Byte forms of one answer that decode to the same tuples, for the dealers' rule that a repeated
// answer is ignored exactly when its bytes are those of the party's first answer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "math/modular/modular.hpp"

namespace cvm_sm_testing {

template <typename Answer>
using AnswerChange = std::function<void(Answer&)>;

template <typename Answer>
struct RepeatCase {
  const char* name;
  AnswerChange<Answer> first, repeat;
  std::string text;  // the answer to the repeat: empty when ignored
};

// A packed list rewritten as records holding the same bytes.
template <typename Tuples>
void hold_as_records(Tuples& t) {
  const auto kept = t[0];
  t.modify(0, [](auto& x) { x.prime_element.modulo = math::EncodedModulo::U64SafePrime; });
  t.modify(0, [&](auto& x) { x = kept; });
  ASSERT_FALSE(t.packed());
}

// `raised` writes a value plus the prime (the decoder takes both), `as_records` holds a list as
// records: every pairing of those with the answer as it came, and whether the repeat is refused.
template <typename Answer>
std::vector<RepeatCase<Answer>> repeat_cases(AnswerChange<Answer> raised, AnswerChange<Answer> as_records) {
  const AnswerChange<Answer> none = [](Answer&) {};
  return {
      {"as itself, repeated plus the prime", none, raised, "adding shares"},
      {"plus the prime, repeated as itself", raised, none, "adding shares"},
      {"plus the prime, repeated so", raised, raised, ""},
      {"flat, repeated as records", none, as_records, ""},
      {"as records, repeated flat", as_records, none, ""},
  };
}

}  // namespace cvm_sm_testing
