// Particles of a set of secrets: made by the dealer from the parties' blinding-factor shares, sent
// (the same copy to every party) as `EncodedParticles`, and read back node by node on retrieval.
//
// `particle::create_party_particles` regroups every party's shares by secret reference,
// reconstructs each reference's factors with the sharer (laid out in ascending reference order), gathers the
// references of one secret (same input name and reference id) in offset order and masks the
// secret stored under the reference with offset 0. It refuses, rather than silently skipping or
// guessing:
//   - a party that answered twice (`DuplicatePartyShares`);
//   - a reference for which not every answering party sent shares, and a secret for which no
//     shares arrived or only for some of its elements (`BlindingFactorsMissing`);
//   - offsets that are not exactly 0, 1, ..., n − 1 for the n leaves of the secret
//     (`BlindingFactorOffsets`);
//   - shares for a reference whose secret is not among those given (`InputBlindingFactorsNotFound`).
// Reconstruction and masking failures are `ReconstructBlindingFactors` and `MaskSecret`. The
// factors are wiped once the secrets are masked, and on every failure.
//
// `EncodedParticles` is the wire record: a map from reference to encoded particle tree, kept and
// written in ascending reference order so that the signed bytes are reproducible.
//
// All operations are synchronous and take no locks; the sharer is only read.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "basic_types/types/encoded_secret.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/errors/decoding_error.hpp"
#include "variables/errors/encoding_error.hpp"
#include "variables/errors/particle_creation_error.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/mask.hpp"
#include "variables/secrets/reference_shares.hpp"
#include "variables/secrets/secret.hpp"
#include "variables/secrets/transform.hpp"
#include "variables/secrets/unit_particle.hpp"

namespace variables {

using execution_engine::jit_compiler::SecretReferenceIdentifier;

// The particles of a set of secrets, one tree per secret, keyed by its reference with offset 0.
template <math::SafePrimeModulus M>
using Particles = std::map<SecretReferenceIdentifier, ParticleTree<M>>;

struct EncodedParticles {
  std::map<SecretReferenceIdentifier, EncodedParticleTree> particles;

  template <class Ar>
  void fields(Ar& ar) {
    ar(particles);
  }

  // Every tree encoded node by node; the first `EncodingError` is returned unchanged.
  template <math::SafePrimeModulus M>
  static std::expected<EncodedParticles, EncodingError> try_from_particles(const Particles<M>& particles);
};

namespace particle {

using basic_types::QuonValueKind;

// One party's shares, per secret reference, held flat.
template <math::SafePrimeModulus M>
using PartySharesByReference = ReferenceShares<typename M::SophiePrime>;
// Every answering party's shares, in the order the answers were collected.
template <math::SafePrimeModulus M>
using PartyShareList = std::vector<std::pair<basic_types::PartyId, PartySharesByReference<M>>>;
// The encoded secrets to mask, keyed by their reference with offset 0.
using Secrets = std::unordered_map<SecretReferenceIdentifier, basic_types::EncodedSecret>;

namespace detail {

// Equality of two input names, the short ones (the usual) compared in place rather than through
// a library call: the step compares names once per reference and party.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The indices of `rows` in offset order when they all name one secret (one name, one reference
// id) and their offsets are exactly 0, ..., n − 1 in some order; empty otherwise.
template <class Row>
std::vector<std::size_t> order_by_offset(const std::vector<Row>& rows) {
  constexpr std::size_t empty = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slot(rows.size(), empty);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.name != rows.front().name || row.reference_id != rows.front().reference_id || row.offset >= rows.size() ||
        slot[row.offset] != empty)
      return {};
    slot[row.offset] = i;
  }
  return slot;
}

}  // namespace detail

template <math::SafePrimeModulus M>
std::expected<Particles<M>, ParticleCreationError> create_party_particles(PartyShareList<M> party_shares,
                                                                          Secrets secrets,
                                                                          const shamir::ShamirSecretSharer<M>& sharer) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  using Tuple = math::RingTuple<typename M::SophiePrime>;
  using Base = SecretReferenceIdentifier;
  // Every temporary that holds factors wipes its buffers when it lets them go, on every path;
  // the shares are wiped by `party_shares` when this call returns.

  // 1. The answering parties in answer order; a party may answer once.
  std::vector<basic_types::PartyId> parties;
  parties.reserve(party_shares.size());
  for (const auto& [party, shares] : party_shares) {
    if (std::find(parties.begin(), parties.end(), party) != parties.end())
      return std::unexpected(ParticleCreationError::DuplicatePartyShares{party});
    parties.push_back(party);
  }

  // 2. Per reference, one column of shares per party (in party order),
  //    borrowed from the answers: one flat row of `parties.size()` columns per reference, each
  //    column the start of the party's share vector, with the row's length kept apart, so that
  //    the answers' entries are visited once, here, and the rows are read below without going
  //    back to them. When every party answered for the same references (the usual case) the rows
  //    are filled from the answers themselves; otherwise the union of the references is gathered
  //    to name the first one that some party left out. The references are ordered by a key held
  //    in place (the rank of the input name among the distinct names, the reference id, the
  //    offset), which orders them as their own comparison does. An answer that lists its
  //    references in the first answer's order (answers built alike do) is matched to the rows
  //    position by position; any other answer by one hash lookup per reference. The rows are
  //    kept in the first answer's order (its position), where the shares lie in memory.
  const std::size_t party_count = parties.size();
  struct Row {
    std::size_t name;  // index into the distinct names, then the name's rank among them
    std::uint64_t reference_id;
    std::uint64_t offset;
    std::size_t position;  // in the first answer's order
    const SecretReferenceIdentifier* reference;
  };
  using Shares = PartySharesByReference<M>;
  using Bytes = typename Shares::Bytes;
  std::vector<Row> references;            // in ascending reference order
  std::unique_ptr<const Tuple*[]> cells;  // row p: the columns of the first answer's p-th reference
  // Beside `cells` when some answer keeps lists in their bytes: the columns held that way (a
  // null `cells` entry), the others with no bytes.
  std::unique_ptr<Bytes[]> byte_cells;
  bool some_bytes = false;
  for (const auto& [party, answer] : party_shares) some_bytes = some_bytes || answer.has_bytes();
  // Per row, the length its columns share; `uneven` when they differ.
  constexpr std::size_t unset = static_cast<std::size_t>(-1);
  constexpr std::size_t uneven = unset - 1;
  std::vector<std::size_t> counts;
  const auto put = [&](std::size_t r, std::size_t j, const Shares& answer, const typename Shares::Entry& entry) {
    cells[r * party_count + j] = entry.in_bytes ? nullptr : answer.shares(entry).data();
    if (some_bytes) byte_cells[r * party_count + j] = entry.in_bytes ? answer.share_bytes(entry) : Bytes{};
    std::size_t& count = counts[r];
    if (count == unset)
      count = entry.count;
    else if (count != entry.count)
      count = uneven;
  };
  bool same_references = !party_shares.empty();
  if (same_references) {
    const auto& first = party_shares.front().second;
    for (const auto& [party, answer] : party_shares) same_references = same_references && answer.size() == first.size();
  }
  if (same_references) {
    const auto& first = party_shares.front().second;
    std::vector<Row> rows;
    rows.reserve(first.size());
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::size_t> name_index;
    // Every cell is written below before it is read (or the rows are not used at all).
    cells = std::make_unique_for_overwrite<const Tuple*[]>(first.size() * party_count);
    if (some_bytes) byte_cells = std::make_unique_for_overwrite<Bytes[]>(first.size() * party_count);
    counts.assign(first.size(), unset);
    // The answers are walked side by side with the first, one entry of each per position, so that
    // their entries are fetched from memory together and once.
    std::vector<char> in_order(party_count, 1);
    for (std::size_t position = 0; position < first.size(); ++position) {
      const SecretReferenceIdentifier& reference = first[position].reference;
      put(position, 0, first, first[position]);
      for (std::size_t j = 1; j < party_count; ++j) {
        if (!in_order[j]) continue;
        const auto& answer = party_shares[j].second;
        const SecretReferenceIdentifier& other = answer[position].reference;
        in_order[j] = other.offset == reference.offset && other.reference_id == reference.reference_id &&
                      detail::same_name(other.input_name, reference.input_name);
        if (!in_order[j]) continue;
        put(position, j, answer, answer[position]);
      }
      const std::string_view name = reference.input_name;
      std::size_t index = names.size();
      if (!names.empty() && detail::same_name(names.back(), name)) {
        index = names.size() - 1;
      } else if (const auto [at, inserted] = name_index.try_emplace(name, names.size()); inserted) {
        names.push_back(name);
      } else {
        index = at->second;
      }
      rows.push_back(Row{index, reference.reference_id, reference.offset, position, &reference});
    }
    std::vector<std::size_t> rank(names.size());
    {
      std::vector<std::size_t> order(names.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
      for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
    }
    for (Row& row : rows) row.name = rank[row.name];
    // The references of one secret whose offsets are 0, ..., n − 1 (a store of one value) are
    // put in place by their offset; any other set is sorted.
    std::vector<std::size_t> order = detail::order_by_offset(rows);
    if (order.size() != rows.size()) {
      std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.name != b.name) return a.name < b.name;
        if (a.reference_id != b.reference_id) return a.reference_id < b.reference_id;
        return a.offset < b.offset;
      });
      order.resize(rows.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
    }
    references.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) references.push_back(rows[order[r]]);
    for (std::size_t j = 0; j < party_count && same_references; ++j) {
      const auto& answer = party_shares[j].second;
      for (std::size_t r = 0; r < rows.size() && !in_order[j] && same_references; ++r) {
        const auto* found = answer.find(*references[r].reference);
        same_references = found != nullptr;
        if (same_references) put(references[r].position, j, answer, *found);
      }
    }
    if (!same_references) references.clear();
  }
  if (!same_references && !party_shares.empty()) {
    std::map<SecretReferenceIdentifier, std::vector<bool>> answered;
    for (std::size_t j = 0; j < party_shares.size(); ++j) {
      for (const auto& entry : party_shares[j].second) {
        auto& by_party = answered[entry.reference];
        if (by_party.empty()) by_party.assign(party_count, false);
        by_party[j] = true;
      }
    }
    for (const auto& [reference, by_party] : answered) {
      if (std::find(by_party.begin(), by_party.end(), false) != by_party.end())
        return std::unexpected(ParticleCreationError::BlindingFactorsMissing{reference.input_name});
    }
  }

  // 3. Lay the factors out in ascending reference order, with the coefficients of the parties
  //    computed once: the references of one secret are neighbours in that order; their factors
  //    go into one buffer per secret, sized for all of them, each reference remembering its
  //    offset and range. Then reconstruct row by row in the first answer's order, where the
  //    shares lie in memory, each reference into its range. Refusals are decided in reference
  //    order, before any share is read.
  struct SecretFactors {
    std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>> references;
    variables::detail::SecretVector<Factor> factors;
    std::size_t laid_out = 0;
  };
  // The rows' names are ranks: one secret, one rank and one reference id.
  const auto same_secret = [](const Row& a, const Row& b) {
    return a.reference_id == b.reference_id && a.name == b.name;
  };
  std::map<Base, SecretFactors> factors_by_secret;
  auto current = factors_by_secret.end();
  const Row* current_row = nullptr;
  std::optional<typename shamir::ShamirSecretSharer<M>::BlindingFactorPlan> plan;
  // Per row (by position): its secret and where its factors start.
  std::vector<std::pair<SecretFactors*, std::size_t>> slots(references.size());
  for (std::size_t r = 0; r < references.size(); ++r) {
    const Row& row = references[r];
    const std::size_t count = counts[row.position];
    if (count == uneven) {
      return std::unexpected(
          ParticleCreationError(ReconstructBlindingFactorsError(shamir::SecretSharerError::share_count_mismatch())));
    }
    if (count != 0 && !plan) {
      auto made = sharer.blinding_factor_plan(parties);
      if (!made)
        return std::unexpected(ParticleCreationError(ReconstructBlindingFactorsError(std::move(made.error()))));
      plan = std::move(*made);
    }
    if (current_row == nullptr || !same_secret(*current_row, row)) {
      current_row = &row;
      current =
          factors_by_secret.try_emplace(factors_by_secret.end(), Base{row.reference->input_name, row.reference_id, 0});
      std::size_t run = 0;
      for (std::size_t k = r; k < references.size() && same_secret(references[k], row); ++k) ++run;
      current->second.references.reserve(run);
    }
    SecretFactors& secret = current->second;
    secret.references.emplace_back(row.offset, std::pair{secret.laid_out, count});
    slots[row.position] = {&secret, secret.laid_out};
    secret.laid_out += count;
  }
  for (auto& [base, secret] : factors_by_secret) secret.factors.resize(secret.laid_out);
  // Writes one reference's factors into its range.
  struct Range {
    Factor* at;
    std::size_t filled;
    std::size_t room;
    std::size_t size() const { return filled; }
    std::size_t capacity() const { return room; }
    void reserve(std::size_t) {}
    void push_back(const Factor& factor) { at[filled++] = factor; }
    Factor* data() const { return at; }
    void resize(std::size_t n) { filled = n; }  // only ever taken back
  };
  // References of one element each (every leaf of an array of numbers) are recovered together in
  // one pass over their rows of cells; the others one by one, from the answers' bytes when every
  // party's list of the reference is kept in its bytes, else from tuples (a list kept in its bytes
  // beside others held decoded is decoded for the recovery, and wiped after it).
  using Sharer = shamir::ShamirSecretSharer<M>;
  std::vector<std::span<const Tuple>> columns(party_count);
  std::vector<typename Sharer::ShareBytes> byte_columns(some_bytes ? party_count : 0);
  std::vector<variables::detail::SecretVector<Tuple>> decoded_now(some_bytes ? party_count : 0);
  std::size_t single = 0;
  for (std::size_t p = 0; p < slots.size(); ++p) single += counts[p] == 1;
  std::vector<const Tuple*> single_cells;
  std::vector<Factor*> single_at;
  single_at.reserve(single);
  if (single != slots.size()) single_cells.reserve(single * party_count);
  for (std::size_t p = 0; p < slots.size(); ++p) {
    const std::size_t count = counts[p];
    if (count == 0) continue;
    if (count == 1) {
      single_at.push_back(slots[p].first->factors.data() + slots[p].second);
      if (single != slots.size())
        single_cells.insert(single_cells.end(), cells.get() + p * party_count, cells.get() + (p + 1) * party_count);
      continue;
    }
    Range range{slots[p].first->factors.data() + slots[p].second, 0, count};
    const Tuple* const* row = cells.get() + p * party_count;
    std::size_t in_bytes = 0;
    for (std::size_t j = 0; j < party_count; ++j) in_bytes += row[j] == nullptr;
    std::expected<void, shamir::SecretSharerError> recovered;
    if (in_bytes == party_count) {
      for (std::size_t j = 0; j < party_count; ++j) {
        const Bytes& b = byte_cells[p * party_count + j];
        byte_columns[j] = {b.prime, b.binary, b.count};
      }
      recovered = sharer.recover_factors(*plan, std::span<const typename Sharer::ShareBytes>(byte_columns), range);
    } else {
      for (std::size_t j = 0; j < party_count; ++j) {
        if (row[j] != nullptr) {
          columns[j] = std::span<const Tuple>(row[j], count);
          continue;
        }
        const Shares& answer = party_shares[j].second;
        const auto* entry = answer.find(party_shares.front().second[p].reference);
        auto& tuples = decoded_now[j];
        tuples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) tuples.push_back(answer.tuple(*entry, i));
        columns[j] = std::span<const Tuple>(tuples);
      }
      recovered = sharer.recover_factors(*plan, std::span<const std::span<const Tuple>>(columns), range);
      for (auto& tuples : decoded_now) variables::detail::SecretVector<Tuple>().swap(tuples);
    }
    if (!recovered)
      return std::unexpected(ParticleCreationError(ReconstructBlindingFactorsError(std::move(recovered.error()))));
  }
  if (!single_at.empty()) {
    const std::span<const Tuple* const> table = single == slots.size()
                                                    ? std::span<const Tuple* const>(cells.get(), single * party_count)
                                                    : std::span<const Tuple* const>(single_cells);
    auto recovered =
        sharer.recover_rows(*plan, table, [&](std::size_t r, const Factor& factor) { *single_at[r] = factor; });
    if (!recovered)
      return std::unexpected(ParticleCreationError(ReconstructBlindingFactorsError(std::move(recovered.error()))));
  }
  // The shares are no longer needed: they are wiped and released now, before the particles are
  // built, rather than when this call returns.
  cells.reset();
  byte_cells.reset();
  counts = {};
  references = {};
  slots = {};
  party_shares = {};

  // 4. Every secret needs factors, and every set of factors a secret.
  for (const auto& [base, secret] : secrets) {
    if (!factors_by_secret.contains(base))
      return std::unexpected(ParticleCreationError::BlindingFactorsMissing{base.input_name});
  }

  // 5. Mask each secret with its factor vectors in offset order.
  Particles<M> particles;
  for (auto& [base, secret_factors] : factors_by_secret) {
    auto& list = secret_factors.references;
    const auto found = secrets.find(base);
    if (found == secrets.end())
      return std::unexpected(ParticleCreationError::InputBlindingFactorsNotFound{base.input_name});
    // Ascending already when the offsets of a secret sort as its references do (the usual case).
    const auto by_offset = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(list.begin(), list.end(), by_offset)) std::stable_sort(list.begin(), list.end(), by_offset);
    const std::uint64_t leaves = found->second.leaf_count().value_or(1);
    bool contiguous = true;
    for (std::size_t i = 0; i < list.size(); ++i) contiguous = contiguous && list[i].first == i;
    if (!contiguous || list.size() > leaves)
      return std::unexpected(ParticleCreationError::BlindingFactorOffsets{base.input_name});
    if (list.size() < leaves) return std::unexpected(ParticleCreationError::BlindingFactorsMissing{base.input_name});
    MaskSequence<M> masks;
    masks.reserve(list.size());
    for (const auto& [offset, range] : list)
      masks.push(std::span<const Factor>(secret_factors.factors.data() + range.first, range.second));
    auto tree = secret::encoded::mask_into_particles<M>(found->second, masks);
    if (!tree) return std::unexpected(ParticleCreationError(std::move(tree.error())));
    particles.emplace_hint(particles.end(), base, std::move(*tree));
    // This secret's factors and encoded form are done with: wiped and released before the next.
    secret_factors.factors = {};
    secrets.erase(found);
  }
  return particles;
}

// Encodes one particle-tree node whose children have been encoded already.
template <math::SafePrimeModulus M>
std::expected<EncodedParticleTree, EncodingError> encode_particle_node(
    encoders::StackEntry<ParticleTypes<M>, EncodedParticleTypes> entry) {
  const ParticleTree<M>& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    case QuonValueKind::ShamirParticleInteger:
    case QuonValueKind::ShamirParticleUnsignedInteger:
    case QuonValueKind::ShamirParticleBoolean:
      return *variables::detail::make_scalar_leaf<EncodedParticleTypes>(
          kind, variables::detail::scalar_payload(node)->encode());
    case QuonValueKind::SecretBlob: {
      // Written flat: every particle's canonical bytes in place, under M's tag once.
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      constexpr std::size_t width = 8 * M::limbs;
      basic_types::PackedUnitParticles encoded(M::tag, width, blob.value.size());
      std::uint8_t* out = encoded.values_mut().data();
      std::array<std::uint8_t, width> bytes{};
      for (const auto& p : blob.value) {
        bytes = p.number.into_value().to_le_bytes();
        std::memcpy(out, bytes.data(), width);
        out += width;
      }
      explicit_bzero(bytes.data(), bytes.size());  // once, for the last particle it held
      return EncodedParticleTree::new_secret_blob(
          basic_types::BlobPrimitiveType<basic_types::EncodedUnitParticle>::make(std::move(encoded),
                                                                                 blob.unencoded_size));
    }
    case QuonValueKind::Array: {
      auto array = EncodedParticleTree::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(EncodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple:
      if (entry.results.size() < 2) return std::unexpected(EncodingError::out_of_bounds());
      return EncodedParticleTree::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    default:
      return std::unexpected(EncodingError(basic_types::UnimplementedError{node.debug() + " particle"}));
  }
}

// Decodes one encoded particle-tree node whose children have been decoded already; an encoded
// particle of another width gives `ModularDecoding`.
template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, DecodingError> decode_particle_node(
    encoders::StackEntry<EncodedParticleTypes, ParticleTypes<M>> entry) {
  const EncodedParticleTree& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    case QuonValueKind::ShamirParticleInteger:
    case QuonValueKind::ShamirParticleUnsignedInteger:
    case QuonValueKind::ShamirParticleBoolean: {
      auto particle = UnitParticle<M>::try_from_encoded(*variables::detail::scalar_payload(node));
      if (!particle) return std::unexpected(DecodingError(particle.error()));
      return *variables::detail::make_scalar_leaf<ParticleTypes<M>>(kind, std::move(*particle));
    }
    case QuonValueKind::SecretBlob: {
      // Particles held flat with M's width and tag, the usual, are read straight from their bytes;
      // any others one by one, with the error of the first that does not decode.
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      constexpr std::size_t width = 8 * M::limbs;
      std::vector<UnitParticle<M>> particles;
      if (blob.value.packed() && blob.value.modulo() == M::tag && blob.value.width() == width) {
        particles.resize(blob.value.size());
        const std::uint8_t* in = blob.value.values().data();
        for (auto& particle : particles) {
          particle.number = math::ModularNumber<M>(
              math::Uint<M::limbs>::from_le_bytes(std::span<const std::uint8_t, width>(in, width)));
          in += width;
        }
      } else {
        particles.reserve(blob.value.size());
        for (const auto& e : blob.value) {
          auto particle = UnitParticle<M>::try_from_encoded(e);
          if (!particle) return std::unexpected(DecodingError(particle.error()));
          particles.push_back(*particle);
        }
      }
      return ParticleTree<M>::new_secret_blob(
          basic_types::BlobPrimitiveType<UnitParticle<M>>::make(std::move(particles), blob.unencoded_size));
    }
    case QuonValueKind::Array: {
      auto array = ParticleTree<M>::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(DecodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple:
      if (entry.results.size() < 2) return std::unexpected(DecodingError::out_of_bounds());
      return ParticleTree<M>::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    default:
      return std::unexpected(DecodingError(basic_types::UnimplementedError{node.debug() + " particle"}));
  }
}

template <math::SafePrimeModulus M>
std::expected<EncodedParticleTree, EncodingError> encode_particle_tree(const ParticleTree<M>& tree) {
  return encoders::transform_variable<EncodedParticleTypes>(tree, encode_particle_node<M>);
}

template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, DecodingError> decode_particle_tree(const EncodedParticleTree& tree) {
  return encoders::transform_variable<ParticleTypes<M>>(tree, decode_particle_node<M>);
}

}  // namespace particle

template <math::SafePrimeModulus M>
std::expected<EncodedParticles, EncodingError> EncodedParticles::try_from_particles(const Particles<M>& particles) {
  EncodedParticles out;
  for (const auto& [reference, tree] : particles) {
    auto encoded = particle::encode_particle_tree<M>(tree);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    out.particles.emplace_hint(out.particles.end(), reference, std::move(*encoded));
  }
  return out;
}

}  // namespace variables
