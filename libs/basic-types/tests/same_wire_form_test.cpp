// `same_wire_form` against the plain oracle: two encoded particle values compare equal exactly
// when their whole compact encodings are equal. The cases differ in one place each, among them
// the ones a comparison of parts can miss: the inner type of an empty array, the right half of a
// tuple, the variant around the same number, a blob's size field, a blob held as records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "basic_types/types/representations.hpp"
#include "basic_types/types/same_wire_form.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::EncodedParticleValue;
using basic_types::EncodedUnitParticle;
using basic_types::PackedUnitParticles;
using basic_types::QuonType;
using math::EncodedModulo;

// Bytes step by 3 from the seed, modulo 256, so seeds 1 and 2 give different numbers: 1, 4, 7
// against 2, 5, 8. The width is a parameter so that a case can build an element longer than the
// usual eight bytes.
EncodedUnitParticle particle(std::uint8_t seed, EncodedModulo modulo = EncodedModulo::U64SophiePrime,
                             std::size_t width = 8) {
  std::vector<std::uint8_t> bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 3 * i);
  return {math::EncodedModularNumber(std::span<const std::uint8_t>(bytes), modulo)};
}

// `n` particles, packed, every byte from a running counter.
PackedUnitParticles packed(std::size_t n) {
  // The bytes depend only on their position, so packed(999) is an exact prefix of packed(1000),
  // and the case with one element fewer differs in nothing but the count and the missing tail.
  PackedUnitParticles out(EncodedModulo::U64SophiePrime, 8, n);
  auto values = out.values_mut();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// The size is a field of its own and is not derived from the elements, so two blobs with equal
// elements can still differ in it.
EncodedParticleValue blob(PackedUnitParticles elements, std::uint64_t size = 5000) {
  return EncodedParticleValue::new_secret_blob({std::move(elements), size});
}

EncodedParticleValue leaf(std::uint8_t seed) {
  return EncodedParticleValue::new_shamir_particle_integer(particle(seed));
}

// The element types must match inner, since the result is dereferenced without a check.
EncodedParticleValue array_of(QuonType inner, std::vector<EncodedParticleValue> values) {
  return *EncodedParticleValue::new_array(std::move(inner), std::move(values));
}

// A blob, two leaves in an array and an empty array, as a tree of tuples.
EncodedParticleValue tree(std::function<void(PackedUnitParticles&)> change_blob = {}) {
  auto elements = packed(1000);
  // The change has to come before the elements are moved into the blob. An empty function, the
  // default, leaves them as built.
  if (change_blob) change_blob(elements);
  return EncodedParticleValue::new_tuple(
      blob(std::move(elements)),
      EncodedParticleValue::new_tuple(array_of(QuonType::shamir_particle_integer(), {leaf(1), leaf(2)}),
                                      array_of(QuonType::secret_boolean(), {})));
}

// Compares one held tree with each variation. No row states whether it should be equal: the
// encoded bytes decide that, so a new case needs only a name and a builder.
TEST(SameWireForm, TellsValuesApartExactlyWhenTheirBytesDiffer) {
  const auto held = tree();
  // Values are built through a function, so each one exists only while its row is being compared.
  struct Case {
    const char* name;
    std::function<EncodedParticleValue()> other;
  };
  const std::vector<Case> cases{
      {"the same", [] { return tree(); }},
      {"a copy", [&] { return EncodedParticleValue(held); }},
      {"first blob byte changed", [] { return tree([](auto& e) { e.values_mut()[0] ^= 1; }); }},
      {"last blob byte changed", [] { return tree([](auto& e) { e.values_mut()[e.values().size() - 1] ^= 0x80; }); }},
      {"the blob held as records, same bytes",
       [] {
         return tree([](auto& e) {
           // Changing the tag of one element forces the blob out of its packed layout, and writing
           // the saved element back restores the content but not the layout. The encodings are
           // then equal while the storage differs, so a comparison that relied on the layout would
           // fail here.
           const auto kept = e[500];
           e.modify(500, [](auto& p) { p.number.modulo = EncodedModulo::U64SafePrime; });  // unpacks
           e.modify(500, [&](auto& p) { p = kept; });
           // ASSERT returns from the enclosing function and needs a void one, which this inner
           // lambda is. It confirms that the blob really is unpacked, as the row would otherwise
           // repeat the first one.
           ASSERT_FALSE(e.packed());
         });
       }},
      {"one blob element of another tag",
       [] {
         // The number's bytes stay the same and only the modulo tag of element 500 differs, so
         // comparing value bytes alone would miss it.
         return tree([](auto& e) { e.modify(500, [](auto& p) { p.number.modulo = EncodedModulo::U64SafePrime; }); });
       }},
      {"one blob element one byte longer",
       [] {
         // The last element gets nine bytes where its neighbours have eight, so the widths have to
         // be compared for each element.
         return tree(
             [](auto& e) { e.modify(999, [](auto& p) { p = particle(1, EncodedModulo::U64SophiePrime, 9); }); });
       }},
      {"one blob element fewer", [] { return tree([](auto& e) { e = packed(999); }); }},
      {"another blob size",
       [] {
         return EncodedParticleValue::new_tuple(
             blob(packed(1000), 5001),
             EncodedParticleValue::new_tuple(array_of(QuonType::shamir_particle_integer(), {leaf(1), leaf(2)}),
                                             array_of(QuonType::secret_boolean(), {})));
       }},
      {"the last leaf changed",
       [] {
         return EncodedParticleValue::new_tuple(
             blob(packed(1000)),
             EncodedParticleValue::new_tuple(array_of(QuonType::shamir_particle_integer(), {leaf(1), leaf(3)}),
                                             array_of(QuonType::secret_boolean(), {})));
       }},
      {"the empty array of another inner type",
       [] {
         // Neither array has an element to compare; the inner type is the only thing that differs,
         // and it is part of the encoding.
         return EncodedParticleValue::new_tuple(
             blob(packed(1000)),
             EncodedParticleValue::new_tuple(array_of(QuonType::shamir_particle_integer(), {leaf(1), leaf(2)}),
                                             array_of(QuonType::secret_integer(), {})));
       }},
      {"the same numbers as other leaf kinds",
       [] {
         // The particles carry the same bytes as in the held tree. What differs is the array's
         // inner type and the index in front of each element.
         return EncodedParticleValue::new_tuple(
             blob(packed(1000)),
             EncodedParticleValue::new_tuple(
                 array_of(QuonType::shamir_particle_unsigned_integer(),
                          {EncodedParticleValue::new_shamir_particle_unsigned_integer(particle(1)),
                           EncodedParticleValue::new_shamir_particle_unsigned_integer(particle(2))}),
                 array_of(QuonType::secret_boolean(), {})));
       }},
      {"the halves swapped",
       [] {
         // Both trees contain the same parts, so a comparison that ignored their order would
         // wrongly call them equal.
         return EncodedParticleValue::new_tuple(
             EncodedParticleValue::new_tuple(array_of(QuonType::shamir_particle_integer(), {leaf(1), leaf(2)}),
                                             array_of(QuonType::secret_boolean(), {})),
             blob(packed(1000)));
       }},
      {"the blob alone", [] { return blob(packed(1000)); }},
      {"an empty value", [] { return EncodedParticleValue(); }},
  };
  // The held value is encoded once, and every row is measured against these bytes.
  const auto bytes = serde::compact::encode(held);
  ASSERT_TRUE(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto other = c.other();
    const auto other_bytes = serde::compact::encode(other);
    ASSERT_TRUE(other_bytes);
    // Equal bytes are expected for the same tree, its copy and the unpacked blob; the comparison
    // must agree in those rows as well as in the differing ones.
    EXPECT_EQ(basic_types::same_wire_form(held, other), *other_bytes == *bytes);
    // The second call swaps the arguments, so the unpacked blob is met on either side.
    EXPECT_EQ(basic_types::same_wire_form(other, held), *other_bytes == *bytes);
  }
}

}  // namespace
