// Party outputs: one party's output shares as received, and the outputs recovered from the shares
// of all parties.
//
// Every operation exists per safe prime M (the cluster's). The result side of a computation calls
// `decode_party_outputs` for each party's `PartyEncodedOutputs`, groups the decoded values by
// output name, then calls `recover_outputs` and hands the result to
// `recovered_output::decode_recovered_outputs`.
//
// Values keep their tree: decoding replaces every leaf element by its number and keeps kinds,
// array types, blob lengths and `unencoded_size`; an array whose values do not have its inner type
// is refused (`TypeError` cause). Recovery reconstructs every leaf position at zero from the
// parties' shares in the safe-prime field, then rebuilds the reference party's tree with Shamir
// share and particle leaves turned into the secret kinds of the same primitive. Parties whose
// values differ in shape, or in the number of elements of a blob, are "provided shares are not
// compatible"; nothing is dropped silently. Shares from more parties than the sharer's degree + 1
// must lie on one polynomial of that degree at every leaf position, or recovery fails with "the
// shares of the parties do not lie on one polynomial of the cluster's degree".
//
// Pure functions; the sharer is only read; nothing partial is returned on failure. Every tree of
// shares or recovered values that these functions own (taken over, rebuilt in part, or dropped on a
// failure) is wiped before it is released; the trees they return belong to the caller.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/party.hpp"
#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/representations.hpp"
#include "basic_types/types/shape.hpp"
#include "math/modular/modular.hpp"
#include "shamir/consistency.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/detail.hpp"
#include "variables/outputs/output_error.hpp"
#include "variables/secrets/transform.hpp"

namespace variables {

// One party's output shares in wire form: output name to value (leaves are encoded numbers).
// Wire form: the entry count, then each name and value; a name read twice keeps the later value.
struct PartyEncodedOutputs {
  std::map<std::string, basic_types::EncodedOutputValue> outputs;

  friend bool operator==(const PartyEncodedOutputs&, const PartyEncodedOutputs&) = default;

  template <class Ar>
  void fields(Ar& ar) {
    ar(outputs);
  }
};

namespace party_output {

using basic_types::QuonType;
using basic_types::QuonValueKind;

template <math::SafePrimeModulus M>
using OutputShareTypes = basic_types::OutputShareTypes<M>;
template <math::SafePrimeModulus M>
using OutputShareValue = basic_types::QuonValue<OutputShareTypes<M>>;
template <math::SafePrimeModulus M>
using RecoveredValueTypes = basic_types::RecoveredValueTypes<M>;
template <math::SafePrimeModulus M>
using RecoveredValue = basic_types::QuonValue<RecoveredValueTypes<M>>;

template <math::SafePrimeModulus M>
using PartyOutputShares = std::map<std::string, OutputShareValue<M>>;
template <math::SafePrimeModulus M>
using GroupedShares = std::map<std::string, std::map<basic_types::PartyId, OutputShareValue<M>>>;

namespace detail {

inline OutputError unreachable_walk_error(EncodeVariableError e) {
  return OutputError(basic_types::UnimplementedError{e.display()});
}

// The leaves of a value in depth-first order, without recursion; blobs give their elements.
template <basic_types::HomogeneousBundle B, class Leaves>
void collect_leaves(const basic_types::QuonValue<B>& root, Leaves& leaves, std::vector<std::uint64_t>& blob_lengths) {
  const auto leaf = [&](const basic_types::QuonValue<B>& v) {
    if (const auto* blob = v.template get_if<QuonValueKind::SecretBlob>()) {
      leaves.insert(leaves.end(), blob->value.begin(), blob->value.end());
      blob_lengths.push_back(blob->value.size());
    } else {
      leaves.push_back(*variables::detail::scalar_payload(v));
    }
  };
  if (!root.as_array() && !root.as_tuple()) return leaf(root);  // a leaf at the root: no stack
  std::vector<const basic_types::QuonValue<B>*> stack{&root};
  while (!stack.empty()) {
    const auto* v = stack.back();
    stack.pop_back();
    if (const auto* a = v->as_array()) {
      for (auto it = a->values.rbegin(); it != a->values.rend(); ++it) stack.push_back(&*it);
    } else if (const auto* t = v->as_tuple()) {
      stack.push_back(&t->right());
      stack.push_back(&t->left());
    } else {
      leaf(*v);
    }
  }
}

// Wipes, when it goes, every element of the trees of a group of shares that the caller handed over:
// the trees release their buffers after this, on whatever path the recovery leaves by.
template <basic_types::HomogeneousBundle B, class Group>
struct WipeGroupOnExit {
  Group& group;
  // The shares' elements are plain numbers, which `wipe_tree` overwrites (it leaves other elements).
  static_assert(std::is_trivially_copyable_v<typename B::Element>);
  ~WipeGroupOnExit() {
    for (auto& [party, value] : group) variables::detail::wipe_tree(value);  // owned by `group`
  }
};

// The type with every leaf that is not public turned into the secret kind of its primitive.
inline std::expected<QuonType, basic_types::UnimplementedError> recovered_type(const QuonType& type) {
  basic_types::TypeShape shape = basic_types::TypeShape::map_leaves(
      type.to_shape(), basic_types::Visibility::Secret,
      [](const basic_types::TypeShape& leaf) { return leaf.leaf_is_secret().value_or(false); });
  return QuonType::try_from_shape(shape);
}

}  // namespace detail

// The party's values with every leaf decoded over M; the first leaf that does not decode (another
// modulus tag, another byte count) ends the call with its `ModularDecodingError`.
template <math::SafePrimeModulus M>
std::expected<PartyOutputShares<M>, OutputError> decode_party_outputs(PartyEncodedOutputs outputs) {
  using In = basic_types::EncodedOutputTypes;
  using Out = OutputShareTypes<M>;
  using Value = OutputShareValue<M>;
  auto node_function = [](encoders::StackEntry<In, Out> entry) -> std::expected<Value, OutputError> {
    const auto& node = *entry.node;
    const auto kind = node.discriminant();
    if (const auto* blob = node.template get_if<QuonValueKind::SecretBlob>()) {
      std::vector<math::ModularNumber<M>> numbers;
      const variables::detail::WipeOnExit wipe_numbers{numbers};  // empty once moved into the tree
      numbers.reserve(blob->value.size());
      for (const auto& e : blob->value) {
        auto n = e.template decode<M>();
        if (!n) return std::unexpected(OutputError(std::move(n.error())));
        numbers.push_back(*n);
      }
      return Value::new_secret_blob(
          basic_types::BlobPrimitiveType<math::ModularNumber<M>>::make(std::move(numbers), blob->unencoded_size));
    }
    if (const auto* array = node.as_array()) {
      auto built = Value::new_array(array->inner_type, std::move(entry.results));
      if (!built) return std::unexpected(OutputError(built.error()));
      return std::move(*built);
    }
    if (node.as_tuple()) return Value::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    auto n = variables::detail::scalar_payload(node)->template decode<M>();
    if (!n) return std::unexpected(OutputError(std::move(n.error())));
    return *variables::detail::make_scalar_leaf<Out>(kind, *n);
  };
  PartyOutputShares<M> out;
  const variables::detail::WipeOnExit wipe_out{out};  // empty once returned
  for (auto& [name, value] : outputs.outputs) {
    auto decoded = encoders::detail::walk<Out>(value, node_function, detail::unreachable_walk_error);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.insert_or_assign(name, std::move(*decoded));
  }
  return out;
}

// What recovering from one list of parties needs that depends on the parties alone: their
// coefficients at zero and the consistency check of their shares. Made once for a cluster's
// parties in ascending order (the order of a group), it serves every output of every computation
// that exactly these parties answer; recovery from any other list makes its own.
template <math::SafePrimeModulus M>
struct RecoveryPlan {
  std::vector<basic_types::PartyId> parties;
  std::vector<math::ModularNumber<M>> coefficients;
  shamir::ConsistencyCheck<math::ModularNumber<M>> consistency;

  // Fails as the sharer's safe-prime engine refuses the list (a party outside it, too few).
  static std::expected<RecoveryPlan, OutputError> make(const shamir::ShamirSecretSharer<M>& sharer,
                                                       std::vector<basic_types::PartyId> parties) {
    auto coefficients = sharer.safe_prime_engine()->coefficients_for(parties);
    if (!coefficients) return std::unexpected(OutputError(std::move(coefficients.error())));
    auto consistency = shamir::ConsistencyCheck<math::ModularNumber<M>>::make(*sharer.safe_prime_engine(), parties);
    if (!consistency) return std::unexpected(OutputError(std::move(consistency.error())));
    return RecoveryPlan{std::move(parties), std::move(*coefficients), std::move(*consistency)};
  }
};

// One output from every answering party's share of it; with the plan of exactly the answering
// parties, if `plan` is one (else a plan of their own, made here).
template <math::SafePrimeModulus M>
std::expected<RecoveredValue<M>, OutputError> recover_output_value(
    const shamir::ShamirSecretSharer<M>& sharer, std::map<basic_types::PartyId, OutputShareValue<M>> group,
    const RecoveryPlan<M>* plan = nullptr) {
  using Number = math::ModularNumber<M>;
  using Out = RecoveredValueTypes<M>;
  using Value = RecoveredValue<M>;
  if (group.empty()) return std::unexpected(OutputError::party_shares_empty());
  const detail::WipeGroupOnExit<OutputShareTypes<M>, decltype(group)> wipe_group{group};

  const auto& reference = group.begin()->second;
  const basic_types::TypeShape shape = reference.to_type().to_shape();
  if (shape.is_leaf()) {
    const auto visibility = *shape.leaf_visibility();
    if (visibility == basic_types::Visibility::Secret || visibility == basic_types::Visibility::ShamirParticle)
      return std::unexpected(OutputError::not_a_shamir_share());
  }

  // Shares by party (columns), checked against the reference's shape and element layout.
  // Every temporary holding shares or recovered numbers wipes its buffers when it lets them go.
  std::vector<basic_types::PartyId> parties;
  std::vector<variables::detail::SecretVector<Number>> columns;
  std::vector<std::uint64_t> reference_layout;
  parties.reserve(group.size());
  columns.reserve(group.size());
  for (const auto& [party, value] : group) {
    variables::detail::SecretVector<Number> leaves;
    std::vector<std::uint64_t> layout;
    detail::collect_leaves(value, leaves, layout);
    if (columns.empty()) {
      reference_layout = std::move(layout);
    } else if (!(value.to_type().to_shape() == shape) || layout != reference_layout ||
               leaves.size() != columns.front().size()) {
      return std::unexpected(OutputError::not_compatible());
    }
    parties.push_back(party);
    columns.push_back(std::move(leaves));
  }

  // Each leaf position at zero: Σ coefficient(party) · share, the coefficients computed once.
  const std::size_t count = columns.front().size();
  variables::detail::SecretVector<Number> recovered;
  recovered.reserve(count);
  if (count > 0) {
    std::optional<RecoveryPlan<M>> own;
    if (!plan || plan->parties != parties) {
      auto made = RecoveryPlan<M>::make(sharer, parties);
      if (!made) return std::unexpected(std::move(made.error()));
      plan = &own.emplace(std::move(*made));
    }
    // Shares beyond degree + 1 must agree with the others: one party's forged share would
    // otherwise move the value recovered from all of them.
    const auto& consistency = plan->consistency;
    const auto& coefficients = plan->coefficients;
    for (std::size_t i = 0; i < count; ++i) {
      if (!consistency.holds([&](std::size_t j) -> const Number& { return columns[j][i]; }))
        return std::unexpected(OutputError::inconsistent_shares());
      Number sum;
      for (std::size_t j = 0; j < columns.size(); ++j) sum += coefficients[j] * columns[j][i];
      recovered.push_back(sum);
      variables::detail::wipe(sum);
    }
  }
  columns.clear();

  // Rebuild the reference's tree over the recovered leaves.
  std::size_t cursor = 0;
  auto node_function = [&](encoders::StackEntry<OutputShareTypes<M>, Out> entry) -> std::expected<Value, OutputError> {
    const auto& node = *entry.node;
    if (const auto* blob = node.template get_if<QuonValueKind::SecretBlob>()) {
      std::vector<Number> elements(recovered.begin() + static_cast<std::ptrdiff_t>(cursor),
                                   recovered.begin() + static_cast<std::ptrdiff_t>(cursor + blob->value.size()));
      const variables::detail::WipeOnExit wipe_elements{elements};  // empty once moved into the tree
      cursor += blob->value.size();
      return Value::new_secret_blob(
          basic_types::BlobPrimitiveType<Number>::make(std::move(elements), blob->unencoded_size));
    }
    if (const auto* array = node.as_array()) {
      auto inner = detail::recovered_type(array->inner_type);
      if (!inner) return std::unexpected(OutputError(std::move(inner.error())));
      auto built = Value::new_array(std::move(*inner), std::move(entry.results));
      if (!built) return std::unexpected(OutputError(built.error()));
      return std::move(*built);
    }
    if (node.as_tuple()) return Value::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    auto type = detail::recovered_type(*QuonType::leaf(node.discriminant()));
    if (!type) return std::unexpected(OutputError(std::move(type.error())));
    return *variables::detail::make_scalar_leaf<Out>(type->discriminant(), recovered[cursor++]);
  };
  return encoders::detail::walk<Out>(reference, node_function, detail::unreachable_walk_error);
}

// Every output of the grouped shares, by name (`plan` as for one output); the first failure is
// returned unchanged.
template <math::SafePrimeModulus M>
std::expected<std::map<std::string, RecoveredValue<M>>, OutputError> recover_outputs(
    const shamir::ShamirSecretSharer<M>& sharer, GroupedShares<M> grouped, const RecoveryPlan<M>* plan = nullptr) {
  // The groups not reached after a failure, and the outputs recovered before it, are wiped.
  const variables::detail::WipeOnExit wipe_grouped{grouped};
  std::map<std::string, RecoveredValue<M>> out;
  const variables::detail::WipeOnExit wipe_out{out};  // empty once returned
  for (auto& [name, group] : grouped) {
    auto value = recover_output_value<M>(sharer, std::move(group), plan);
    if (!value) return std::unexpected(std::move(value.error()));
    out.emplace(name, std::move(*value));
  }
  return out;
}

}  // namespace party_output
}  // namespace variables
