// The contract ABI: type texts, encoding against the published examples, strict decoding of hostile
// data, events with indexed topics, custom errors and the JSON description.
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "eth/abi/codec.hpp"
#include "eth/abi/description.hpp"
#include "eth/abi/json.hpp"
#include "eth/keccak.hpp"

namespace abi_test {

using eth::Bytes;
using eth::U256;
using eth::abi::Type;
using eth::abi::Value;

std::string hex(std::span<const std::uint8_t> b) { return core::to_hex(b); }
Bytes unhex(std::string_view h) { return *core::from_hex(h); }
// Pads on the left to one 32-byte word, the layout of numbers, offsets and lengths: word("45") is
// 62 zeros and then 45. More than 64 digits would wrap the unsigned subtraction, so an argument
// must fit one word.
std::string word(std::string_view h) { return std::string(64 - h.size(), '0') + std::string(h); }
// Pads on the right, the layout of byte strings and text: right("6f6e65") keeps the three bytes in
// front and adds 58 zeros.
std::string right(std::string_view h) { return std::string(h) + std::string(64 - h.size(), '0'); }

std::vector<Type> types(std::initializer_list<const char*> texts) {
  std::vector<Type> out;
  for (auto t : texts) out.push_back(*Type::parse(t));
  return out;
}

eth::abi::Function function(const char* name, std::initializer_list<const char*> inputs) {
  eth::abi::Function f{name, {}, {}, eth::abi::StateMutability::NonPayable};
  for (auto t : inputs) f.inputs.push_back({"", *Type::parse(t), t, false});
  return f;
}

TEST(AbiType, ParsesAndPrintsCanonicalText) {
  struct Case {
    const char* text;
    const char* canonical;
    bool dynamic;
    std::size_t head;
  };
  // The head holds a static type in full and a dynamic one as a single 32-byte offset.
  // uint256[2][3] is 3 times 2 words, 192 bytes, while (uint256,string)[2] is dynamic through its
  // element and shrinks to one offset. The canonical text drops the word tuple and widens uint,
  // because selectors are hashed from it.
  for (const Case& c :
       {Case{"uint", "uint256", false, 32}, Case{"int8", "int8", false, 32}, Case{"bytes32", "bytes32", false, 32},
        Case{"bytes", "bytes", true, 32}, Case{"(bytes32,uint256)[]", "(bytes32,uint256)[]", true, 32},
        Case{"tuple(uint256,address)", "(uint256,address)", false, 64}, Case{"uint256[3][]", "uint256[3][]", true, 32},
        Case{"uint256[2][3]", "uint256[2][3]", false, 192},
        Case{"(uint256,string)[2]", "(uint256,string)[2]", true, 32}}) {
    auto t = Type::parse(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().display();
    EXPECT_EQ(t->canonical(), c.canonical);
    EXPECT_EQ(t->is_dynamic(), c.dynamic) << c.text;
    EXPECT_EQ(t->head_size(), c.head) << c.text;
  }
  // Integer widths must be multiples of 8 from 8 to 256 without a leading zero, and fixed bytes
  // run from 1 to 32. Zero-length arrays, empty tuples and trailing commas are refused too.
  for (const char* bad : {"", "uint7", "uint264", "int0", "bytes0", "bytes33", "uint08", "foo", "()", "(uint256",
                          "uint256[", "uint256[0]", "uint256[x]", "(uint256,)", "address payable"}) {
    auto t = Type::parse(bad);
    EXPECT_FALSE(t.has_value()) << bad;
    if (!t) {
      EXPECT_EQ(t.error().kind(), eth::AbiError::Kind::InvalidType);
    }
  }
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "(";
  EXPECT_FALSE(Type::parse(deep + "uint256").has_value());
}

TEST(AbiEncode, MatchesPublishedExamples) {
  struct Case {
    eth::abi::Function f;
    std::vector<Value> args;
    std::string expected;
  };
  // Offsets count from the start of the arguments, after the selector. For sam the head is three
  // words, so the bytes tail starts at 0x60; its length word and one padded data word take 0x40,
  // which puts the array at 0xa0. In g the inner arrays count from just behind the outer length:
  // two offset words make 0x40, and the first inner array's three words move the second to 0xa0.
  const std::vector<Case> cases = {
      {function("baz", {"uint32", "bool"}), {Value(69), Value(true)}, "cdcd77c0" + word("45") + word("1")},
      {function("sam", {"bytes", "bool", "uint256[]"}),
       {Value(Bytes{'d', 'a', 'v', 'e'}), Value(true), Value(Value::List{1, 2, 3})},
       "a5643bf2" + word("60") + word("1") + word("a0") + word("4") + right("64617665") + word("3") + word("1") +
           word("2") + word("3")},
      {function("f", {"uint256", "uint32[]", "bytes10", "bytes"}),
       {Value(0x123), Value(Value::List{0x456, 0x789}), Value(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}),
        Value(std::string("Hello, world!"))},
       "8be65246" + word("123") + word("80") + right("31323334353637383930") + word("e0") + word("2") + word("456") +
           word("789") + word("d") + right("48656c6c6f2c20776f726c6421")},
      {function("g", {"uint256[][]", "string[]"}),
       {Value(Value::List{Value(Value::List{1, 2}), Value(Value::List{3})}), Value(Value::List{"one", "two", "three"})},
       "2289b18c" + word("40") + word("140") + word("2") + word("40") + word("a0") + word("2") + word("1") + word("2") +
           word("1") + word("3") + word("3") + word("60") + word("a0") + word("e0") + word("3") + right("6f6e65") +
           word("3") + right("74776f") + word("5") + right("7468726565")},
  };
  for (const auto& c : cases) {
    auto data = c.f.encode_call(c.args);
    ASSERT_TRUE(data.has_value()) << c.f.signature() << ": " << data.error().display();
    EXPECT_EQ(hex(*data), c.expected) << c.f.signature();
    // Decoding the arguments gives the values back (strings stay strings, bytes stay bytes).
    auto back = eth::abi::decode(eth::abi::types_of(c.f.inputs), std::span(*data).subspan(4));
    ASSERT_TRUE(back.has_value()) << back.error().display();
    // f passes text for its bytes parameter, which the encoder accepts, but decoding yields a byte
    // value, so a comparison with the original arguments would fail.
    if (c.f.name != "f") {
      EXPECT_EQ(*back, c.args) << c.f.signature();
    }
  }
}

TEST(AbiEncode, BookServiceCallData) {
  const auto f = function("bookService", {"uint256", "(bytes32,uint256)[]"});
  EXPECT_EQ(hex(f.selector()), "8b54c935");
  const eth::H256 alpha = eth::keccak256("ALPHA");
  const eth::H256 modulo = eth::keccak256("PREP-MODULO");
  auto data = f.encode_call({Value(U256(1)), Value(Value::List{Value(Value::List{Value(alpha), Value(4)}),
                                                               Value(Value::List{Value(modulo), Value(2)})})});
  ASSERT_TRUE(data.has_value());
  // The tuples are static, so they follow the length word directly, without offsets of their own.
  // The array starts at 0x40, behind the two head words.
  EXPECT_EQ(hex(*data),
            "8b54c935" + word("1") + word("40") + word("2") + hex(alpha) + word("4") + hex(modulo) + word("2"));
  // 2^127 is an 8 followed by 31 zeros in hex, too wide for a 64-bit integer. An empty array still
  // takes its offset and a zero length word.
  auto empty = f.encode_call({Value(U256(1) << 127), Value(Value::List{})});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(hex(*empty), "8b54c935" + word("8" + std::string(31, '0')) + word("40") + word("0"));
}

TEST(AbiEncode, RejectsValuesThatDoNotFit) {
  struct Case {
    const char* type;
    Value value;
  };
  // The encoder does not truncate, pad or convert. 256 is one above the uint8 range, 128 one above
  // the int8 maximum, three bytes do not fill bytes4, and a plain number is not taken for an
  // address or a bool. A list needs as many items as the array or tuple has.
  const Case cases[] = {{"uint8", Value(256)},
                        {"int8", Value(U256(128))},
                        {"bytes4", Value(Bytes{1, 2, 3})},
                        {"address", Value(U256(1))},
                        {"bool", Value(1)},
                        {"uint256[2]", Value(Value::List{1})},
                        {"(uint256,bool)", Value(Value::List{1})},
                        {"string", Value(true)}};
  for (const auto& c : cases) {
    auto r = eth::abi::encode(types({c.type}), {c.value});
    ASSERT_FALSE(r.has_value()) << c.type;
    EXPECT_EQ(r.error().kind(), eth::AbiError::Kind::ValueMismatch) << c.type;
  }
  // int8 -1 is the all-ones word.
  auto minus_one = eth::abi::encode(types({"int8"}), {Value(std::numeric_limits<U256>::max())});
  // Signed values travel as 256-bit two's complement inside an unsigned U256, so the largest U256
  // is -1 and fits int8, while the plain 128 above does not.
  ASSERT_TRUE(minus_one.has_value());
  EXPECT_EQ(hex(*minus_one), std::string(64, 'f'));
  EXPECT_FALSE(eth::abi::encode(types({"uint256"}), {}).has_value());
}

TEST(AbiDecode, RefusesHostileData) {
  struct Case {
    const char* name;
    const char* type;
    std::string data;
  };
  // Padding and sign bits are checked, not ignored: 0x80 in an int8 would be 128, since -128 needs
  // the higher bytes set to ff, and the address case sets the bit just above its 160. Lengths are
  // held against the bytes that are left: 0x21 asks for 33 where 32 follow. A count of 2^64-1
  // would overflow 64 bits once multiplied by the 32-byte element size, so it has to be bounded
  // before such arithmetic.
  const Case cases[] = {
      {"empty", "uint256", ""},
      {"short word", "uint256", std::string(62, '0')},
      {"uint8 overflow", "uint8", word("100")},
      {"int8 not sign-extended", "int8", word("80")},
      {"address padding", "address", word("1" + std::string(40, '0'))},
      {"bool 2", "bool", word("2")},
      {"bytes4 padding", "bytes4", "01020304" + std::string(55, '0') + "1"},
      {"offset past end", "bytes", word("40")},
      {"huge offset", "bytes", std::string(64, 'f')},
      {"length past end", "bytes", word("20") + word("21") + std::string(64, '0')},
      {"huge array length", "uint256[]", word("20") + word("ffffffffffffffff")},
      {"array longer than data", "uint256[]", word("20") + word("3") + word("1") + word("2")},
      {"tuple array short", "(bytes32,uint256,uint256)[]", word("20") + word("1") + word("1") + word("2")},
  };
  for (const auto& c : cases) {
    auto r = eth::abi::decode(types({c.type}), unhex(c.data));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), eth::AbiError::Kind::InvalidData) << c.name;
    EXPECT_TRUE(r.error().display().starts_with("invalid ABI data: ")) << r.error().display();
  }
  // A self-referencing nested array cannot recurse without bound.
  std::string nested = word("20");
  // Each pair is a length of one and an offset to the pair behind it, with as many pairs as the
  // type has array levels. Offsets and lengths therefore agree with the type, and the refusal has
  // to come from a limit in the decoder.
  for (int i = 0; i < 40; ++i) nested += word("1") + word("20");
  std::string type = "uint256";
  for (int i = 0; i < 40; ++i) type += "[]";
  auto t = Type::parse(type);
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(eth::abi::decode({*t}, unhex(nested)).has_value());
}

// Hand-built event that the JSON test also uses as its reference. The text behind each type is the
// source-level name, which the signature leaves out.
eth::abi::Event service_booked() {
  return eth::abi::Event{"ServiceBooked",
                         {{"_id", Type::uint(), "uint256", true},
                          {"_payer", Type::address(), "address", true},
                          {"offsets", *Type::parse("(bytes32,uint256,uint256)[]"), "struct ElementOffset[]", false}},
                         false};
}

TEST(AbiEvent, DecodesIndexedTopicsAndData) {
  const auto ev = service_booked();
  EXPECT_EQ(ev.signature(), "ServiceBooked(uint256,address,(bytes32,uint256,uint256)[])");
  const auto payer = *eth::Address::parse("0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266");
  const eth::H256 alpha = eth::keccak256("ALPHA");
  const Bytes data = *eth::abi::encode({*Type::parse("(bytes32,uint256,uint256)[]")},
                                       {Value(Value::List{Value(Value::List{Value(alpha), Value(10), Value(14)})})});
  // Topic 0 is the hash of the signature, followed by the indexed arguments in declared order,
  // each widened to a 32-byte word.
  const std::vector<eth::H256> topics = {ev.topic(), eth::to_be_bytes(12), payer.to_word()};
  auto values = ev.decode_log(topics, data);
  ASSERT_TRUE(values.has_value()) << values.error().display();
  ASSERT_EQ(values->size(), 3u);
  // Values come back in declared order, whether they arrived as topics or as data. The accessors
  // are dereferenced unchecked, relying on the decoder to give each value its declared type.
  EXPECT_EQ(*(*values)[0].as_uint(), 12);
  EXPECT_EQ(*(*values)[1].as_address(), payer);
  const auto& offsets = *(*values)[2].as_list();
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0], Value(Value::List{Value(alpha), Value(10), Value(14)}));

  // An empty offsets list decodes to an empty list.
  auto empty = ev.decode_log(topics, unhex(word("20") + word("0")));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)[2].as_list()->empty());
}

TEST(AbiEvent, RejectsLogsOfOtherShapes) {
  const auto ev = service_booked();
  const auto owner_topic = eth::keccak256("OwnershipTransferred(address,address)");
  const eth::H256 one = eth::to_be_bytes(1);
  // An offset and a zero length form a valid empty list, so the cases that reuse it can fail only
  // because of their topics.
  const Bytes data = unhex(word("20") + word("0"));
  struct Case {
    const char* name;
    std::vector<eth::H256> topics;
    Bytes data;
  };
  // This event needs exactly three topics: the signature hash and two indexed arguments. The
  // foreign log has the right count and is told apart by topic 0. In the last case the word starts
  // with a 1 byte, inside the 12 bytes that must be zero in front of an address.
  const Case cases[] = {
      {"no topics", {}, data},
      {"foreign topic 0 with three topics", {owner_topic, one, one}, data},
      {"two topics", {ev.topic(), one}, data},
      {"four topics", {ev.topic(), one, one, one}, data},
      {"empty data", {ev.topic(), one, one}, {}},
      {"payer topic with dirty padding", {ev.topic(), one, std::array<std::uint8_t, 32>{1}}, data},
  };
  for (const auto& c : cases) {
    auto r = ev.decode_log(c.topics, c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), eth::AbiError::Kind::InvalidData) << c.name;
  }
}

// Tuples are spelled tuple[] with their members under components, which the reader has to fold
// into the canonical type. There is a receive entry but no fallback, so the two flags can be told
// apart.
constexpr const char* kJsonAbi = R"([
  {"type":"constructor","inputs":[],"stateMutability":"nonpayable"},
  {"type":"function","name":"bookService","stateMutability":"payable","outputs":[],
   "inputs":[{"name":"_clusterId","type":"uint256","internalType":"uint256"},
             {"name":"amounts","type":"tuple[]","internalType":"struct BlindingFactorsLib.Amount[]",
              "components":[{"name":"elementName","type":"bytes32","internalType":"bytes32"},
                            {"name":"amount","type":"uint256","internalType":"uint256"}]}]},
  {"type":"function","name":"getServicePrice","stateMutability":"view","inputs":[],
   "outputs":[{"name":"","type":"uint256","internalType":"uint256"}]},
  {"type":"event","name":"ServiceBooked","anonymous":false,
   "inputs":[{"name":"_id","type":"uint256","indexed":true,"internalType":"uint256"},
             {"name":"_payer","type":"address","indexed":true,"internalType":"address"},
             {"name":"offsets","type":"tuple[]","indexed":false,"internalType":"struct ElementOffset[]",
              "components":[{"name":"n","type":"bytes32"},{"name":"s","type":"uint256"},{"name":"e","type":"uint256"}]}]},
  {"type":"error","name":"NotEnoughPaid","inputs":[]},
  {"type":"error","name":"PriceNotSet","inputs":[]},
  {"type":"receive","stateMutability":"payable"}
])";

TEST(AbiDescription, ReadsJsonAndNamesCustomErrors) {
  auto d = eth::abi::description_from_json_text(kJsonAbi);
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_TRUE(d->constructor.has_value());
  EXPECT_TRUE(d->receive);
  EXPECT_FALSE(d->fallback);
  EXPECT_EQ(d->function_count(), 2u);
  EXPECT_EQ(d->event_count(), 1u);
  EXPECT_EQ(d->error_count(), 2u);
  const auto* book = d->function("bookService");
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->signature(), "bookService(uint256,(bytes32,uint256)[])");
  EXPECT_EQ(book->inputs[1].internal_type, "struct BlindingFactorsLib.Amount[]");
  EXPECT_EQ(book->state_mutability, eth::abi::StateMutability::Payable);
  // Topics hash just the name and the canonical types, so the member names inside the JSON tuple
  // make no difference.
  EXPECT_EQ(d->event("ServiceBooked")->topic(), service_booked().topic());
  EXPECT_EQ(d->function("getServicePrice")->state_mutability, eth::abi::StateMutability::View);

  for (const char* name : {"NotEnoughPaid", "PriceNotSet"}) {
    // An error without arguments reverts with nothing but its four selector bytes, so sel serves
    // both as the lookup key and as the complete data for decode.
    const auto sel = eth::selector_of(std::string(name) + "()");
    const auto* e = d->error_for_revert(sel);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->signature(), std::string(name) + "()");
    EXPECT_TRUE(e->decode(sel).has_value());
  }
  EXPECT_EQ(d->error_for_revert(eth::selector_of("Other()")), nullptr);
  // One byte is too short to hold a selector and yields null, just as an unknown selector does.
  EXPECT_EQ(d->error_for_revert(Bytes{0x01}), nullptr);

  for (const char* bad : {"{}", "[{\"type\":\"bogus\"}]", "[{\"type\":\"function\",\"inputs\":[{\"type\":\"uint7\"}]}]",
                          "[{\"type\":\"function\",\"inputs\":[{\"type\":\"tuple\"}]}]", "not json"}) {
    EXPECT_FALSE(eth::abi::description_from_json_text(bad).has_value()) << bad;
  }
}

}  // namespace abi_test
