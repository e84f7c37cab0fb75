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
  for (const auto& p : parties)
    abscissa.push_back(static_cast<std::uint32_t>(std::find(sorted.begin(), sorted.end(), p) - sorted.begin() + 1));

  std::vector<std::vector<math::EncodedRingTuple>> out(parties.size());
  std::vector<math::ModularNumber<S>> prime_poly(degree + 1);
  std::vector<std::uint8_t> byte_poly(degree + 1);
  for (std::size_t c = 0; c < count; ++c) {
    for (auto& a : prime_poly) a = random_element<S>();
    randombytes_buf(byte_poly.data(), byte_poly.size());
    for (std::size_t j = 0; j < parties.size(); ++j) {
      const auto x = math::ModularNumber<S>::from_u64(abscissa[j]);
      const math::GF256 xb(static_cast<std::uint8_t>(abscissa[j]));
      auto y = math::ModularNumber<S>::zero();
      math::GF256 yb = math::GF256::zero();
      for (std::size_t k = prime_poly.size(); k-- > 0;) {
        y = y.mul(x).add(prime_poly[k]);
        yb = yb.mul(xb).add(math::GF256(byte_poly[k]));
      }
      out[j].push_back(math::EncodedRingTuple{y.encode(), yb.value()});
    }
  }
  for (auto& a : prime_poly) a = math::ModularNumber<S>::zero();
  sodium_memzero(byte_poly.data(), byte_poly.size());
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
  std::lock_guard lock(mutex_);
  auto it = drawn_.find(action);
  if (it == drawn_.end() || it->second.empty() || it->second.front().size() != count)
    it = drawn_.insert_or_assign(action, share_blinding_factors(config.prime, parties, config.polynomial_degree, count))
             .first;
  return index < it->second.size() ? it->second[index] : std::vector<math::EncodedRingTuple>{};
}

}  // namespace test_cluster
