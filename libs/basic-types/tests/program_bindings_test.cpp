/*
 * Checks the mapping from party names to party ids in a program's bindings, mainly through its
 * exact fixed-width bytes. The small helpers build the expected hex piece by piece: lengths and
 * counts as 8 bytes, then the content. The tests cover empty bindings, independence from insertion
 * order, and the different handling of repeated input and output parties.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_types/bindings/program_bindings.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::PartyId;
using basic_types::ProgramBindings;

PartyId party(std::uint8_t b) { return PartyId(std::vector<std::uint8_t>{b, b}); }
std::string hex(const ProgramBindings& b) { return core::to_hex(*serde::fixed::encode(b)); }
std::string text(const std::string& s) {  // fixed-width length, then bytes
  return core::to_hex(*serde::fixed::encode(s));
}
std::string count(std::uint64_t n) { return core::to_hex(*serde::fixed::encode(n)); }
std::string id(std::uint8_t b) { return count(2) + core::to_hex(std::vector<std::uint8_t>{b, b}); }

TEST(ProgramBindings, EmptyBindings) {
  EXPECT_EQ(hex(ProgramBindings("p")),
            "0100000000000000"
            "70" +
                std::string(32, '0'));
  // 8 bytes of name length, 1 of name, and 8 for each of the two empty binding counts make 25.
  EXPECT_EQ(serde::fixed::encode(ProgramBindings("p"))->size(), 25u);
  EXPECT_EQ(hex(ProgramBindings("")), std::string(48, '0'));
  EXPECT_TRUE(ProgramBindings("p").output_parties().empty());
}

TEST(ProgramBindings, BytesDoNotDependOnInsertionOrder) {
  const std::vector<std::string> names{"b", "a", "ab", "B", "\xc3\xa9", "a\x7f"};
  ProgramBindings forward("prog");
  ProgramBindings backward("prog");
  for (std::size_t i = 0; i < names.size(); ++i) {
    forward.add_input_party(names[i], party(static_cast<std::uint8_t>(i)));
    forward.add_output_party(names[i], party(static_cast<std::uint8_t>(i)));
  }
  // This pass reverses the names and also adds outputs before inputs, so neither order may leave a
  // trace in the bytes.
  for (std::size_t i = names.size(); i-- > 0;) {
    backward.add_output_party(names[i], party(static_cast<std::uint8_t>(i)));
    backward.add_input_party(names[i], party(static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(hex(forward), hex(backward));
  // Byte order: B (0x42) < a < ab < a\x7f < b < \xc3\xa9.
  std::string expected = text("prog") + count(6);
  // The numbers are the positions in the names list above, since each party was built from its
  // index there.
  for (const auto& [name, p] : std::vector<std::pair<std::string, std::uint8_t>>{
           {"B", 3}, {"a", 1}, {"ab", 2}, {"a\x7f", 5}, {"b", 0}, {"\xc3\xa9", 4}}) {
    expected += text(name) + id(p);
  }
  // Only the program name and the input bindings are compared, as they come first in the encoding.
  EXPECT_EQ(hex(forward).substr(0, expected.size()), expected);
}

TEST(ProgramBindings, ReplacingAndRepeatingParties) {
  ProgramBindings b("p");
  b.add_input_party("A", party(1));
  // A second input party under the same name replaces the first, while output parties under one
  // name pile up, repeats included.
  b.add_input_party("A", party(2));
  b.add_output_party("A", party(1));
  b.add_output_party("A", party(1));
  EXPECT_EQ(b.input_bindings().size(), 1u);
  EXPECT_EQ(b.input_bindings().at("A"), party(2));
  EXPECT_EQ(b.output_parties(), (std::vector<PartyId>{party(1), party(1)}));
  // The inputs store one id per name, so no count precedes it. The outputs store a list per name,
  // hence the extra count of 2 before the two ids.
  EXPECT_EQ(hex(b), text("p") + count(1) + text("A") + id(2) + count(1) + text("A") + count(2) + id(1) + id(1));
  // A party under two names is listed twice.
  b.add_output_party("Z", party(1));
  // The list joins the parties of all names, 2 under A and 1 under Z, without removing duplicates.
  EXPECT_EQ(b.output_parties().size(), 3u);
  // Copies are deep and equal; optional carriers write a presence byte.
  const ProgramBindings copy = b;
  EXPECT_EQ(copy, b);
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(std::optional<ProgramBindings>(copy))), "01" + hex(b));
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(std::optional<ProgramBindings>())), "00");
}

}  // namespace
