// The stored form of programs: byte layout, round trips and refusals of malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "compiler_backend/models/mir/program.hpp"
#include "compiler_backend/models/mir/type_queries.hpp"
#include "program_fixtures.hpp"

namespace {

using namespace compiler_backend::testing;
using Bytes = std::vector<std::uint8_t>;

// An independent spelling of the layout: little-endian integers, 8-byte counts, 4-byte indices.
struct Out {
  Bytes b;
  // Shifts put the lowest byte first whatever the byte order of the host: 31 becomes 1F 00 00 00.
  Out& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Out& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The cast keeps the two's complement bits, so -1 becomes eight FF bytes, the same bytes as the
  // largest unsigned value.
  Out& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
  // The count is in bytes and no terminator follows: "x" takes nine bytes, eight for the count and
  // one for the letter.
  Out& text(const std::string& s) {
    u64(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  // Must agree with the fixture at(), which uses the same file name, offset 0 and length 1;
  // otherwise the expected bytes differ from any operation built with it.
  Out& src(std::uint32_t line) { return text("main.py").u32(line).u32(0).u32(1); }
  // An empty collection is just its zero count. In a program the functions come first, the inputs
  // third, the instructions sixth and the source files seventh, so the argument chooses which
  // collection the next bytes belong to.
  Out& empty_collections(int n) {
    for (int i = 0; i < n; ++i) u64(0);
    return *this;
  }
};

// Reads pairs of hex digits. Spaces may stand between pairs but not inside one, and a single
// character left at the end is not read.
Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      // Together with the += 2 of the loop this moves on by one character. In "78 03" the space is
      // at 2, i drops to 1 and the next round reads "03" from 3.
      --i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The program whose only content is instruction 1, an input reference to "x" of type
// SecretInteger at line 1, offset 0, length 1 of the file "m".
const Bytes example2 = from_hex(
    "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000"
    "0100000000000000 0100000000000000 0E000000 0100000000000000 0100000000000000 78 03000000"
    "0100000000000000 6D 01000000 00000000 01000000 0000000000000000");

// Success also gives a text, so a malformed file that decodes shows up as a plain mismatch with
// the expected message.
std::string decode_error(const Bytes& bytes) {
  auto r = ProgramMIR::try_decode(bytes);
  return r ? "<decoded>" : r.error().display();
}

Bytes encode(const ProgramMIR& p) {
  auto bytes = p.encode();
  // An ASSERT macro can't be used in a function that returns a value, so failure is recorded here
  // and empty bytes go back to the caller.
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// 56 is seven collections with an eight-byte zero count each.
TEST(StoredForm, EmptyProgramIsFiftySixZeroBytesAndTrailingBytesAreIgnored) {
  // The parentheses matter: with braces this would be a list of two bytes, 56 and 0.
  const Bytes zeros(56, 0);
  EXPECT_EQ(encode(ProgramMIR{}), zeros);
  for (const Bytes& file : {zeros, [] {
                              Bytes b(56, 0);
                              b.insert(b.end(), {0xFF, 0x01, 0x02});
                              return b;
                            }()}) {
    auto p = ProgramMIR::try_decode(file);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_TRUE(p->functions.empty() && p->parties.empty() && p->inputs.empty() && p->literals.empty() &&
                p->outputs.empty() && p->instructions.empty() && p->source_files.empty());
    // Encoding the decoded program gives 56 bytes again, so the three extra ones are not carried
    // along.
    EXPECT_EQ(encode(*p), zeros);
  }
}

TEST(StoredForm, WorkedExampleRoundTripsByteForByte) {
  // The bytes add up as 40 for five empty collections, 16 for the count and key, 4 for the variant
  // index, 8 for the id, 9 for "x", 4 for the type, 21 for the position and 8 for the source
  // files.
  ASSERT_EQ(example2.size(), 110u);
  auto p = ProgramMIR::try_decode(example2);
  ASSERT_TRUE(p) << p.error().display();
  ASSERT_EQ(p->instructions.size(), 1u);
  // Asks for the concrete record; the null check after it must stop the test, because the next
  // lines read through the pointer.
  const auto* ref = p->instructions.at(1).get_if<InputReference>();
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->id, 1);
  EXPECT_EQ(ref->refers_to, "x");
  EXPECT_EQ(ref->ty, T::secret_integer());
  EXPECT_EQ(ref->source_ref, (SourceRef{"m", 1, 0, 1}));
  EXPECT_EQ(encode(*p), example2);

  // Built in memory, the same program writes the same bytes.
  ProgramMIR built;
  built.instructions.emplace(1, InputReference{1, "x", T::secret_integer(), {"m", 1, 0, 1}});
  EXPECT_EQ(encode(built), example2);
}

TEST(StoredForm, MalformedFilesFailWithTheirTexts) {
  // Offsets into the example: the variant index starts at 56, the single byte of the name is at 76
  // and the type index starts at 77. Each patched case changes one of these and leaves the rest
  // valid.
  auto patched = [](std::size_t offset, std::uint8_t value) {
    Bytes b = example2;
    b[offset] = value;
    return b;
  };
  // Cuts the example short. 109 drops one byte of the last count, 76 ends just before the letter
  // of the name, and 58 ends halfway through the variant index.
  auto prefix = [](std::size_t n) { return Bytes(example2.begin(), example2.begin() + n); };
  const std::string end = "io error: unexpected end of file";
  // The whole display text is compared, so no context may be added to these errors. The cases with
  // a count of ~0 also require that a huge count ends in the listed error and not in an attempt to
  // make room for that many elements.
  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty input", {}, end},
      {"last byte missing", prefix(109), end},
      {"text longer than the input", prefix(76), "io error: "},
      {"inside the variant index", prefix(58), end},
      {"operation index 31", patched(56, 0x1F), "invalid value: integer `31`, expected variant index 0 <= i < 31"},
      {"type index 17", patched(77, 0x11), "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"byte FF in a text", patched(76, 0xFF),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"text ends inside a sequence", patched(76, 0xC3),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {"huge function count, nothing after", Out{}.u64(~0ull).b, end},
      {"huge instruction count", Out{}.empty_collections(5).u64(~0ull).b, end},
      {"huge text count", Out{}.empty_collections(5).u64(1).i64(1).u32(14).i64(1).u64(~0ull).b, "io error: "},
      {"huge source-file count", Out{}.empty_collections(6).u64(~0ull).b, end},
      {"tuple side 2", Out{}.empty_collections(5).u64(1).i64(1).u32(22).i64(1).u32(2).b,
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"repeated instruction id",
       [] {
         // Two well-formed Random records under key 4, so the repetition is the only thing wrong
         // with the file.
         Out o;
         o.empty_collections(5).u64(2);
         for (int i = 0; i < 2; ++i) o.i64(4).u32(24).i64(4).u32(0).src(4);
         return o.empty_collections(1).b;
       }(),
       "instruction id 4 is repeated"},
      {"key differs from the operation's id",
       Out{}.empty_collections(5).u64(1).i64(4).u32(24).i64(5).u32(0).src(4).empty_collections(1).b,
       "instruction id 4 holds an operation with id 5"},
      {"repeated key in a function body",
       [] {
         // One function with id 9, no arguments, the name "f" and two body entries under key -3.
         // The other six collections follow it empty, so only the repeated key can be refused.
         Out o;
         o.u64(1).i64(9).u64(0).text("f").u64(2);
         for (int i = 0; i < 2; ++i) o.i64(-3).u32(24).i64(-3).u32(0).src(3);
         return o.i64(-3).u32(0).src(9).empty_collections(6).b;
       }(),
       "instruction id -3 is repeated"},
      {"repeated function id",
       [] {
         // The same function twice with an empty body; the rule on unique ids holds for functions
         // as well as for instructions.
         Out o;
         o.u64(2);
         for (int i = 0; i < 2; ++i) o.i64(9).u64(0).text("f").u64(0).i64(0).u32(0).src(9);
         return o.empty_collections(6).b;
       }(),
       "function id 9 is repeated"},
  };
  // The description is printed on failure, which is the only way to tell which row went wrong.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.text) << c.what;
}

TEST(StoredForm, DeeplyNestedTypesAreRefusedNotFollowed) {
  // An input whose type is an array inside an array, 100000 levels deep, in a small file.
  Out o;
  // Two empty collections, then one input; the type is the first thing read from an input.
  o.empty_collections(2).u64(1);
  // Index 15 is the array type, and its inner type is stored before its size. So all the indices
  // come first, then the Integer in the middle, then the sizes from the inside out.
  for (int i = 0; i < 100000; ++i) o.u32(15);
  o.u32(0);
  for (int i = 0; i < 100000; ++i) o.u64(1);
  // The file is complete as far as the type goes, so the refusal has to come from the depth and
  // not from missing bytes. A reader that recursed without a limit would need 100000 nested calls
  // here.
  EXPECT_EQ(decode_error(o.b), "nesting depth limit exceeded");

  // A type nested 200 levels deep is within the limit and round-trips.
  T deep = T::boolean();
  // Wraps the type from the last round in another array, so the result is 200 arrays around one
  // boolean.
  for (int i = 0; i < 200; ++i) deep = array(std::move(deep), 2);
  ProgramMIR p;
  p.inputs.push_back({deep, "Party1", "x", "", at(1)});
  const Bytes bytes = encode(p);
  auto back = ProgramMIR::try_decode(bytes);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->inputs.at(0).type, deep);
}

TEST(StoredForm, FullWidthNumbersKeepTheirSign) {
  // Instruction -1: an array accessor at the largest position, of an array of the largest size.
  Out o;
  // In order: count, key -1, variant index 21, id -1, the index, the source -1, the array type
  // with Integer inside and the largest size, and the position.
  o.empty_collections(5).u64(1).i64(-1).u32(21).i64(-1).u64(~0ull).i64(-1).u32(15).u32(0).u64(~0ull).src(1);
  o.empty_collections(1);
  auto p = ProgramMIR::try_decode(o.b);
  ASSERT_TRUE(p) << p.error().display();
  const auto* a = p->instructions.at(-1).get_if<ArrayAccessor>();
  ASSERT_NE(a, nullptr);
  // The index and the source are stored as the same eight FF bytes; only the field's type decides
  // that one reads as the largest unsigned number and the other as -1.
  EXPECT_EQ(a->index, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a->source, -1);
  EXPECT_EQ(a->ty, array(T::integer(), std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(encode(*p), o.b);
}

// Two operations of one kind with every field of their record equal, field by field in the
// record's own list; a field that differs is named.
void expect_same_operation(const Operation& got, const Operation& want) {
  // Must stop on a difference, because the record is fetched below by the type of the wanted one
  // and a different kind would give a null pointer.
  ASSERT_EQ(got.kind(), want.kind());
  // Visits the wanted operation so that R is its concrete record type, which then serves to fetch
  // the same type from the other operation.
  std::visit(
      [&]<class R>(const R& wanted) {
        const R& record = *got.get_if<R>();
        // each_field walks one record at a time, so the second record is walked again for each
        // field of the first, and i and j pair up the fields at equal positions.
        std::size_t i = 0;
        R::each_field(wanted, [&](std::string_view name, const auto& want_value) {
          std::size_t j = 0;
          R::each_field(record, [&](std::string_view, const auto& got_value) {
            // The inner lambda is compiled for each pair of field types, including pairs like an
            // id with a type that may have no comparison. At equal positions the types are the
            // same, so no real pair is left out.
            if constexpr (std::is_same_v<decltype(got_value), decltype(want_value)>) {
              if (j == i) {
                EXPECT_TRUE(got_value == want_value) << name << " of " << want.debug();
              }
            }
            // Stands outside the type test, so fields of another type are counted too; otherwise
            // the positions would drift apart.
            ++j;
          });
          ++i;
        });
      },
      want.variant());
}

// One operation of every kind, with distinct field values, and its expected stored record.
struct KindCase {
  Operation op;
  Bytes record;  // the bytes after the 4-byte variant index
};

// The rows are in the numeric order of the kinds, which the round-trip test relies on. Ids must
// differ from each other, because all the operations go into one map.
std::vector<KindCase> every_kind() {
  std::vector<KindCase> cases;
  // The pointer argument only carries the record type; it is null and is never read through.
  auto two_operand = [&]<class R>(R*) {
    // Adding 100 keeps these ids clear of the handwritten ones, which run from 1 to 27. Zip, for
    // example, has kind 3 and gets id 103.
    const auto id = static_cast<InstructionId>(100 + static_cast<int>(R::kind));
    // Left and right differ in value and sign, so swapped operands or a lost sign change the
    // bytes. Type index 3 is SecretInteger.
    cases.push_back({R{id, -5, 6, T::secret_integer(), at(id)}, Out{}.i64(id).i64(-5).i64(6).u32(3).src(id).b});
  };
  cases.push_back({Reduce{1, 2, 3, 4, T::integer(), at(1)}, Out{}.i64(1).i64(2).i64(3).i64(4).u32(0).src(1).b});
  cases.push_back({Map{2, 3, 4, T::boolean(), at(2)}, Out{}.i64(2).i64(3).i64(4).u32(2).src(2).b});
  cases.push_back({Unzip{3, 4, T::secret_blob(), at(3)}, Out{}.i64(3).i64(4).u32(8).src(3).b});
  two_operand((Zip*)nullptr);
  two_operand((Addition*)nullptr);
  two_operand((Subtraction*)nullptr);
  two_operand((Multiplication*)nullptr);
  two_operand((LessThan*)nullptr);
  two_operand((LessOrEqualThan*)nullptr);
  two_operand((GreaterThan*)nullptr);
  two_operand((GreaterOrEqualThan*)nullptr);
  two_operand((PublicOutputEquality*)nullptr);
  two_operand((Equals*)nullptr);
  // Holds two types: the one cast to is stored before the operand's id, the output type after it.
  cases.push_back({Cast{13, T::boolean(), 7, T::integer(), at(13)}, Out{}.i64(13).u32(2).i64(7).u32(0).src(13).b});
  cases.push_back({InputReference{14, "in", T::integer(), at(14)}, Out{}.i64(14).text("in").u32(0).src(14).b});
  // An empty name still writes its eight-byte zero count.
  cases.push_back({LiteralReference{15, "", T::integer(), at(15)}, Out{}.i64(15).text("").u32(0).src(15).b});
  cases.push_back(
      {QuonFunctionArgRef{16, 9, "a", T::integer(), at(16)}, Out{}.i64(16).i64(9).text("a").u32(0).src(16).b});
  two_operand((Modulo*)nullptr);
  two_operand((Power*)nullptr);
  two_operand((Division*)nullptr);
  // The position comes before the argument list here, unlike in New, where the elements come
  // before the position.
  cases.push_back({QuonFunctionCall{20, 9, T::boolean(), at(20), {1, -2}},
                   Out{}.i64(20).i64(9).u32(2).src(20).u64(2).i64(1).i64(-2).b});
  cases.push_back({ArrayAccessor{21, 7, 3, T::integer(), at(21)}, Out{}.i64(21).u64(7).i64(3).u32(0).src(21).b});
  cases.push_back(
      {TupleAccessor{22, TupleIndex::Right, 3, T::integer(), at(22)}, Out{}.i64(22).u32(1).i64(3).u32(0).src(22).b});
  // A tuple is index 16 followed by its left and right types, here Integer as 0 and Boolean as 2.
  cases.push_back(
      {New{23, tuple(T::integer(), T::boolean()), {}, at(23)}, Out{}.i64(23).u32(16).u32(0).u32(2).u64(0).src(23).b});
  cases.push_back({Random{24, T::secret_integer(), at(24)}, Out{}.i64(24).u32(3).src(24).b});
  cases.push_back({IfElse{25, 1, 2, 3, T::integer(), at(25)}, Out{}.i64(25).i64(1).i64(2).i64(3).u32(0).src(25).b});
  cases.push_back({Reveal{26, 1, T::integer(), at(26)}, Out{}.i64(26).i64(1).u32(0).src(26).b});
  cases.push_back({Not{27, 1, T::boolean(), at(27)}, Out{}.i64(27).i64(1).u32(2).src(27).b});
  two_operand((LeftShift*)nullptr);
  two_operand((RightShift*)nullptr);
  two_operand((TruncPr*)nullptr);
  return cases;
}

TEST(StoredForm, EveryOperationKindHasItsLayoutAndRoundTrips) {
  const auto cases = every_kind();
  ASSERT_EQ(cases.size(), 31u);
  ProgramMIR program;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Operation& op = cases[i].op;
    EXPECT_EQ(static_cast<std::size_t>(op.kind()), i);
    // emplace would drop an operation whose id is already taken; the count of 31 after decoding
    // would then fail.
    program.instructions.emplace(op.id(), op);
  }
  auto back = ProgramMIR::try_decode(encode(program));
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->instructions.size(), 31u);

  // The instruction map is written in ascending identifier order; each entry is the key, the
  // variant index and the record's fields in their stored order.
  std::vector<const KindCase*> by_id;
  // Pointers avoid copying the cases and leave their order by kind intact for the loop at the end.
  for (const auto& c : cases) by_id.push_back(&c);
  // The table is ordered by kind but the file by id: LessThan with id 107 comes before Cast in the
  // table and after it in the file.
  std::sort(by_id.begin(), by_id.end(), [](auto* a, auto* b) { return a->op.id() < b->op.id(); });
  Out expected;
  expected.empty_collections(5).u64(31);
  for (const KindCase* c : by_id) {
    expected.i64(c->op.id()).u32(static_cast<std::uint32_t>(c->op.kind()));
    expected.b.insert(expected.b.end(), c->record.begin(), c->record.end());
  }
  expected.empty_collections(1);
  // The expected bytes come from Out and the handwritten records, so an error made alike by the
  // encoder and the decoder is still caught here, which a round trip alone would miss.
  EXPECT_EQ(encode(program), expected.b);
  EXPECT_EQ(encode(*back), expected.b);
  for (const auto& c : cases) {
    const Operation& decoded = back->instructions.at(c.op.id());
    EXPECT_EQ(decoded.kind(), c.op.kind());
    // Compares field by field, so a failure names the field, where a byte mismatch would show only
    // that something differs.
    expect_same_operation(decoded, c.op);
  }
}

TEST(StoredForm, WritingIsDeterministic) {
  // Operations added in different orders, and source files whose keys sort by their bytes.
  ProgramBuilder a, b;
  // The same four operations go in by two different orders, with a negative id and zero among
  // them.
  for (InstructionId id : {5, -2, 40, 0}) a.op(input_ref(id, T::integer()));
  for (InstructionId id : {0, 40, -2, 5}) b.op(input_ref(id, T::integer()));
  ProgramMIR pa = a, pb = b;
  // The accented name starts with byte C3, which is above the 7A of "z" when bytes are compared as
  // unsigned, so it belongs last.
  for (const char* name : {"z.py", "\xC3\xA9.py", "a.py", "a"}) pa.source_files[name] = name;
  for (const char* name : {"a", "a.py", "\xC3\xA9.py", "z.py"}) pb.source_files[name] = name;
  const Bytes bytes = encode(pa);
  EXPECT_EQ(bytes, encode(pb));

  auto back = ProgramMIR::try_decode(bytes);
  ASSERT_TRUE(back);
  std::vector<InstructionId> ids;
  for (const auto& [id, op] : back->instructions) ids.push_back(id);
  // Ids are ordered as signed numbers. Ordered by their raw bits, -2 would come last.
  EXPECT_EQ(ids, (std::vector<InstructionId>{-2, 0, 5, 40}));
  std::vector<std::string> files;
  for (const auto& [name, text] : back->source_files) files.push_back(name);
  EXPECT_EQ(files, (std::vector<std::string>{"a", "a.py", "z.py", "\xC3\xA9.py"}));
  // Rewriting a decoded program gives the bytes it was read from.
  EXPECT_EQ(encode(*back), bytes);
}

// Unlike instruction and function ids, a repeated file name is not refused; the entry read last
// wins.
TEST(StoredForm, SourceFileRepeatedInTheFileKeepsTheLaterText) {
  Out o;
  o.empty_collections(6).u64(2).text("m").text("old").text("m").text("new");
  auto p = ProgramMIR::try_decode(o.b);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->source_files, (std::map<std::string, std::string>{{"m", "new"}}));
}

TEST(ProgramModel, LookupsAndCopies) {
  ProgramMIR p = ProgramBuilder{}
                     .op(input_ref(3, T::integer()))
                     .fn([] {
                       QuonFunction f = function(7, "f", {T::integer()}, T::integer());
                       // Instruction 11 exists only in the body of function 7, so the lookup by id
                       // on the program must not find it.
                       f.instructions.emplace(11, input_ref(11, T::boolean()));
                       return f;
                     }())
                     .fn(function(8, "g", {}, T::boolean()))
                     .build();
  EXPECT_EQ(p.operation(3)->get().id(), 3);
  struct Missing {
    InstructionId id;
    const char* text;
  } missing[] = {
      {11, "program doesn't contain any instruction with id 11"},  // only in a function body
      {-42, "program doesn't contain any instruction with id -42"},
  };
  for (const auto& m : missing) {
    auto r = p.operation(m.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), m.text);
  }
  // An unknown function gives a null pointer, whereas an unknown operation gives an error with a
  // text.
  ASSERT_NE(p.function(8), nullptr);
  EXPECT_EQ(p.function(8)->function, "g");
  EXPECT_EQ(p.function(9), nullptr);

  // A copy is complete and usable after its source is gone.
  auto source = std::make_unique<ProgramMIR>(p);
  ProgramMIR copy = *source;
  // The bytes are taken while the source still exists, because the comparison comes after its
  // destruction.
  const Bytes before = encode(*source);
  source.reset();
  EXPECT_EQ(encode(copy), before);
  // Reads into a function body of the copy, which would fail if the copy still shared that data
  // with the destroyed source.
  EXPECT_EQ(copy.functions.at(0).instructions.at(11).ty(), T::boolean());
}

TEST(ProgramModel, AccessorsReadTheOutputTypeAndPosition) {
  // The two types of the cast differ on purpose: ty() must give the output type SecretInteger, not
  // the Boolean stored in the other field.
  const Operation cast = Cast{1, T::boolean(), 2, T::secret_integer(), at(1)};
  EXPECT_EQ(cast.ty(), T::secret_integer());
  // A function call names its output type return_type, yet the common accessor has to find it.
  const Operation call = QuonFunctionCall{2, 9, T::secret_boolean(), at(2), {}};
  EXPECT_EQ(call.ty(), T::secret_boolean());
  EXPECT_EQ(call.source_ref(), at(2));
  // Works because every_kind places each operation at the line equal to its id.
  for (const auto& c : every_kind()) EXPECT_EQ(c.op.source_ref().lineno, static_cast<std::uint32_t>(c.op.id()));

  // The type queries look at the variant alone.
  for (const T& t : {T::secret_unsigned_integer(), T::shamir_share_unsigned_integer(),
                     T::shamir_particle_unsigned_integer(), array(T::unsigned_integer(), 1)}) {
    // Secret and shared forms count as different types, and an array is not judged by its inner
    // type.
    EXPECT_FALSE(is_unsigned_integer(t)) << t.debug();
  }
  EXPECT_TRUE(is_unsigned_integer(T::unsigned_integer()));
  EXPECT_TRUE(is_boolean(T::boolean()));
  EXPECT_FALSE(is_boolean(T::secret_boolean()));
  EXPECT_TRUE(is_secret_boolean(T::secret_boolean()));
  EXPECT_FALSE(is_secret_boolean(T::shamir_share_boolean()));
  EXPECT_FALSE(tuple(T::integer(), T::integer()).as_array());
  EXPECT_FALSE(array(T::integer(), 1).as_tuple());
}

}  // namespace
