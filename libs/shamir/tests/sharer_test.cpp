// The secret sharer of each width: construction, recovery of values and of blinding factors.
#include <gtest/gtest.h>

#include <map>
#include <ranges>
#include <string>
#include <unordered_map>
#include <vector>

#include "shamir/secret_sharer.hpp"

namespace sharer_test {

using basic_types::PartyId;
using namespace math;
using namespace shamir;

PartyId party(std::uint8_t b) { return PartyId(std::vector<std::uint8_t>{b}); }
// A, B and C form the usual cluster at abscissas 1, 2 and 3. D is left out of every member list
// here, so it serves as the outsider.
const PartyId A = party(1), B = party(2), C = party(3), D = party(4);

// The index is written high byte first in two bytes, so the ids stay distinct up to 65,536
// parties: index 254 gives {0, 254} and index 256 would give {1, 0}.
std::vector<PartyId> numbered(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(PartyId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
  return out;
}

// The shares of `columns` with one part of one party's element moved off the polynomial.
template <typename Columns, typename Prime>
Columns with_corrupted(Columns columns, bool binary, std::size_t element, std::size_t party, GF256 binary_delta,
                       Prime prime_delta) {
  // The columns come in by value, so the caller's shares stay intact for its next case. The party
  // is a position in the columns, not an abscissa, and a zero delta would leave the share on the
  // polynomial.
  auto& t = columns[party][element];
  if (binary)
    t.binary_ext_element = t.binary_ext_element + binary_delta;
  else
    t.prime_element = t.prime_element + prime_delta;
  return columns;
}

std::string corruption_name(bool binary, std::size_t element, std::size_t party) {
  return std::string(binary ? "binary" : "prime") + " part, element " + std::to_string(element) + ", party " +
         std::to_string(party);
}

TEST(Sharer, ConstructionLimits) {
  // Degree d needs d + 1 parties, so with three parties degree 2 is the highest that fits and
  // degree 3 the first that is refused.
  for (std::uint64_t degree : {0u, 1u, 2u}) EXPECT_TRUE(ShamirSecretSharer64::make(A, degree, {A, B, C}).has_value());
  EXPECT_EQ(ShamirSecretSharer64::make(A, 3, {A, B, C}).error().display(),
            "polynomial degree too high for provided parties");
  // Even degree 0 needs one party, so an empty list fails as a degree error and has no error of
  // its own.
  EXPECT_EQ(ShamirSecretSharer256::make(A, 0, {}).error(), ShamirConstructionError::too_high_degree());
  // Degree 5 fits both lists easily, so the party count alone decides: 254 is accepted and 255 is
  // refused.
  EXPECT_TRUE(ShamirSecretSharer128::make(A, 5, numbered(254)).has_value());
  EXPECT_EQ(ShamirSecretSharer128::make(A, 5, numbered(255)).error(), ShamirConstructionError(TooManyParties{}));
  // Three entries are enough for degree 1, so the repeated id is what fails, and the error carries
  // that id.
  EXPECT_EQ(ShamirSecretSharer64::make(A, 1, {A, B, A}).error(), ShamirConstructionError::duplicate_party(A));
  // The local party need not be among the sharing parties: D is kept as the local one but is not
  // added to the count of three.
  auto s = ShamirSecretSharer64::make(D, 1, {C, A, B});
  EXPECT_EQ(s->party_count(), 3u);
  EXPECT_EQ(s->local_party(), D);
}

TEST(Sharer, RecoverValueOverTheSafePrime) {
  using N = ModularNumber<U64SafePrime>;
  auto s = ShamirSecretSharer64::make(A, 1, {A, B, C});
  // Stop here on failure, since the dereferences below are undefined on a result that holds an
  // error.
  ASSERT_TRUE(s.has_value());
  // 7 + 3x at 1, 2, 3.
  std::unordered_map<PartyId, N> all{{A, N::from_u64(10)}, {B, N::from_u64(13)}, {C, N::from_u64(16)}};
  EXPECT_EQ(*s->recover_value(all), N::from_u64(7));
  // Two shares suffice for degree 1, and they need not start at abscissa 1. From 2 and 3 the value
  // at zero is 3·13 − 2·16 = 7.
  EXPECT_EQ(*s->recover_value(std::map<PartyId, N>{{B, N::from_u64(13)}, {C, N::from_u64(16)}}), N::from_u64(7));
  // The error's numbers are the shares given and the shares needed, degree + 1. An empty map is
  // reported differently, as an empty point sequence.
  EXPECT_EQ(s->recover_value(std::map<PartyId, N>{{B, N::from_u64(13)}}).error(),
            ShamirRecoverError::not_enough_shares(1, 2));
  EXPECT_EQ(s->recover_value(std::map<PartyId, N>{}).error().display(), "empty point sequence");
  // 19 is 7 + 3·4, so the point lies on the line. The refusal comes from the unknown id alone,
  // although the other three shares would be enough.
  all.emplace(D, N::from_u64(19));
  EXPECT_EQ(s->recover_value(all).error(), ShamirRecoverError::party_not_found());
}

// Shares at abscissas 1..3 of prime part x0 + 2x and binary part b0 + 3x over GF(2^8).
std::vector<RingTuple<U64SophiePrime>> tuples_at(unsigned k,
                                                 std::vector<std::pair<std::uint64_t, std::uint8_t>> secrets) {
  using S = ModularNumber<U64SophiePrime>;
  // The slopes are fixed, so shares made for different k belong together as long as the secrets
  // are the same. Addition in GF(2^8) is XOR: secret (5, 1) at k = 3 gives 5 + 6 = 11 and 1 ^ 5 =
  // 4.
  std::vector<RingTuple<U64SophiePrime>> out;
  for (auto [x0, b0] : secrets)
    out.push_back({S::from_u64(x0) + S::from_u64(2) * S::from_u64(k), GF256(b0) + GF256(3) * GF256(k)});
  return out;
}

TEST(Sharer, RecoverManyBlindingFactors) {
  using Semi = ModularNumber<U64SemiPrime>;
  const std::uint64_t p = 0x7fffffffe0100001ull;
  auto s = ShamirSecretSharer64::make(A, 1, {A, B, C});
  ASSERT_TRUE(s.has_value());
  // Only the low bit of the binary part reaches the factor; 0x81 has a high bit set to show that
  // the rest is ignored.
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> secrets = {{5, 1}, {5, 0}, {4, 0x81}, {0, 1}};
  // Each factor is x0 if its parity matches the low bit of b0, else x0 + p, which flips the parity
  // because p is odd. So (5, 1) gives 5, (5, 0) gives the even p + 5, and (4, 0x81) gives the odd
  // p + 4.
  const std::vector<Semi> expect = {Semi::from_u64(5), Semi::from_u64(p + 5), Semi::from_u64(p + 4), Semi::from_u64(p)};
  using Shares = std::vector<std::pair<PartyId, std::vector<RingTuple<U64SophiePrime>>>>;
  EXPECT_EQ(
      *s->recover_many(Shares{{A, tuples_at(1, secrets)}, {B, tuples_at(2, secrets)}, {C, tuples_at(3, secrets)}}),
      expect);
  // Results must not depend on the order of the parties or on which two of them answer.
  EXPECT_EQ(*s->recover_many(Shares{{C, tuples_at(3, secrets)}, {A, tuples_at(1, secrets)}}), expect);
  const std::map<PartyId, std::vector<RingTuple<U64SophiePrime>>> as_map{{B, tuples_at(2, secrets)},
                                                                         {C, tuples_at(3, secrets)}};
  EXPECT_EQ(*s->recover_many(as_map), expect);

  // A range that yields its pairs by value (the sharer keeps its own copies for the call).
  const std::vector<PartyId> who = {A, C};
  auto generated = who | std::views::transform([&](const PartyId& p) {
                     return std::pair{p, tuples_at(p == A ? 1 : 3, secrets)};
                   });
  EXPECT_EQ(*s->recover_many(generated), expect);

  EXPECT_EQ(s->recover_many(Shares{}).error().display(), "no shares provided");
  // The short list is tried in the first place and then in the second, so a comparison that only
  // looks for lists shorter than the first one would not pass.
  auto shorter = secrets;
  shorter.pop_back();
  EXPECT_EQ(s->recover_many(Shares{{A, tuples_at(1, shorter)}, {B, tuples_at(2, secrets)}}).error().display(),
            "share count mismatch");
  EXPECT_EQ(s->recover_many(Shares{{A, tuples_at(1, secrets)}, {B, tuples_at(2, shorter)}}).error(),
            SecretSharerError::share_count_mismatch());
  // Parties that bring empty lists are a valid request for zero factors, unlike a request with no
  // parties.
  EXPECT_TRUE(s->recover_many(Shares{{A, {}}, {B, {}}})->empty());
  // Two parties satisfy the count, so membership is what fails. The recovery error is wrapped: its
  // display text passes through unchanged, while the debug form adds the outer name.
  const auto outsider = s->recover_many(Shares{{A, tuples_at(1, secrets)}, {D, tuples_at(2, secrets)}});
  EXPECT_EQ(outsider.error(), SecretSharerError(ShamirRecoverError::party_not_found()));
  EXPECT_EQ(outsider.error().display(), "party not found");
  EXPECT_EQ(outsider.error().debug(), "Recovery(PartyNotFound)");
  EXPECT_EQ(s->recover_many(Shares{{A, tuples_at(1, secrets)}}).error(),
            SecretSharerError(ShamirRecoverError::not_enough_shares(1, 2)));
  // Two entries meet the count for degree 1, but both stand at abscissa 1 and so cannot fix a
  // line.
  EXPECT_EQ(s->recover_many(Shares{{A, tuples_at(1, secrets)}, {A, tuples_at(1, secrets)}}).error().display(),
            "point sequence has duplicate abscissas");
}

// With more parties than degree + 1 a share off the others' polynomial, in either field of its
// tuple, is refused before anything is recovered; with exactly degree + 1 nothing can tell.
TEST(Sharer, BlindingFactorSharesOffThePolynomialAreRefused) {
  using Sophie = ModularNumber<U64SophiePrime>;
  auto s = ShamirSecretSharer64::make(A, 1, {A, B, C});
  ASSERT_TRUE(s.has_value());
  const std::vector<std::pair<std::uint64_t, std::uint8_t>> secrets = {{5, 1}, {9, 0x40}, {4, 0x81}};
  using Shares = std::vector<std::pair<PartyId, std::vector<RingTuple<U64SophiePrime>>>>;
  // The lambdas capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* what;
    void (*corrupt)(RingTuple<U64SophiePrime>&);
  };
  const Case cases[] = {
      {"prime part", [](RingTuple<U64SophiePrime>& t) { t.prime_element = t.prime_element + Sophie::from_u64(1); }},
      {"binary part", [](RingTuple<U64SophiePrime>& t) { t.binary_ext_element = t.binary_ext_element + GF256(1); }},
  };
  for (const auto& c : cases) {
    for (std::size_t element = 0; element < secrets.size(); ++element) {
      // Counts abscissas from 1, hence the wrong - 1 when indexing. Two shares fix a line, so
      // moving any one of the three takes it off the line through the other two.
      for (unsigned wrong = 1; wrong <= 3; ++wrong) {
        SCOPED_TRACE(std::string(c.what) + ", element " + std::to_string(element) + ", party " + std::to_string(wrong));
        // Built afresh for each case, so that an earlier corruption does not carry over.
        Shares shares{{A, tuples_at(1, secrets)}, {B, tuples_at(2, secrets)}, {C, tuples_at(3, secrets)}};
        c.corrupt(shares[wrong - 1].second[element]);
        const auto refused = s->recover_many(shares);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), SecretSharerError::inconsistent_shares());
        EXPECT_EQ(refused.error().display(),
                  "the shares of the parties do not lie on one polynomial of the cluster's degree");
        EXPECT_EQ(refused.error().debug(), "InconsistentShares");
      }
    }
  }
  // Degree + 1 parties: any shares determine a polynomial.
  auto two = tuples_at(2, secrets);
  // The result is wrong but cannot be noticed: the prime shares 7 and 10 now give 2·7 − 10 = 4
  // instead of 5. Only success is asserted.
  two[0].prime_element = two[0].prime_element + Sophie::from_u64(1);
  EXPECT_TRUE(s->recover_many(Shares{{A, tuples_at(1, secrets)}, {B, two}}).has_value());
}

// Rows of one element each (a table of share pointers) give what the columns give, across the
// blocks the recovery works in; a share off the polynomial anywhere in the table is refused and
// nothing is handed out; a table that is not whole rows of the plan's parties is refused.
TEST(Sharer, RecoverRowsAgreesWithColumnsAndRefusesSharesOffThePolynomial) {
  using Sophie = ModularNumber<U64SophiePrime>;
  using Semi = ModularNumber<U64SemiPrime>;
  using Tuple = RingTuple<U64SophiePrime>;
  auto s = ShamirSecretSharer64::make(A, 1, {A, B, C});
  ASSERT_TRUE(s.has_value());
  std::vector<std::pair<std::uint64_t, std::uint8_t>> secrets;
  // The product wraps modulo 2^64 and the shift then brings it below 2^62, which is under p, so no
  // secret needs reducing. The count of 37 is not a multiple of 16, which leaves a partial group
  // at the end.
  for (std::uint64_t i = 0; i < 37; ++i) secrets.emplace_back(i * 0x9e3779b97f4a7c15ull >> 2, i * 29 + 1);
  const std::vector<PartyId> order = {C, A, B};
  // Columns follow the order of the plan's parties, C, A, B, hence abscissas 3, 1, 2. A column in
  // another place would be weighted for the wrong abscissa.
  const std::vector<std::vector<Tuple>> columns = {tuples_at(3, secrets), tuples_at(1, secrets), tuples_at(2, secrets)};
  const auto expect = s->recover_many(
      std::vector<std::pair<PartyId, std::vector<Tuple>>>{{C, columns[0]}, {A, columns[1]}, {B, columns[2]}});
  ASSERT_TRUE(expect.has_value());
  const auto plan = s->blinding_factor_plan(order);
  ASSERT_TRUE(plan.has_value());
  // Lays the table out row by row: cell 3i + j points at element i of column j. The pointers refer
  // into the argument, which must outlive their use.
  const auto rows_of = [&](const std::vector<std::vector<Tuple>>& cols) {
    std::vector<const Tuple*> cells;
    for (std::size_t i = 0; i < secrets.size(); ++i)
      for (std::size_t j = 0; j < cols.size(); ++j) cells.push_back(&cols[j][i]);
    return cells;
  };
  std::vector<Semi> got(secrets.size());
  // Counts the calls, since a row handed over twice would not show in the stored values.
  std::size_t handed = 0;
  const auto sink = [&](std::size_t r, const Semi& f) {
    got[r] = f;
    ++handed;
  };
  ASSERT_TRUE(s->recover_rows(*plan, rows_of(columns), sink).has_value());
  EXPECT_EQ(got, *expect);
  EXPECT_EQ(handed, secrets.size());

  for (const bool binary : {false, true}) {
    for (const std::size_t element : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{36}}) {
      for (std::size_t wrong = 0; wrong < 3; ++wrong) {
        SCOPED_TRACE(corruption_name(binary, element, wrong));
        const auto corrupted = with_corrupted(columns, binary, element, wrong, GF256(0x80), Sophie::from_u64(1));
        // Reset per case, so that a zero afterwards proves the sink was not called at all, even
        // for the good rows ahead of a bad one in row 36.
        handed = 0;
        const auto refused = s->recover_rows(*plan, rows_of(corrupted), sink);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), SecretSharerError::inconsistent_shares());
        EXPECT_EQ(handed, 0u);
      }
    }
  }
  auto cells = rows_of(columns);
  // Leaves 110 cells, which is not a multiple of three. An empty table, by contrast, is zero whole
  // rows and succeeds.
  cells.pop_back();
  EXPECT_EQ(s->recover_rows(*plan, cells, sink).error(), SecretSharerError::share_count_mismatch());
  EXPECT_TRUE(s->recover_rows(*plan, std::span<const Tuple* const>(), sink).has_value());
  // A plan that did not come from blinding_factor_plan is refused even though the table itself is
  // whole.
  EXPECT_EQ(s->recover_rows(ShamirSecretSharer64::BlindingFactorPlan{}, rows_of(columns), sink).error(),
            SecretSharerError::share_count_mismatch());
}

// Five parties of degree 2 (three base parties, two checked), in an order that is not the
// abscissas': checked and combined in one pass, the factors are the secrets' own (x0 mod p with
// the binary part's low bit mod 2), across blocks, spans of rows and the last partial one, with
// 0, 1 and p − 1.
// One share off the polynomial anywhere refuses the whole list and leaves what `out` held before.
TEST(Sharer, CheckedRecoveryOfFivePartiesGivesTheSecretsOrRefusesAndTakesBack) {
  using Sophie = ModularNumber<U64SophiePrime>;
  using Semi = ModularNumber<U64SemiPrime>;
  using Tuple = RingTuple<U64SophiePrime>;
  const std::uint64_t p = 0x7fffffffe0100001ull;
  const auto parties = numbered(5);  // abscissas 1..5 in this order
  auto s = ShamirSecretSharer64::make(parties[0], 2, parties);
  ASSERT_TRUE(s.has_value());
  // These reach both ends of the range: (0, 0) gives 0 and (p − 1, 0xff) gives 2p − 1, the largest
  // factor, because p − 1 is even and the bit asks for odd.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> secrets = {{0, 0}, {0, 1},        {1, 0},
                                                                 {1, 1}, {p - 1, 0xff}, {p - 1, 0x00}};
  // Past 1024 elements too: the rows are checked and combined 1024 at a time.
  for (std::uint64_t i = secrets.size(); i < 1024 + 37; ++i)
    secrets.emplace_back(i * 0x9e3779b97f4a7c15ull % p, i * 37 + 5);
  std::vector<Semi> expect;
  for (auto [x0, b0] : secrets) expect.push_back(Semi::from_u64((x0 & 1) == (b0 & 1) ? x0 : x0 + p));
  // x0 + a x + c x^2 and b0 + a' x + c' x^2 at abscissa k, the other coefficients from the element.
  const auto shares_at = [&](std::uint64_t k) {
    std::vector<Tuple> out;
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      const Sophie x = Sophie::from_u64(k);
      // i stays below 1,061, so p - 1 - 3 * i cannot wrap. For element 0 at k = 1 the prime share
      // is (p − 1) + 7 = 6 mod p and the binary share is 1 ^ 0xa5 = 0xa4.
      const Sophie a = Sophie::from_u64(p - 1 - 3 * i), c = Sophie::from_u64(i * i + 7);
      const GF256 gx(static_cast<std::uint8_t>(k)), ga(static_cast<std::uint8_t>(i * 11 + 1)),
          gc(static_cast<std::uint8_t>(0xa5 ^ i));
      out.push_back(
          {Sophie::from_u64(secrets[i].first) + a * x + c * x * x, GF256(secrets[i].second) + ga * gx + gc * gx * gx});
    }
    return out;
  };
  const std::vector<std::size_t> order = {4, 2, 0, 3, 1};
  std::vector<PartyId> who;
  std::vector<std::vector<Tuple>> columns;
  // Position j stands at abscissa j + 1, so the columns run 5, 3, 1, 4, 2. Ids and columns are
  // filled together to keep them matched.
  for (std::size_t j : order) {
    who.push_back(parties[j]);
    columns.push_back(shares_at(j + 1));
  }
  const auto plan = s->blinding_factor_plan(who);
  ASSERT_TRUE(plan.has_value());
  // The spans own nothing, so the columns passed in must stay alive through the recovery call.
  const auto spans = [](const std::vector<std::vector<Tuple>>& cols) {
    return std::vector<std::span<const Tuple>>(cols.begin(), cols.end());
  };
  const Semi before = Semi::from_u64(42);
  // Starts with one factor already in place, to show that results are appended and not written
  // over what is there.
  std::vector<Semi> out = {before};
  const auto whole = spans(columns);
  ASSERT_TRUE(s->recover_factors(*plan, whole, out).has_value());
  ASSERT_EQ(out.size(), 1 + secrets.size());
  EXPECT_EQ(out.front(), before);
  EXPECT_EQ(std::vector<Semi>(out.begin() + 1, out.end()), expect);

  for (const bool binary : {false, true}) {
    // The elements sit on both sides of multiples of 16 and of 1024, and 1060 is the last one.
    // With it, the first 1024 rows are good and their factors must still not remain in the output.
    for (const std::size_t element : {0, 7, 15, 16, 31, 32, 1023, 1024, 1040, 1060}) {
      // Covers the three base positions as well as the two checked ones: a bad base share shows up
      // because the checked shares no longer agree with it.
      for (std::size_t wrong = 0; wrong < order.size(); ++wrong) {
        SCOPED_TRACE(corruption_name(binary, element, wrong));
        const auto corrupted = with_corrupted(columns, binary, element, wrong, GF256(0x01), Sophie::from_u64(p - 1));
        out = {before};
        const auto bad = spans(corrupted);
        const auto refused = s->recover_factors(*plan, bad, out);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), SecretSharerError::inconsistent_shares());
        EXPECT_EQ(out, std::vector<Semi>{before});
      }
    }
  }
}

}  // namespace sharer_test
