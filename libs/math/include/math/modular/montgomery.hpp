// Constant-time limb arithmetic modulo a fixed modulus: modular addition and subtraction for any
// modulus, Montgomery multiplication, squaring and exponentiation for the odd ones.
//
// Every function runs a fixed sequence of limb operations for a given width: no branch and no
// table index depends on the operand values. (`pow_public` indexes its window table by exponent
// bits and must only be given a public exponent.) Inputs must already be below the modulus.
// The product has assembly kernels for the 128- and 256-bit safe primes on x86-64 CPUs with BMI2 and ADX,
// chosen once per process by CPU features (the only branch is on that public choice), and a
// portable kernel for everything else. One-limb products are kept in registers where they are used;
// the 64-bit safe prime's is written in x86-64 on every such CPU (plain `mul`, no extension), and
// `kernel_name` still says "portable" for it, as it names the choice made by CPU features.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "math/modular/modulos.hpp"
#include "math/modular/montgomery_x86.hpp"
#include "math/modular/uint.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace math::detail {

// The entry of `table` at `index`, read by scanning every entry under masks: the same loads and
// operations whatever the index. With SSE2 the masks are whole-register compares, two limbs at a
// time.
template <std::size_t L, std::size_t N>
constexpr Uint<L> scan_table(const std::array<Uint<L>, N>& table, std::uint64_t index) {
#if defined(__SSE2__)
  if constexpr (L % 2 == 0) {
    if (!std::is_constant_evaluated()) {
      const __m128i want = _mm_set1_epi32(static_cast<int>(index));
      __m128i chosen[L / 2];
      for (auto& c : chosen) c = _mm_setzero_si128();
      for (std::size_t k = 0; k < N; ++k) {
        const __m128i is_k = _mm_cmpeq_epi32(want, _mm_set1_epi32(static_cast<int>(k)));
        for (std::size_t i = 0; i < L / 2; ++i) {
          const __m128i entry = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[k].limbs[2 * i]));
          chosen[i] = _mm_or_si128(chosen[i], _mm_and_si128(entry, is_k));
        }
      }
      Uint<L> out;
      for (std::size_t i = 0; i < L / 2; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.limbs[2 * i]), chosen[i]);
      return out;
    }
  }
#endif
  Uint<L> chosen;
  for (std::uint64_t k = 0; k < N; ++k) {
    const std::uint64_t diff = k ^ index;
    const std::uint64_t is_k = mask_from_bit(1 ^ ((diff | (std::uint64_t{0} - diff)) >> 63));
    for (std::size_t i = 0; i < L; ++i) chosen.limbs[i] |= table[k].limbs[i] & is_k;
  }
  return chosen;
}

// (a + b) mod m for a, b < m, also when the sum overflows the width.
template <std::size_t L>
constexpr Uint<L> mod_add(const Uint<L>& a, const Uint<L>& b, const Uint<L>& m) {
  if constexpr (L == 1) {
    // On one limb the carries stay in registers (the general form goes through 128-bit sums,
    // which the compiler builds in memory).
    if (!std::is_constant_evaluated()) {
      std::uint64_t s = 0, d = 0;
      const std::uint64_t carry = __builtin_add_overflow(a.limbs[0], b.limbs[0], &s);
      const std::uint64_t borrow = __builtin_sub_overflow(s, m.limbs[0], &d);
      const std::uint64_t take = mask_from_bit(carry | (1 ^ borrow));
      Uint<L> out;
      out.limbs[0] = (d & take) | (s & ~take);
      return out;
    }
  }
  std::uint64_t carry = 0, borrow = 0;
  const Uint<L> s = add_carry(a, b, carry);
  const Uint<L> d = sub_borrow(s, m, borrow);
  return select(mask_from_bit(carry | (1 ^ borrow)), d, s);
}

// (a − b) mod m for a, b < m.
template <std::size_t L>
constexpr Uint<L> mod_sub(const Uint<L>& a, const Uint<L>& b, const Uint<L>& m) {
  if constexpr (L == 1) {
    if (!std::is_constant_evaluated()) {
      std::uint64_t d = 0;
      const std::uint64_t borrow = __builtin_sub_overflow(a.limbs[0], b.limbs[0], &d);
      Uint<L> out;
      out.limbs[0] = d + (m.limbs[0] & mask_from_bit(borrow));
      return out;
    }
  }
  std::uint64_t borrow = 0, carry = 0;
  const Uint<L> d = sub_borrow(a, b, borrow);
  const Uint<L> e = add_carry(d, m, carry);
  return select(mask_from_bit(borrow), e, d);
}

// v − m when v ≥ m, else v (one conditional subtraction).
template <std::size_t L>
constexpr Uint<L> reduce_once(const Uint<L>& v, const Uint<L>& m) {
  std::uint64_t borrow = 0;
  const Uint<L> d = sub_borrow(v, m, borrow);
  return select(mask_from_bit(borrow), v, d);
}

// v mod m for any v of the width, given m ≥ 2^(64·L) / 3 (true of all nine moduli): at most two
// subtractions are needed, and both are always performed.
template <std::size_t L>
constexpr Uint<L> reduce_full(const Uint<L>& v, const Uint<L>& m) {
  return reduce_once(reduce_once(v, m), m);
}

template <class M>
struct Montgomery {
  static constexpr std::size_t L = M::limbs;
  using U = Uint<L>;
  static constexpr U m = M::modulus;

  // −m⁻¹ mod 2^64 by Newton iteration (each step doubles the correct low bits).
  static constexpr std::uint64_t compute_n0() {
    std::uint64_t inv = 1;
    for (int i = 0; i < 7; ++i) inv *= 2 - m.limbs[0] * inv;
    return std::uint64_t{0} - inv;
  }
  // R mod m, R = 2^(64·L).
  static constexpr U compute_r1() {
    std::uint64_t borrow = 0;
    return reduce_full(sub_borrow(U{}, m, borrow), m);  // 2^(64·L) − m, reduced
  }
  // R² mod m by doubling R mod m 64·L times.
  static constexpr U compute_r2() {
    U x = compute_r1();
    for (std::size_t i = 0; i < 64 * L; ++i) x = mod_add(x, x, m);
    return x;
  }

  static constexpr std::uint64_t n0 = compute_n0();
  static constexpr U r1 = compute_r1();
  static constexpr U r2 = compute_r2();
  static_assert(m.limbs[0] * (std::uint64_t{0} - n0) == 1, "Montgomery needs an odd modulus");

  // Montgomery reduction of a 2L-limb t < m·R: t·R⁻¹ mod m.
  static constexpr U redc(std::array<std::uint64_t, 2 * L> t) {
    std::uint64_t extra = 0;
    for (std::size_t i = 0; i < L; ++i) {
      const std::uint64_t u = t[i] * n0;
      u128_t c = 0;
      for (std::size_t j = 0; j < L; ++j) {
        c += u128_t{u} * m.limbs[j] + t[i + j];
        t[i + j] = static_cast<std::uint64_t>(c);
        c >>= 64;
      }
      c += u128_t{t[i + L]} + extra;
      t[i + L] = static_cast<std::uint64_t>(c);
      extra = static_cast<std::uint64_t>(c >> 64);
    }
    U r;
    for (std::size_t i = 0; i < L; ++i) r.limbs[i] = t[L + i];
    std::uint64_t borrow = 0;
    const U d = sub_borrow(r, m, borrow);
    return select(mask_from_bit(extra | (1 ^ borrow)), d, r);
  }

  // Whether `mul` (and so `sqr`, `pow`, `invert`) runs the x86-64 `mulx`/`adcx`/`adox` kernel of
  // montgomery_x86.hpp: for the 128- and 256-bit safe primes on CPUs with BMI2 and ADX, decided
  // once per process. Elsewhere, and in constant evaluation, the portable kernel below runs.
  static bool uses_mulx_adx() noexcept {
#if CORVANE_MATH_X86_KERNELS
    if constexpr (pseudo_mersenne_256<M>() || pseudo_mersenne_128<M>()) return mulx_adx_available();
#endif
    return false;
  }
  // The kernel `mul` runs here, for benchmarks and diagnostics.
  static const char* kernel_name() noexcept { return uses_mulx_adx() ? "x86-64 mulx/adx" : "portable"; }

  static constexpr U mul(const U& a, const U& b) {
#if CORVANE_MATH_X86_KERNELS
    if constexpr (pseudo_mersenne_256<M>()) {
      if (!std::is_constant_evaluated() && mulx_adx_available()) return montgomery_mul_mulx_adx<M>(a, b, n0);
    } else if constexpr (pseudo_mersenne_128<M>()) {
      if (!std::is_constant_evaluated() && mulx_adx_available()) return montgomery_mul_mulx_adx_2<M>(a, b);
    }
#endif
    if constexpr (L == 1) {
      if (!std::is_constant_evaluated()) return mul_one_limb(a, b);
    }
    return mul_portable(a, b);
  }

  // The one-limb product and its reduction in registers, inlined where it is used: the same
  // steps as `mul_portable` (t = a·b, u = t·n0 mod 2^64, (t + u·m) / 2^64, one conditional
  // subtraction of m under a mask). lo + low(u·m) is 0 mod 2^64, so its carry is 1 exactly when
  // lo is not 0; the sum high(t) + high(u·m) + carry is below 2m < 2^65 and m is taken off it in
  // 128 bits, whose top bit then tells whether it went below zero. Every step is a plain integer
  // operation on 64-bit halves, with no 128-bit temporaries beyond the two products, which keeps
  // the whole product in registers.
  [[gnu::always_inline]] static inline U mul_one_limb(const U& a, const U& b) {
    if constexpr (pseudo_mersenne<M>()) return mul_one_limb_pseudo_mersenne(a.limbs[0], b.limbs[0]);
    const u128_t t = u128_t{a.limbs[0]} * b.limbs[0];
    const auto lo = static_cast<std::uint64_t>(t);
    const std::uint64_t u = lo * n0;
    const auto hi_um = static_cast<std::uint64_t>((u128_t{u} * m.limbs[0]) >> 64);
    const std::uint64_t carry = (lo | (std::uint64_t{0} - lo)) >> 63;
    const u128_t sum = u128_t{static_cast<std::uint64_t>(t >> 64)} + hi_um + carry;
    const u128_t d = sum - m.limbs[0];
    const std::uint64_t below = std::uint64_t{0} - static_cast<std::uint64_t>(d >> 127);  // all ones when sum < m
    U r;
    r.limbs[0] = (static_cast<std::uint64_t>(d) & ~below) | (static_cast<std::uint64_t>(sum) & below);
    return r;
  }

  // The one-limb product for m = 2^64 − c with c < 2^32 (the 64-bit safe prime). As in the x86
  // kernels, m ≡ −c modulo 2^64 makes u·m = u·2^64 − u·c, whose low half must equal the low half
  // of t = a·b, so (t + u·m) / 2^64 = high(t) + u − high(u·c): one full product, one low product
  // and one product by c instead of a second full product and the carry out of the low halves.
  // That sum r lies in [0, 2m) and needs 65 bits; v is its low 64 bits. r ≥ m exactly when
  // high(t) + u carries (then r ≥ 2^64 − high(u·c) > 2^64 − c = m, whether or not taking off
  // high(u·c) borrows) or v + c does (for r < 2^64, r ≥ m ⟺ r + c ≥ 2^64); either way
  // v + c mod 2^64 is r − m. The choice is made under a mask.
  [[gnu::always_inline]] static inline U mul_one_limb_pseudo_mersenne(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t c = std::uint64_t{0} - m.limbs[0];
#if CORVANE_MATH_X86_KERNELS
    // The same steps in x86-64 (plain `mul`, no extension needed): the carries are kept in flags
    // and the choice is two `cmov`s, where the compiler spends a register and a mask on each.
    {
      std::uint64_t rax = a, rdx = 0, v = 0, u = 0, w = 0, carried = 0;
      asm("mulq %[b]\n\t"
          "imulq %[n0], %%rax\n\t"
          "movq %%rdx, %[v]\n\t"
          "movq %%rax, %[u]\n\t"
          "mulq %[c]\n\t"  // rdx = high(u·c)
          "addq %[u], %[v]\n\t"
          "sbbq %[carried], %[carried]\n\t"
          "subq %%rdx, %[v]\n\t"
          "movq %[v], %[w]\n\t"
          "addq %[c], %[w]\n\t"
          "cmovcq %[w], %[v]\n\t"
          "testq %[carried], %[carried]\n\t"
          "cmovnzq %[w], %[v]\n\t"
          : "+a"(rax), "=&d"(rdx), [v] "=&r"(v), [u] "=&r"(u), [w] "=&r"(w), [carried] "=&r"(carried)
          : [b] "rm"(b), [n0] "rm"(n0), [c] "rm"(c)
          : "cc");
      U r;
      r.limbs[0] = v;
      return r;
    }
#endif
    const u128_t t = u128_t{a} * b;
    const auto lo = static_cast<std::uint64_t>(t);
    const auto hi = static_cast<std::uint64_t>(t >> 64);
    const std::uint64_t u = lo * n0;
    const auto h = static_cast<std::uint64_t>((u128_t{u} * c) >> 64);
    std::uint64_t s = 0, w = 0;
    const bool carried = __builtin_add_overflow(hi, u, &s);
    const std::uint64_t v = s - h;
    const bool wraps = __builtin_add_overflow(v, c, &w);
    const std::uint64_t at_least_m = std::uint64_t{0} - static_cast<std::uint64_t>(carried | wraps);
    U r;
    r.limbs[0] = v ^ ((v ^ w) & at_least_m);
    return r;
  }

  // Whether `reduce_products` serves this modulus: one limb below 2^63, so that three plain
  // products of numbers below m (each below m² < 2^126) add up without overflowing 128 bits.
  static constexpr bool reduces_three_products = L == 1 && (m.limbs[0] >> 63) == 0;

  // t·R⁻¹ mod m for a sum t < 3m² of up to three plain products of Montgomery forms, that is the
  // Montgomery form of the sum of their values' products: one reduction for the three. The reduced
  // value is below 2.5m (t / R < 1.5m, plus below m), brought below m by two subtractions under
  // masks.
  [[gnu::always_inline]] static inline U reduce_products(u128_t t) requires(reduces_three_products) {
    const auto lo = static_cast<std::uint64_t>(t);
    const std::uint64_t u = lo * n0;
    const u128_t um = u128_t{u} * m.limbs[0];
    const u128_t carry = (u128_t{lo} + static_cast<std::uint64_t>(um)) >> 64;
    u128_t r = (t >> 64) + (um >> 64) + carry;
    for (int i = 0; i < 2; ++i) {
      const u128_t d = r - m.limbs[0];
      const u128_t keep = u128_t{0} - (d >> 127);  // all ones when r < m
      r = (d & ~keep) | (r & keep);
    }
    U out;
    out.limbs[0] = static_cast<std::uint64_t>(r);
    return out;
  }

  // The product in portable C++ (any odd modulus, any CPU): schoolbook product, then `redc`.
  static constexpr U mul_portable(const U& a, const U& b) {
    std::array<std::uint64_t, 2 * L> t{};
    for (std::size_t i = 0; i < L; ++i) {
      u128_t c = 0;
      for (std::size_t j = 0; j < L; ++j) {
        c += u128_t{a.limbs[i]} * b.limbs[j] + t[i + j];
        t[i + j] = static_cast<std::uint64_t>(c);
        c >>= 64;
      }
      t[i + L] = static_cast<std::uint64_t>(c);
    }
    return redc(t);
  }

  // A dedicated squaring measured no faster than the product here, so squaring is the product.
  static constexpr U sqr(const U& a) { return mul(a, a); }

  static constexpr U to_montgomery(const U& v) { return mul(v, r2); }
  static constexpr U from_montgomery(const U& x) {
    // x·1·R⁻¹: the one-limb product, kept in registers, is the reduction.
    if constexpr (L == 1) {
      if (!std::is_constant_evaluated()) return mul_one_limb(x, U(1));
    }
    std::array<std::uint64_t, 2 * L> t{};
    for (std::size_t i = 0; i < L; ++i) t[i] = x.limbs[i];
    return redc(t);
  }

  // base^0, ..., base^15 (base in Montgomery form): the window table of both powers below.
  static constexpr std::array<U, 16> window_table(const U& base) {
    std::array<U, 16> table;
    table[0] = r1;
    table[1] = base;
    for (std::size_t k = 2; k < 16; ++k) table[k] = (k % 2 == 0) ? sqr(table[k / 2]) : mul(table[k - 1], base);
    return table;
  }

  // Window w of e: bits 4w to 4w + 3.
  static constexpr std::uint64_t nibble(const U& e, std::size_t w) { return (e.limbs[w / 16] >> (4 * (w % 16))) & 0xf; }

  // base^e with base in Montgomery form and a secret exponent of the full width: a fixed 4-bit
  // window whose table entry is chosen by scanning the whole table under masks.
  static constexpr U pow(const U& base, const U& e) {
    const std::array<U, 16> table = window_table(base);
    U acc = scan_table(table, nibble(e, 16 * L - 1));
    for (std::size_t w = 16 * L - 1; w-- > 0;) acc = mul(sqr(sqr(sqr(sqr(acc)))), scan_table(table, nibble(e, w)));
    return acc;
  }

  // base^e for a public exponent (the table is indexed by exponent bits).
  static constexpr U pow_public(const U& base, const U& e) {
    const std::array<U, 16> table = window_table(base);
    U acc = r1;
    for (std::size_t w = 16 * L; w-- > 0;) {
      if (w != 16 * L - 1) acc = sqr(sqr(sqr(sqr(acc))));
      if (const std::uint64_t n = nibble(e, w); n != 0) acc = mul(acc, table[n]);
    }
    return acc;
  }

  // a⁻¹ by Fermat's little theorem, a^(m−2); zero gives zero. Constant time in a.
  static constexpr U invert(const U& a) {
    std::uint64_t borrow = 0;
    return pow_public(a, sub_borrow(m, U{2}, borrow));
  }
};

}  // namespace math::detail
