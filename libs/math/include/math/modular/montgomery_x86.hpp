// The 4-limb and 2-limb Montgomery products in x86-64 assembly (BMI2 `mulx`, ADX `adcx`/`adox`) for
// the moduli m = 2^256 − c and m = 2^128 − c with c < 2^32 (the 256- and 128-bit safe primes).
//
// The product a·b is formed row by row with two independent carry chains (`adcx` for the high
// halves, `adox` for the low halves). The reduction uses the modulus' form: since m ≡ −c modulo
// 2^64, each step needs u = t_i·(−m⁻¹) and the high word of u·c, one multiplication each, instead
// of a row of four. The result is (t + U·m)/2^256 = t_high + U − k, less m when it is not below m;
// the last step is a subtraction kept or dropped with `cmov`. No branch, no memory access depends
// on the operands: the kernel runs the same instructions for every input.
//
// `mulx_adx_available()` asks the CPU once (thread-safe); callers use the kernel only when it says
// yes and keep the portable kernel otherwise. Inputs must be below m (as everywhere in Montgomery<M>).
#pragma once

#include <array>
#include <cstdint>

#include "math/modular/uint.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_MATH_X86_KERNELS 1
#else
#define CORVANE_MATH_X86_KERNELS 0
#endif

namespace math::detail {

// True when the modulus is odd and has the form 2^(64·L) − c with c < 2^32.
template <class M>
constexpr bool pseudo_mersenne() {
  for (std::size_t i = 1; i < M::limbs; ++i)
    if (M::modulus.limbs[i] != ~std::uint64_t{0}) return false;
  return M::modulus.limbs[0] >= (~std::uint64_t{0} << 32) && (M::modulus.limbs[0] & 1) == 1;
}
template <class M>
constexpr bool pseudo_mersenne_256() {
  return M::limbs == 4 && pseudo_mersenne<M>();
}
template <class M>
constexpr bool pseudo_mersenne_128() {
  return M::limbs == 2 && pseudo_mersenne<M>();
}

#if CORVANE_MATH_X86_KERNELS

inline bool mulx_adx_available() noexcept {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("adx");
  }();
  return available;
}

// One row of the product: t[i..i+4] += a · b_i.
#define CORVANE_MONT_ROW(bi, T0, T1, T2, T3, T4)                                                                       \
  "movq " bi                                                                                                           \
  ", %%rdx\n\t"                                                                                                        \
  "xorl %k[l], %k[l]\n\t"                                                                                              \
  "mulxq 0(%[ap]), %[l], %[h]\n\t adoxq %[l], " T0 "\n\t adcxq %[h], " T1                                              \
  "\n\t"                                                                                                               \
  "mulxq 8(%[ap]), %[l], %[h]\n\t adoxq %[l], " T1 "\n\t adcxq %[h], " T2                                              \
  "\n\t"                                                                                                               \
  "mulxq 16(%[ap]), %[l], %[h]\n\t adoxq %[l], " T2 "\n\t adcxq %[h], " T3                                             \
  "\n\t"                                                                                                               \
  "mulxq 24(%[ap]), %[l], " T4 "\n\t adoxq %[l], " T3 "\n\t movl $0, %k[l]\n\t adcxq %[l], " T4 "\n\t adoxq %[l], " T4 \
  "\n\t"
// One reduction step: u = (t_i − k)·n0 replaces t_i, k = high word of u·c plus the borrow.
#define CORVANE_MONT_RED(T)                                                      \
  "subq %[k], " T "\n\t movl $0, %k[l]\n\t adcq $0, %[l]\n\t imulq 0(%[cs]), " T \
  "\n\t"                                                                         \
  "movq " T ", %%rdx\n\t mulxq 8(%[cs]), %[h], %[h]\n\t leaq (%[h],%[l]), %[k]\n\t"

// a·b·2^−256 mod m for a, b < m; n0 = −m⁻¹ mod 2^64. Needs `mulx_adx_available()`.
template <class M>
inline Uint<4> montgomery_mul_mulx_adx(const Uint<4>& a, const Uint<4>& b, std::uint64_t n0) noexcept {
  static_assert(pseudo_mersenne_256<M>());
  const std::uint64_t consts[3] = {n0, std::uint64_t{0} - M::modulus.limbs[0], M::modulus.limbs[0]};
  std::uint64_t t0, t1, t2, t3, t4, t5, t6, t7, l, h, k;
  asm("movq 0(%[bp]), %%rdx\n\t"
      "mulxq 0(%[ap]), %[t0], %[t1]\n\t"
      "mulxq 8(%[ap]), %[l], %[t2]\n\t addq %[l], %[t1]\n\t"
      "mulxq 16(%[ap]), %[l], %[t3]\n\t adcq %[l], %[t2]\n\t"
      "mulxq 24(%[ap]), %[l], %[t4]\n\t adcq %[l], %[t3]\n\t adcq $0, %[t4]\n\t"  //
      CORVANE_MONT_ROW("8(%[bp])", "%[t1]", "%[t2]", "%[t3]", "%[t4]", "%[t5]")   //
      CORVANE_MONT_ROW("16(%[bp])", "%[t2]", "%[t3]", "%[t4]", "%[t5]", "%[t6]")  //
      CORVANE_MONT_ROW("24(%[bp])", "%[t3]", "%[t4]", "%[t5]", "%[t6]", "%[t7]")
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6),
        [t7] "=&r"(t7), [l] "=&r"(l), [h] "=&r"(h)
      : [ap] "r"(a.limbs.data()), [bp] "r"(b.limbs.data())
      : "rdx", "cc", "memory");
  asm("xorl %k[k], %k[k]\n\t"  //
      CORVANE_MONT_RED("%[t0]") CORVANE_MONT_RED("%[t1]") CORVANE_MONT_RED("%[t2]") CORVANE_MONT_RED("%[t3]")
      // r = t_high + U − k, with the carry in l
      "addq %[t0], %[t4]\n\t adcq %[t1], %[t5]\n\t adcq %[t2], %[t6]\n\t adcq %[t3], %[t7]\n\t"
      "movl $0, %k[l]\n\t adcq $0, %[l]\n\t"
      "subq %[k], %[t4]\n\t sbbq $0, %[t5]\n\t sbbq $0, %[t6]\n\t sbbq $0, %[t7]\n\t sbbq $0, %[l]\n\t"
      // r − m, kept unless (l:r) < m
      "movq %[t4], %[t0]\n\t movq %[t5], %[t1]\n\t movq %[t6], %[t2]\n\t movq %[t7], %[t3]\n\t"
      "subq 16(%[cs]), %[t0]\n\t sbbq $-1, %[t1]\n\t sbbq $-1, %[t2]\n\t sbbq $-1, %[t3]\n\t sbbq $0, %[l]\n\t"
      "cmovncq %[t0], %[t4]\n\t cmovncq %[t1], %[t5]\n\t cmovncq %[t2], %[t6]\n\t cmovncq %[t3], %[t7]\n\t"
      : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5), [t6] "+&r"(t6),
        [t7] "+&r"(t7), [l] "=&r"(l), [h] "=&r"(h), [k] "=&r"(k)
      : [cs] "r"(consts)
      : "rdx", "cc", "memory");
  Uint<4> r;
  r.limbs = {t4, t5, t6, t7};
  return r;
}

// −m⁻¹ mod 2^128 by Newton iteration, as two limbs.
template <class M>
constexpr std::array<std::uint64_t, 2> montgomery_n0_128() {
  const u128_t m = (u128_t{M::modulus.limbs[1]} << 64) | M::modulus.limbs[0];
  u128_t inv = 1;
  for (int i = 0; i < 8; ++i) inv *= 2 - m * inv;
  const u128_t n = u128_t{0} - inv;
  return {static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64)};
}

// a·b·2^−128 mod m for a, b < m, m = 2^128 − c. Needs `mulx_adx_available()`.
// With two limbs the reduction is done in one step instead of two: U = t_low·(−m⁻¹) mod 2^128 (one
// `mulx` and two `imul`, independent of each other), then (t + U·m)/2^128 = t_high + U − ⌊U·c/2^128⌋,
// because U·m = U·2^128 − U·c and the low half of U·c equals t_low. That shortens the dependency
// chain, which is what a squaring chain waits on. The result is below 2m; the final subtraction is
// kept or dropped with `cmov`.
template <class M>
struct MontgomeryConstants128 {
  static constexpr std::array<std::uint64_t, 2> n = montgomery_n0_128<M>();
  static constexpr std::uint64_t n0 = n[0], n1 = n[1];
  static constexpr std::uint64_t c = std::uint64_t{0} - M::modulus.limbs[0], m0 = M::modulus.limbs[0];
};

template <class M>
inline Uint<2> montgomery_mul_mulx_adx_2(const Uint<2>& a, const Uint<2>& b) noexcept {
  static_assert(pseudo_mersenne_128<M>());
  using C = MontgomeryConstants128<M>;
  // The operands stay in registers (no store and reload between chained products). They are
  // read-write operands so that no two of them share a register (for a square, a and b are equal and
  // the compiler could otherwise put a0 into rdx, which the second row overwrites).
  std::uint64_t d = b.limbs[0], a0 = a.limbs[0], a1 = a.limbs[1], b1 = b.limbs[1], t0, t1, t2, t3, l, h;
  asm("mulxq %[a0], %[t0], %[t1]\n\t"
      "mulxq %[a1], %[l], %[t2]\n\t addq %[l], %[t1]\n\t adcq $0, %[t2]\n\t"
      // second row: t[1..3] += a · b_1
      "movq %[b1], %%rdx\n\t xorl %k[l], %k[l]\n\t"
      "mulxq %[a0], %[l], %[h]\n\t adoxq %[l], %[t1]\n\t adcxq %[h], %[t2]\n\t"
      "mulxq %[a1], %[l], %[t3]\n\t adoxq %[l], %[t2]\n\t movl $0, %k[l]\n\t adcxq %[l], %[t3]\n\t"
      "adoxq %[l], %[t3]\n\t"
      // U = (t0, t1)·(n0, n1) mod 2^128 into (t0, t1)
      "movq %[t0], %%rdx\n\t mulxq %[n0], %[t0], %[h]\n\t imulq %[n1], %%rdx\n\t"
      "imulq %[n0], %[t1]\n\t addq %%rdx, %[t1]\n\t addq %[h], %[t1]\n\t"
      // rdx = ⌊U·c/2^128⌋
      "movq %[c], %%rdx\n\t mulxq %[t0], %[h], %[h]\n\t mulxq %[t1], %[l], %%rdx\n\t"
      "addq %[h], %[l]\n\t adcq $0, %%rdx\n\t"
      // r = t_high + U − rdx, with the carry in l
      "addq %[t0], %[t2]\n\t adcq %[t1], %[t3]\n\t movl $0, %k[l]\n\t adcq $0, %[l]\n\t"
      "subq %%rdx, %[t2]\n\t sbbq $0, %[t3]\n\t sbbq $0, %[l]\n\t"
      // r − m, kept unless (l:r) < m
      "movq %[t2], %[t0]\n\t movq %[t3], %[t1]\n\t"
      "subq %[m0], %[t0]\n\t sbbq $-1, %[t1]\n\t sbbq $0, %[l]\n\t"
      "cmovncq %[t0], %[t2]\n\t cmovncq %[t1], %[t3]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [l] "=&r"(l), [h] "=&r"(h),
        "+d"(d), [a0] "+r"(a0), [a1] "+r"(a1), [b1] "+r"(b1)
      : [n0] "m"(C::n0), [n1] "m"(C::n1), [c] "m"(C::c), [m0] "m"(C::m0)
      : "cc");
  Uint<2> r;
  r.limbs = {t2, t3};
  return r;
}

#undef CORVANE_MONT_ROW
#undef CORVANE_MONT_RED

#endif  // CORVANE_MATH_X86_KERNELS

}  // namespace math::detail
