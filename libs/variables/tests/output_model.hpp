// Output values as the parties hold them: the model shares a value over the safe prime and builds
// each party's share tree in its wire form, next to the output value the client must end with.
#pragma once

#include <vector>

#include "basic_types/types/representations.hpp"
#include "dealer_model.hpp"
#include "variables/detail.hpp"
#include "variables/outputs/recovered_output.hpp"

namespace model_values {

using basic_types::EncodedOutputValue;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using dealer_model::Int;
using variables::OutputValue;

// One party's share tree of an output and the output value the client should end with.
struct Shared {
  std::vector<EncodedOutputValue> per_party;
  OutputValue expected;
};

class OutputModel {
 public:
  explicit OutputModel(dealer_model::Model& model) : model_(model) {}

  Shared share(QuonValueKind kind, const Int& v) {
    Shared s;
    const auto& w = model_.width_params();
    const bool is_public = static_cast<int>(kind) <= 2;
    const auto shares = is_public ? std::vector<math::EncodedModularNumber>(
                                        model_.parties().size(), {dealer_model::to_le(v, w.bytes), w.safe_tag})
                                  : model_.share_value(v);
    for (const auto& share : shares)
      s.per_party.push_back(*variables::detail::make_scalar_leaf<basic_types::EncodedOutputTypes>(kind, share));
    const QuonValueKind out_kind = kind == QuonValueKind::ShamirShareInteger ? QuonValueKind::SecretInteger
                                   : kind == QuonValueKind::ShamirShareUnsignedInteger
                                       ? QuonValueKind::SecretUnsignedInteger
                                   : kind == QuonValueKind::ShamirShareBoolean ? QuonValueKind::SecretBoolean
                                                                               : kind;
    s.expected = *variables::detail::make_scalar_leaf<variables::OutputValueTypes>(
        out_kind, math::EncodedModularNumber{dealer_model::to_le(v, w.bytes), w.safe_tag});
    return s;
  }
  Shared array(QuonType inner, std::vector<Shared> elements, QuonType out_inner) {
    Shared s;
    for (std::size_t j = 0; j < model_.parties().size(); ++j) {
      std::vector<EncodedOutputValue> values;
      for (auto& e : elements) values.push_back(e.per_party[j]);
      s.per_party.push_back(*EncodedOutputValue::new_array(inner, std::move(values)));
    }
    std::vector<OutputValue> expected;
    for (auto& e : elements) expected.push_back(e.expected);
    s.expected = *OutputValue::new_array(out_inner, std::move(expected));
    return s;
  }
  Shared tuple(Shared left, Shared right) {
    Shared s;
    for (std::size_t j = 0; j < model_.parties().size(); ++j)
      s.per_party.push_back(EncodedOutputValue::new_tuple(left.per_party[j], right.per_party[j]));
    s.expected = OutputValue::new_tuple(left.expected, right.expected);
    return s;
  }

 private:
  dealer_model::Model& model_;
};

}  // namespace model_values
