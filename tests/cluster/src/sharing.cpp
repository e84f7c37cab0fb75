/*
 * Makes blinding factors by drawing random polynomials over two fields and evaluating them at one
 * point per party. The shared state keeps each result under its action identifier, so callers that
 * ask one party at a time still get shares of the same polynomials.
 */
#include "sharing.hpp"

#include <sodium.h>

#include <algorithm>

#include "math/galois/gf256.hpp"
#include "math/modular/modular.hpp"

namespace test_cluster {

namespace {

template <class S>
std::vector<std::vector<math::EncodedRingTuple>> share(const std::vector<basic_types::PartyId>& parties,
                                                       std::uint64_t degree, std::size_t count) {
  std::vector<basic_types::PartyId> sorted = parties;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::uint32_t> abscissa;
  // The point follows the party's rank, not its position: parties given as C, A, B get 3, 1, 2,
  // while the output keeps the given order. Counting starts at 1 because the value at 0 is the
  // secret itself.
  for (const auto& p : parties)
    abscissa.push_back(static_cast<std::uint32_t>(std::find(sorted.begin(), sorted.end(), p) - sorted.begin() + 1));

  std::vector<math::ModularNumber<S>> xs;
  std::vector<math::GF256> xbs;
  for (const std::uint32_t a : abscissa) {
    xs.push_back(math::ModularNumber<S>::from_u64(a));
    // The point must fit a byte, so ranks stay distinct and nonzero only up to 255.
    xbs.emplace_back(static_cast<std::uint8_t>(a));
  }

  std::vector<std::vector<math::EncodedRingTuple>> out(parties.size());
  for (auto& shares : out) shares.reserve(count);
  // The coefficients' random bytes are drawn for a batch of factors at a time: one draw from the
  // system per batch rather than one per coefficient, which for the hundreds of thousands of
  // factors of a large blob would be as many system calls.
  const std::size_t width = math::value_width(S::tag);
  // Degree 2 gives three coefficients, so three shares are needed to recover a factor.
  const std::size_t terms = degree + 1;
  const std::size_t per_factor = terms * (width + 1);
  constexpr std::size_t kBatch = 4096;
  std::vector<std::uint8_t> random(std::min(count, kBatch) * per_factor);
  std::vector<math::ModularNumber<S>> prime_poly(terms);
  std::vector<std::uint8_t> byte_poly(terms);
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t in_batch = c % kBatch;
    // For 10000 factors the buffer is refilled at 0, 4096 and 8192, the last time for just 1808
    // factors.
    if (in_batch == 0) randombytes_buf(random.data(), std::min(count - c, kBatch) * per_factor);
    const std::uint8_t* drawn = random.data() + in_batch * per_factor;
    for (std::size_t k = 0; k < terms; ++k, drawn += width) {
      // Zero in the rare case the drawn bytes are not below the modulus.
      auto n = math::ModularNumber<S>::from_le_bytes(std::span<const std::uint8_t>(drawn, width));
      prime_poly[k] = n ? *n : math::ModularNumber<S>::zero();
    }
    // The loop above has moved the pointer past the prime field coefficients, to this factor's
    // byte coefficients.
    std::copy(drawn, drawn + terms, byte_poly.begin());
    for (std::size_t j = 0; j < parties.size(); ++j) {
      auto y = math::ModularNumber<S>::zero();
      math::GF256 yb = math::GF256::zero();
      // Horner's rule from the highest coefficient down: 7, 3, 2 at point 2 gives (2·2 + 3)·2 + 7
      // = 21.
      for (std::size_t k = terms; k-- > 0;) {
        y = y.mul(xs[j]).add(prime_poly[k]);
        yb = yb.mul(xbs[j]).add(math::GF256(byte_poly[k]));
      }
      out[j].push_back(math::EncodedRingTuple{y.encode(), yb.value()});
    }
  }
  for (auto& a : prime_poly) a = math::ModularNumber<S>::zero();
  // These buffers hold the constant terms, which are the factors themselves; unlike a plain fill,
  // sodium_memzero is not optimised away.
  sodium_memzero(byte_poly.data(), byte_poly.size());
  sodium_memzero(random.data(), random.size());
  return out;
}

}  // namespace

std::vector<std::vector<math::EncodedRingTuple>> share_blinding_factors(
    math::EncodedModulo safe_prime, const std::vector<basic_types::PartyId>& parties, std::uint64_t degree,
    std::size_t count) {
  switch (safe_prime) {
    case math::EncodedModulo::U64SafePrime:
      return share<math::U64SophiePrime>(parties, degree, count);
    case math::EncodedModulo::U128SafePrime:
      return share<math::U128SophiePrime>(parties, degree, count);
    case math::EncodedModulo::U256SafePrime:
      return share<math::U256SophiePrime>(parties, degree, count);
    default:
      return {};
  }
}

}  // namespace test_cluster

#include "node.hpp"

namespace test_cluster {

std::vector<math::EncodedRingTuple> SharedState::blinding_factor_shares(const Uuid& action, std::size_t index,
                                                                        std::size_t count) {
  // Held during the draw too, so two simultaneous first requests for an action cannot end up with
  // different polynomials.
  std::lock_guard lock(mutex_);
  auto it = drawn_.find(action);
  // A different count for a known action draws afresh and replaces the old entry, so shares handed
  // out earlier do not combine with the new ones.
  if (it == drawn_.end() || it->second.empty() || it->second.front().size() != count)
    it = drawn_.insert_or_assign(action, share_blinding_factors(config.prime, parties, config.polynomial_degree, count))
             .first;
  return index < it->second.size() ? it->second[index] : std::vector<math::EncodedRingTuple>{};
}

}  // namespace test_cluster
