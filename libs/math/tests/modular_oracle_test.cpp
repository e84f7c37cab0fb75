// Every operation of every modulus type against Python's integers, on the boundaries (0, 1, ⌊m/2⌋,
// m − 1, m, 2^64, the top of the width, ...) and on random values.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "math/modular/decoding.hpp"
#include "math/modular/modular.hpp"
#include "math/ring/ring_tuple.hpp"
#include "testkit/oracle.hpp"

namespace {

using namespace math;

// An empty byte string is sent as "-", since a request is a line of fields separated by spaces and
// an empty field would vanish.
std::string hex(std::span<const std::uint8_t> b) { return b.empty() ? "-" : core::to_hex(b); }
template <std::size_t L>
std::string hex(const Uint<L>& v) {
  // Drops the leading 0x, so that numbers and byte strings both travel as bare hex digits.
  return to_hex_string(v).substr(2);
}

// Fills whole limbs, so the result can be at or above the modulus. Callers that need a canonical
// value reduce it themselves.
template <std::size_t L>
Uint<L> random_uint(std::mt19937_64& rng) {
  Uint<L> v;
  for (auto& l : v.limbs) l = rng();
  return v;
}
template <std::size_t L>
Uint<L> add_small(const Uint<L>& v, std::int64_t d) {
  std::uint64_t c = 0;
  if (d >= 0) return add_carry(v, Uint<L>(static_cast<std::uint64_t>(d)), c);
  return sub_borrow(v, Uint<L>(static_cast<std::uint64_t>(-d)), c);
}

// Requests for Python and our own answers, in the same order.
struct Batch {
  std::ostringstream requests;
  std::vector<std::string> ours;
  std::vector<std::string> labels;
  // The three containers grow together, and answer i is later compared with line i of the
  // reference. A request must therefore stay on one line and get exactly one reply.
  void add(int tag, const std::string& request, std::string answer) {
    requests << tag << ' ' << request << '\n';
    labels.push_back(std::to_string(tag) + " " + request);
    ours.push_back(std::move(answer));
  }
};

// Queues the requests for one modulus type along with the library's own answers; the comparison
// comes later, in the test. Properties that need no reference, such as a · a⁻¹ = 1, are asserted
// here directly.
template <class M>
void emit(Batch& b, std::mt19937_64& rng) {
  using N = ModularNumber<M>;
  using U = Uint<M::limbs>;
  constexpr int tag = static_cast<int>(M::tag);
  const U m = M::modulus;
  const U h = half_modulus<M>;
  auto hexn = [](const N& n) { return hex(n.into_value()); };
  // A failed result becomes the word err, so refusals are compared with the reference just like
  // numbers.
  auto err_or = [&](const auto& r) { return r ? hexn(*r) : std::string("err"); };

  // Canonical values: boundaries and random.
  std::vector<U> values = {U(0), U(1), U(2), add_small(h, -1), h, add_small(h, 1), add_small(m, -2), add_small(m, -1)};
  // One limb cannot hold 2^64, and limbs[1] does not exist there, so these values are added for
  // the wider types alone.
  if constexpr (M::limbs > 1) {
    U two64;
    two64.limbs[1] = 1;
    values.insert(values.end(), {add_small(two64, -1), two64, add_small(two64, 1)});
  }
  for (int i = 0; i < 24; ++i) values.push_back(detail::reduce_full(random_uint<M::limbs>(rng), m));

  // new: any value of the width, including m, m + 5, 2m − 1, and the width's top.
  std::vector<U> raw = values;
  // Takes the carry of m + m, which is ignored. When 2m exceeds the width, the sum wraps, and the
  // request is built from the wrapped value, so both sides still work on the same number.
  std::uint64_t c = 0;
  raw.insert(raw.end(), {m, add_small(m, 1), add_small(m, 5), add_small(add_carry(m, m, c), -1), add_small(U(), -1),
                         add_small(U(), -2)});
  for (int i = 0; i < 16; ++i) raw.push_back(random_uint<M::limbs>(rng));
  for (const U& v : raw) b.add(tag, "new " + hex(v), hexn(N(v)));

  for (const U& x : values) {
    const N a(x);
    b.add(tag, "neg " + hex(x), hexn(a.neg()));
    b.add(tag, "to_bigint " + hex(x), a.to_bigint().str());
    b.add(tag, "is_non_negative " + hex(x), a.is_non_negative() ? "1" : "0");
    b.add(tag, "encode " + hex(x), hex(a.encode().value));
    b.add(tag, "debug " + hex(x), a.debug());
    b.add(tag, "try_from_biguint " + a.to_biguint().str(), err_or(N::try_from_biguint(a.to_biguint())));
    b.add(tag, "try_from_bigint " + a.to_bigint().str(), err_or(N::try_from_bigint(a.to_bigint())));
    // Negating the unsigned value goes beyond what to_bigint() returns. For x = m − 1 this asks
    // about −(m − 1), whereas its signed view is just −1.
    b.add(tag, "try_from_bigint -" + a.to_biguint().str(), err_or(N::try_from_bigint(-a.to_biguint())));
    // The condition has to be evaluated at compile time so that this branch is not instantiated
    // for the 2p moduli.
    if constexpr (N::is_prime) {
      b.add(tag, "inverse " + hex(x), err_or(a.inverse()));
      // Zero has no inverse, so invert() is left out for it. The request above still covers
      // inverse() of zero, through its optional-like result.
      if (!a.is_zero()) {
        EXPECT_EQ(a.mul(a.invert()), N::one()) << a.debug();
      }
    }
    // Every ordered pair is tried, x with itself included. One limb gives 32 values and 1024
    // pairs; wider types have 35 values and 1225 pairs.
    for (const U& y : values) {
      const N bb(y);
      const std::string args = hex(x) + " " + hex(y);
      b.add(tag, "add " + args, hexn(a + bb));
      b.add(tag, "sub " + args, hexn(a - bb));
      b.add(tag, "gt " + args, a.gt(bb) ? "1" : "0");
      if constexpr (N::is_prime) {
        b.add(tag, "mul " + args, hexn(a * bb));
        b.add(tag, "div " + args, err_or(a.div(bb)));
        // The exponent is passed as the plain integer y and not as a residue, because exponents do
        // not reduce modulo m.
        b.add(tag, "pow " + args, hexn(a.pow(y)));
      }
    }
    if constexpr (N::is_prime) {
      // Exponents of the full width, beyond m as well.
      for (int i = 0; i < 3; ++i) {
        const U e = random_uint<M::limbs>(rng);
        b.add(tag, "pow " + hex(x) + " " + hex(e), hexn(a.pow(e)));
      }
      b.add(tag, "pow " + hex(x) + " 0", hexn(a.pow(U(0))));
    }
  }

  // Big integers around the accepted ranges: m − 1, m, 2^(64L), ±h, ±(h + 1), and much larger.
  const BigUint mb = N::modulus_biguint();
  const BigUint hb = biguint_from_le_bytes(h.to_le_bytes());
  // The first integer that no longer fits the limbs: 2^64 for one limb, 2^256 for four.
  const BigUint width_top = BigUint(1) << (64 * M::limbs);
  for (const BigInt& v : {BigInt(mb - 1), BigInt(mb), BigInt(mb + 1), BigInt(width_top), BigInt(width_top - 1),
                          BigInt(width_top * 7 + 3), BigInt(-1)}) {
    b.add(tag, "try_from_biguint " + v.str(), err_or(N::try_from_biguint(v)));
  }
  // h and −h, with a step beyond each, probe both edges of the signed range.
  for (const BigInt& v : {BigInt(hb), BigInt(-hb), BigInt(hb + 1), BigInt(-(hb + 1)), BigInt(0), BigInt(-1),
                          BigInt(width_top), BigInt(-width_top)}) {
    b.add(tag, "try_from_bigint " + v.str(), err_or(N::try_from_bigint(v)));
  }

  // Byte strings of every length up to one past the width, with high bytes 0xff and 0x00.
  for (std::size_t len = 0; len <= 8 * M::limbs + 1; ++len) {
    for (std::uint8_t fill : {std::uint8_t{0xff}, std::uint8_t{0x00}, std::uint8_t{0x5a}}) {
      std::vector<std::uint8_t> bytes(len, fill);
      // Randomises the lowest byte, as the strings are little-endian. The fill stays in the high
      // bytes, where it decides whether the value exceeds the modulus.
      if (len > 0) bytes[0] = static_cast<std::uint8_t>(rng());
      b.add(tag, "from_le_bytes " + hex(bytes), err_or(N::from_le_bytes(bytes)));
      // A record holds at most max_value_width bytes: longer values are refused when read.
      if (len > max_value_width) continue;
      // decode under our own tag and under the tag of every other modulus type.
      for (int t = 0; t < 9; ++t) {
        // The same bytes are tried under all nine tags, so a wrong tag also meets wrong lengths.
        // Which of the two errors is reported then shows the order of the checks.
        const EncodedModularNumber e{bytes, static_cast<EncodedModulo>(t)};
        const auto d = e.decode<M>();
        const std::string ans =
            d ? hexn(*d)
              : (d.error().kind() == ModularDecodingError::Kind::ModuloMismatch ? "err modulo" : "err length");
        b.add(tag, "decode " + std::to_string(t) + " " + hex(bytes), ans);
      }
      // With the type's own tag a mismatch cannot occur, so the one error text needed below is the
      // one for length.
      const EncodedModularNumber own{bytes, M::tag};
      const auto s = dispatch(own);
      b.add(tag, "dispatch " + hex(bytes), s ? s->str() : std::string("err length"));
    }
  }
  // m itself decodes to zero; encode → decode returns the number.
  for (const U& x : values) {
    const N a(x);
    // The word template is needed because the type of a depends on M; without it, the < after
    // decode would be parsed as a comparison.
    EXPECT_EQ(a.encode().template decode<M>(), a);
  }

  // M::SemiPrime is named inside this branch alone, so the other kinds of modulus need not define
  // it.
  if constexpr (M::kind == ModulusKind::SophiePrime) {
    using Semi = typename M::SemiPrime;
    for (const U& x : values)
      for (unsigned byte : {0u, 1u, 2u, 3u, 254u, 255u}) {
        const RingTuple<M> t{N(x), GF256(static_cast<std::uint8_t>(byte))};
        b.add(tag, "ring " + hex(x) + " " + std::to_string(byte),
              hex(ModularNumber<Semi>::from_ring_tuple(t).into_value()));
      }
  }
}

TEST(ModularOracle, EveryOperationOfEveryModulusAgreesWithPythonIntegers) {
  // One generator runs through all nine calls. Reordering them, or drawing one more number in
  // emit, changes the random values of everything after it.
  std::mt19937_64 rng(20240611);
  Batch b;
  emit<U64SafePrime>(b, rng);
  emit<U64SophiePrime>(b, rng);
  emit<U64SemiPrime>(b, rng);
  emit<U128SafePrime>(b, rng);
  emit<U128SophiePrime>(b, rng);
  emit<U128SemiPrime>(b, rng);
  emit<U256SafePrime>(b, rng);
  emit<U256SophiePrime>(b, rng);
  emit<U256SemiPrime>(b, rng);

  // All requests go to the reference in a single run, and its whole output is collected before any
  // comparison.
  const auto out = testkit::run("/usr/bin/python3 tests/oracles/math_modular.py", b.requests.str());
  ASSERT_TRUE(out.has_value()) << "the Python oracle did not run";
  std::istringstream lines(*out);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  while (std::getline(lines, line)) {
    // Stops if the reference prints more lines than there are answers, before ours[i] would be
    // read past its end.
    ASSERT_LT(i, b.ours.size());
    // The counter rises on a differing line alone, as && skips the increment otherwise. Every
    // mismatch is counted, but just the first 20 are printed.
    if (line != b.ours[i] && ++mismatches <= 20)
      ADD_FAILURE() << b.labels[i] << ": python " << line << ", ours " << b.ours[i];
    ++i;
  }
  // Catches the opposite case, where the reference ended early and some answers were never
  // compared.
  EXPECT_EQ(i, b.ours.size());
  EXPECT_EQ(mismatches, 0u);
  std::printf("compared %zu answers with the oracle\n", i);
}

}  // namespace
