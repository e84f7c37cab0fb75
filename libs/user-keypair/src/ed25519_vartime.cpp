#include "ed25519_vartime.hpp"

#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace user_keypair::ed25519ph::detail {

namespace {

// Field elements modulo p = 2^255 - 19: five limbs of 51 bits. Every operation leaves its limbs
// below 2^52, which keeps the products of `mul` within 128 bits.
using u128 = unsigned __int128;
constexpr std::uint64_t kMask = (std::uint64_t{1} << 51) - 1;

struct Fe {
  std::uint64_t v[5];
};

std::uint64_t load64(const std::uint8_t* s) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | s[i];
  return x;
}

void store64(std::uint8_t* s, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// The low 255 bits of `s`.
Fe fe_from_bytes(const std::uint8_t s[32]) {
  return Fe{{load64(s) & kMask, (load64(s + 6) >> 3) & kMask, (load64(s + 12) >> 6) & kMask,
             (load64(s + 19) >> 1) & kMask, (load64(s + 24) >> 12) & kMask}};
}

void carry(Fe& h) {
  std::uint64_t c;
  c = h.v[0] >> 51, h.v[0] &= kMask, h.v[1] += c;
  c = h.v[1] >> 51, h.v[1] &= kMask, h.v[2] += c;
  c = h.v[2] >> 51, h.v[2] &= kMask, h.v[3] += c;
  c = h.v[3] >> 51, h.v[3] &= kMask, h.v[4] += c;
  c = h.v[4] >> 51, h.v[4] &= kMask, h.v[0] += 19 * c;
}

Fe add(const Fe& f, const Fe& g) {
  Fe h{{f.v[0] + g.v[0], f.v[1] + g.v[1], f.v[2] + g.v[2], f.v[3] + g.v[3], f.v[4] + g.v[4]}};
  carry(h);
  return h;
}

// f - g + 8p: no limb goes below zero for limbs below 2^52.
Fe sub(const Fe& f, const Fe& g) {
  constexpr std::uint64_t k0 = 8 * ((std::uint64_t{1} << 51) - 19), k = 8 * kMask;
  Fe h{{f.v[0] + k0 - g.v[0], f.v[1] + k - g.v[1], f.v[2] + k - g.v[2], f.v[3] + k - g.v[3], f.v[4] + k - g.v[4]}};
  carry(h);
  return h;
}

Fe neg(const Fe& f) { return sub(Fe{{0, 0, 0, 0, 0}}, f); }

// The five 128-bit column sums of a product, carried into limbs below 2^52.
[[gnu::always_inline]] inline Fe reduce(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += static_cast<std::uint64_t>(r0 >> 51);
  r2 += static_cast<std::uint64_t>(r1 >> 51);
  r3 += static_cast<std::uint64_t>(r2 >> 51);
  r4 += static_cast<std::uint64_t>(r3 >> 51);
  Fe h{{static_cast<std::uint64_t>(r0) & kMask, static_cast<std::uint64_t>(r1) & kMask,
        static_cast<std::uint64_t>(r2) & kMask, static_cast<std::uint64_t>(r3) & kMask,
        static_cast<std::uint64_t>(r4) & kMask}};
  h.v[0] += 19 * static_cast<std::uint64_t>(r4 >> 51);
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask;
  return h;
}

Fe mul(const Fe& f, const Fe& g) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  return reduce(r0, r1, r2, r3, r4);
}

Fe sq(const Fe& f) {
  const std::uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3, f3_19 = 19 * f3,
                      f4_19 = 19 * f4;
  const u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
  const u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
  const u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
  const u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
  const u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
  return reduce(r0, r1, r2, r3, r4);
}

Fe sq_times(Fe f, int n) {
  while (n-- > 0) f = sq(f);
  return f;
}

// z^(2^250 - 1) and z^11, the common start of inversion and square root.
void pow_2_250_1(const Fe& z, Fe& z_250_0, Fe& z11) {
  const Fe z2 = sq(z);
  const Fe z9 = mul(sq_times(z2, 2), z);
  z11 = mul(z9, z2);
  const Fe z_5_0 = mul(sq(z11), z9);
  const Fe z_10_0 = mul(sq_times(z_5_0, 5), z_5_0);
  const Fe z_20_0 = mul(sq_times(z_10_0, 10), z_10_0);
  const Fe z_40_0 = mul(sq_times(z_20_0, 20), z_20_0);
  const Fe z_50_0 = mul(sq_times(z_40_0, 10), z_10_0);
  const Fe z_100_0 = mul(sq_times(z_50_0, 50), z_50_0);
  const Fe z_200_0 = mul(sq_times(z_100_0, 100), z_100_0);
  z_250_0 = mul(sq_times(z_200_0, 50), z_50_0);
}

// z^(p - 2).
Fe invert(const Fe& z) {
  Fe z_250_0, z11;
  pow_2_250_1(z, z_250_0, z11);
  return mul(sq_times(z_250_0, 5), z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3).
Fe pow_p58(const Fe& z) {
  Fe z_250_0, z11;
  pow_2_250_1(z, z_250_0, z11);
  return mul(sq_times(z_250_0, 2), z);
}

// The canonical 32 bytes of h (below p).
std::array<std::uint8_t, 32> fe_to_bytes(Fe h) {
  // Two passes leave every limb below 2^51, so h < 2^255 < 2p.
  carry(h);
  carry(h);
  std::uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;  // 1 exactly when h >= p
  h.v[0] += 19 * q;
  h.v[1] += h.v[0] >> 51, h.v[0] &= kMask;
  h.v[2] += h.v[1] >> 51, h.v[1] &= kMask;
  h.v[3] += h.v[2] >> 51, h.v[2] &= kMask;
  h.v[4] += h.v[3] >> 51, h.v[3] &= kMask;
  h.v[4] &= kMask;
  std::array<std::uint8_t, 32> s{};
  store64(s.data(), h.v[0] | (h.v[1] << 51));
  store64(s.data() + 8, (h.v[1] >> 13) | (h.v[2] << 38));
  store64(s.data() + 16, (h.v[2] >> 26) | (h.v[3] << 25));
  store64(s.data() + 24, (h.v[3] >> 39) | (h.v[4] << 12));
  return s;
}

bool is_zero(const Fe& f) {
  const auto s = fe_to_bytes(f);
  std::uint8_t any = 0;
  for (auto b : s) any |= b;
  return any == 0;
}

bool is_negative(const Fe& f) { return (fe_to_bytes(f)[0] & 1) != 0; }

bool equal(const Fe& f, const Fe& g) { return fe_to_bytes(f) == fe_to_bytes(g); }

constexpr std::uint8_t kD[32] = {0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41,
                                 0x41, 0x4d, 0x0a, 0x70, 0x00, 0x98, 0xe8, 0x79, 0x77, 0x79, 0x40,
                                 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};
constexpr std::uint8_t kD2[32] = {0x59, 0xf1, 0xb2, 0x26, 0x94, 0x9b, 0xd6, 0xeb, 0x56, 0xb1, 0x83,
                                  0x82, 0x9a, 0x14, 0xe0, 0x00, 0x30, 0xd1, 0xf3, 0xee, 0xf2, 0x80,
                                  0x8e, 0x19, 0xe7, 0xfc, 0xdf, 0x56, 0xdc, 0xd9, 0x06, 0x24};
constexpr std::uint8_t kSqrtM1[32] = {0xb0, 0xa0, 0x0e, 0x4a, 0x27, 0x1b, 0xee, 0xc4, 0x78, 0xe4, 0x2f,
                                      0xad, 0x06, 0x18, 0x43, 0x2f, 0xa7, 0xd7, 0xfb, 0x3d, 0x99, 0x00,
                                      0x4d, 0x2b, 0x0b, 0xdf, 0xc1, 0x4f, 0x80, 0x24, 0x83, 0x2b};
// The base point B: y = 4/5, x even.
constexpr std::uint8_t kBase[32] = {0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                                    0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
// The group order L.
constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Points in extended coordinates (x = X/Z, y = Y/Z, xy = T/Z) of -x^2 + y^2 = 1 + d x^2 y^2.
struct Point {
  Fe X, Y, Z, T;
};
// A point as an addend: (Y + X, Y - X, 2Z, 2dT).
struct Cached {
  Fe ypx, ymx, z2, t2d;
};
// A point with Z = 1 as an addend: (y + x, y - x, 2dxy).
struct Affine {
  Fe ypx, ymx, t2d;
};

const Fe& d() {
  static const Fe v = fe_from_bytes(kD);
  return v;
}
const Fe& d2() {
  static const Fe v = fe_from_bytes(kD2);
  return v;
}

Point identity() { return Point{{{0, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}}; }

// RFC 8032, 5.1.3, refusing y >= p and x = 0 with the sign bit set.
bool decode(Point& p, const std::uint8_t s[32]) {
  // y >= p: the 255 bits are 2^255 - 19 .. 2^255 - 1.
  bool high = (s[31] & 0x7f) == 0x7f && s[0] >= 0xed;
  for (int i = 1; high && i < 31; ++i) high = s[i] == 0xff;
  if (high) return false;
  const bool sign = (s[31] >> 7) != 0;
  const Fe y = fe_from_bytes(s);
  const Fe one{{1, 0, 0, 0, 0}};
  const Fe yy = sq(y);
  const Fe u = sub(yy, one);
  const Fe v = add(mul(d(), yy), one);
  const Fe v3 = mul(sq(v), v);
  const Fe v7 = mul(sq(v3), v);
  Fe x = mul(mul(u, v3), pow_p58(mul(u, v7)));
  const Fe vxx = mul(v, sq(x));
  if (!equal(vxx, u)) {
    if (!equal(vxx, neg(u))) return false;
    static const Fe sqrt_m1 = fe_from_bytes(kSqrtM1);
    x = mul(x, sqrt_m1);
  }
  if (is_zero(x) && sign) return false;
  if (is_negative(x) != sign) x = neg(x);
  p = Point{x, y, one, mul(x, y)};
  return true;
}

std::array<std::uint8_t, 32> encode(const Point& p) {
  const Fe zi = invert(p.Z);
  const Fe x = mul(p.X, zi);
  auto s = fe_to_bytes(mul(p.Y, zi));
  s[31] ^= static_cast<std::uint8_t>(is_negative(x) ? 0x80 : 0);
  return s;
}

// A sum or double before its last multiplications: X = EF, Y = GH, Z = FG, T = EH.
struct Completed {
  Fe e, f, g, h;
};

Point extended(const Completed& c) { return Point{mul(c.e, c.f), mul(c.g, c.h), mul(c.f, c.g), mul(c.e, c.h)}; }
// Without T, for a point that is only doubled next.
Point projective(const Completed& c) { return Point{mul(c.e, c.f), mul(c.g, c.h), mul(c.f, c.g), Fe{}}; }

Cached cached(const Point& p) { return Cached{add(p.Y, p.X), sub(p.Y, p.X), add(p.Z, p.Z), mul(p.T, d2())}; }

// Z of p times the doubled Z of q: one multiplication for a cached q, none for a q with Z = 1.
Fe doubled_z(const Point& p, const Cached& q) { return mul(p.Z, q.z2); }
Fe doubled_z(const Point& p, const Affine&) { return add(p.Z, p.Z); }

// p + q (add-2008-hwcd-3, or madd-2008-hwcd-3 for a q with Z = 1); with `minus`, p - q. Reads T
// of p.
template <typename Q>
Completed add(const Point& p, const Q& q, bool minus = false) {
  const Fe a = mul(sub(p.Y, p.X), minus ? q.ypx : q.ymx);
  const Fe b = mul(add(p.Y, p.X), minus ? q.ymx : q.ypx);
  const Fe c = minus ? neg(mul(p.T, q.t2d)) : mul(p.T, q.t2d);
  const Fe dd = doubled_z(p, q);
  return Completed{sub(b, a), sub(dd, c), add(dd, c), add(b, a)};
}

// 2p (dbl-2008-hwcd, a = -1). Reads X, Y, Z of p only.
Completed dbl(const Point& p) {
  const Fe a = sq(p.X), b = sq(p.Y);
  const Fe zz = sq(p.Z);
  const Fe c = add(zz, zz);
  const Fe e = sub(sub(sq(add(p.X, p.Y)), a), b);
  const Fe g = sub(b, a);
  return Completed{e, sub(g, c), g, neg(add(a, b))};
}

// The width-w non-adjacent form of a scalar below 2^253: odd digits in (-2^(w-1), 2^(w-1)).
using Naf = std::array<std::int8_t, 256>;
Naf naf_of(const std::uint8_t s[32], int w) {
  std::uint64_t k[5] = {load64(s), load64(s + 8), load64(s + 16), load64(s + 24), 0};
  Naf naf{};
  const std::uint64_t window = std::uint64_t{1} << w;
  for (int i = 0; i < 256 && (k[0] | k[1] | k[2] | k[3] | k[4]) != 0; ++i) {
    if (k[0] & 1) {
      auto digit = static_cast<std::int64_t>(k[0] & (window - 1));
      if (digit >= static_cast<std::int64_t>(window / 2)) digit -= static_cast<std::int64_t>(window);
      naf[i] = static_cast<std::int8_t>(digit);
      // k -= digit, over the five words.
      if (digit > 0) {
        std::uint64_t borrow = static_cast<std::uint64_t>(digit);
        for (auto& word : k) {
          const std::uint64_t before = word;
          word -= borrow;
          borrow = before < borrow ? 1 : 0;
          if (!borrow) break;
        }
      } else {
        std::uint64_t c = static_cast<std::uint64_t>(-digit);
        for (auto& word : k) {
          word += c;
          c = word < c ? 1 : 0;
          if (!c) break;
        }
      }
    }
    for (int j = 0; j < 4; ++j) k[j] = (k[j] >> 1) | (k[j + 1] << 63);
    k[4] >>= 1;
  }
  return naf;
}

// The odd multiples P, 3P, 5P, ... of p.
template <std::size_t N>
std::array<Cached, N> odd_multiples(const Point& p) {
  std::array<Cached, N> table;
  const Cached twice = cached(extended(dbl(p)));
  Point next = p;
  table[0] = cached(p);
  for (std::size_t i = 1; i < N; ++i) {
    next = extended(add(next, twice));
    table[i] = cached(next);
  }
  return table;
}

// A scalar below 2^253 is taken in eight parts of 32 bits, s = s0 + 2^32 s1 + ... + 2^224 s7, each
// multiplying its own table of multiples of 2^(32j) P: the sum then needs 33 doublings, not 253.
constexpr std::size_t kParts = 8;
constexpr int kPartBits = 256 / kParts;
constexpr int kKeyWindow = 6;   // 16 multiples of each part of a key, made once per key and thread
constexpr int kBaseWindow = 7;  // 32 of each part of the base point, made once
using KeyMultiples = std::array<Affine, 1 << (kKeyWindow - 2)>;
using BaseMultiples = std::array<Affine, 1 << (kBaseWindow - 2)>;

// [2^kPartBits]p.
Point times_2_part(Point p) {
  for (int i = 0; i < kPartBits - 1; ++i) p = projective(dbl(p));
  return extended(dbl(p));
}

// 1/z for each of `zs`, in place, with one inversion for all (Montgomery's trick); each alone
// where their product is zero.
void invert_all(std::span<Fe> zs) {
  if (zs.empty()) return;
  std::vector<Fe> running(zs.size());
  running[0] = zs[0];
  for (std::size_t i = 1; i < zs.size(); ++i) running[i] = mul(running[i - 1], zs[i]);
  if (is_zero(running.back())) {
    for (auto& z : zs) z = invert(z);
    return;
  }
  Fe inverse = invert(running.back());  // 1 / (z_0 ... z_i), from the last i down
  for (std::size_t i = zs.size(); i-- > 0;) {
    const Fe zi = i == 0 ? inverse : mul(inverse, running[i - 1]);
    if (i > 0) inverse = mul(inverse, zs[i]);
    zs[i] = zi;
  }
}

// The tables of odd multiples of p, 2^32 p, ..., 2^224 p, with Z = 1.
template <std::size_t N>
std::array<std::array<Affine, N>, kParts> part_multiples(Point p) {
  std::array<std::array<Cached, N>, kParts> tables;
  for (std::size_t j = 0; j < kParts; ++j) {
    if (j > 0) p = times_2_part(p);
    tables[j] = odd_multiples<N>(p);
  }
  std::vector<Fe> zs;  // 1 / 2Z of each
  zs.reserve(N * kParts);
  for (const auto& table : tables)
    for (const auto& q : table) zs.push_back(q.z2);
  invert_all(zs);
  std::array<std::array<Affine, N>, kParts> out;
  for (std::size_t j = 0; j < kParts; ++j) {
    for (std::size_t i = 0; i < N; ++i) {
      const Fe& half = zs[j * N + i];
      const Fe zi = add(half, half);
      const Cached& q = tables[j][i];
      out[j][i] = Affine{mul(q.ypx, zi), mul(q.ymx, zi), mul(q.t2d, zi)};
    }
  }
  return out;
}

const std::array<BaseMultiples, kParts>& base_multiples() {
  static const auto tables = [] {
    Point b;
    (void)decode(b, kBase);
    return part_multiples<BaseMultiples{}.size()>(b);
  }();
  return tables;
}

// The non-adjacent forms of the 32-bit parts of `s` (each at most 33 digits long).
std::array<Naf, kParts> part_nafs(const std::uint8_t s[32], int w) {
  std::array<Naf, kParts> nafs;
  for (std::size_t j = 0; j < kParts; ++j) {
    std::uint8_t part[32] = {};
    std::memcpy(part, s + (kPartBits / 8) * j, kPartBits / 8);
    nafs[j] = naf_of(part, w);
  }
  return nafs;
}

// The sum of the digits' multiples, most significant first: sum of digits[i] * 2^i * P over the
// tables given, none of whose digits lies above `top`. A doubling whose result is only doubled
// again skips T.
template <std::size_t K, class Addend>
Point combine(const std::array<const Naf*, K>& digits, const std::array<const Addend*, K>& tables, int top = 255) {
  const auto any_at = [&](int i) {
    for (std::size_t j = 0; j < K; ++j)
      if ((*digits[j])[i] != 0) return true;
    return false;
  };
  while (top >= 0 && !any_at(top)) --top;
  Point r = identity();
  for (int i = top; i >= 0; --i) {
    Completed t = dbl(r);
    for (std::size_t j = 0; j < K; ++j) {
      const std::int8_t digit = (*digits[j])[i];
      if (digit == 0) continue;
      const Point p = extended(t);
      t = add(p, tables[j][(digit > 0 ? digit : -digit) / 2], digit < 0);
    }
    r = i == 0 ? extended(t) : projective(t);
  }
  return r;
}

bool is_identity(const Point& p) { return is_zero(p.X) && equal(p.Y, p.Z); }

}  // namespace

struct CheckedKey {
  std::array<std::uint8_t, 32> encoded;
  std::array<KeyMultiples, kParts> negated;  // -A, -3A, ... of each part: -2^(32j) A
};

const CheckedKey* checked_key(std::span<const std::uint8_t, 32> encoded) {
  // The keys this thread checked last: one signer signs many messages.
  constexpr std::size_t kRemembered = 8;
  // On the heap: a key's tables take 15 KiB, too much for every thread's static block.
  thread_local const auto table = std::make_unique<std::array<CheckedKey, kRemembered>>();
  auto& remembered = *table;
  thread_local std::size_t count = 0, next = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::memcmp(remembered[i].encoded.data(), encoded.data(), 32) == 0) return &remembered[i];
  }
  Point a;
  if (!decode(a, encoded.data()) || is_zero(a.X)) return nullptr;  // x = 0: the identity or of order 2
  // [L]A is the identity exactly for the points of the prime-order subgroup.
  static const Naf order = naf_of(kOrder, kKeyWindow);
  {
    const auto multiples = odd_multiples<KeyMultiples{}.size()>(a);
    if (!is_identity(combine<1, Cached>({&order}, {multiples.data()}))) return nullptr;
  }
  CheckedKey& slot = remembered[next];
  next = (next + 1) % kRemembered;
  if (count < kRemembered) ++count;
  std::memcpy(slot.encoded.data(), encoded.data(), 32);
  Point minus_a = a;
  minus_a.X = neg(a.X);
  minus_a.T = neg(a.T);
  slot.negated = part_multiples<KeyMultiples{}.size()>(minus_a);
  return &slot;
}

namespace {

Point combined(const std::uint8_t s[32], const std::uint8_t k[32], const CheckedKey& key) {
  const auto ns = part_nafs(s, kBaseWindow), nk = part_nafs(k, kKeyWindow);
  const auto& base = base_multiples();
  std::array<const Naf*, 2 * kParts> digits;
  std::array<const Affine*, 2 * kParts> tables;
  for (std::size_t j = 0; j < kParts; ++j) {
    digits[j] = &ns[j], tables[j] = base[j].data();
    digits[kParts + j] = &nk[j], tables[kParts + j] = key.negated[j].data();
  }
  return combine<2 * kParts, Affine>(digits, tables, kPartBits);
}

// The encoding of (X/Z, Y/Z) given 1/Z.
std::array<std::uint8_t, 32> encode_with(const Fe& x, const Fe& y, const Fe& zi) {
  auto s = fe_to_bytes(mul(y, zi));
  s[31] ^= static_cast<std::uint8_t>(is_negative(mul(x, zi)) ? 0x80 : 0);
  return s;
}

}  // namespace

std::array<std::uint8_t, 32> base_minus_key(const std::uint8_t s[32], const std::uint8_t k[32], const CheckedKey& key) {
  return encode(combined(s, k, key));
}

ProjectivePoint base_minus_key_point(const std::uint8_t s[32], const std::uint8_t k[32], const CheckedKey& key) {
  const Point p = combined(s, k, key);
  ProjectivePoint out;
  std::memcpy(out.limbs.data(), p.X.v, sizeof p.X.v);
  std::memcpy(out.limbs.data() + 5, p.Y.v, sizeof p.Y.v);
  std::memcpy(out.limbs.data() + 10, p.Z.v, sizeof p.Z.v);
  return out;
}

void encode_all(std::span<const ProjectivePoint> points, std::span<std::array<std::uint8_t, 32>> out) {
  const auto coordinate = [&](std::size_t i, int c) {
    Fe f;
    std::memcpy(f.v, points[i].limbs.data() + 5 * c, sizeof f.v);
    return f;
  };
  std::vector<Fe> zs(points.size());  // 1/Z of each
  for (std::size_t i = 0; i < points.size(); ++i) zs[i] = coordinate(i, 2);
  invert_all(zs);
  for (std::size_t i = 0; i < points.size(); ++i) out[i] = encode_with(coordinate(i, 0), coordinate(i, 1), zs[i]);
}

}  // namespace user_keypair::ed25519ph::detail
