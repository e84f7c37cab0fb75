// Every scalar operation at each of the three widths, signed and unsigned, over operands at the
// edges of the field (0, ±1, ±h, values that overflow when combined), against Python integers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program_builder.hpp"
#include "testkit/oracle.hpp"

namespace cluster::interpreter::testing {
namespace scalar_table_test {

// `name` is the word written to the Python oracle and `kind` selects the operation built for the
// evaluator. A row must pair the two correctly, or different operations are compared.
struct OpCase {
  const char* name;
  mir::OperationKind kind;
};

// Right operands that are amounts (shifts, exponents) are public unsigned integers.
bool takes_amount(mir::OperationKind k) {
  // For these operations the table takes its right operands from `amounts` and passes them as
  // public values, even when the left operand is signed.
  return k == mir::OperationKind::LeftShift || k == mir::OperationKind::RightShift ||
         k == mir::OperationKind::TruncPr || k == mir::OperationKind::Power;
}
bool compares(mir::OperationKind k) {
  using K = mir::OperationKind;
  // These operations yield a secret boolean, so their output type differs from the operand type.
  return k == K::LessThan || k == K::LessOrEqualThan || k == K::GreaterThan || k == K::GreaterOrEqualThan ||
         k == K::Equals || k == K::PublicOutputEquality;
}

// The ids are fixed: the result is operation 3 over inputs 1 and 2, as the test below lays them
// out. The default branch builds PublicOutputEquality, so a kind added to `ops` needs its own case
// here or it is silently tested as that comparison.
Operation binary_op(mir::OperationKind kind, T ty) {
  using K = mir::OperationKind;
  switch (kind) {
    case K::Addition:
      return two<mir::Addition>(3, 1, 2, ty);
    case K::Subtraction:
      return two<mir::Subtraction>(3, 1, 2, ty);
    case K::Multiplication:
      return two<mir::Multiplication>(3, 1, 2, ty);
    case K::Division:
      return two<mir::Division>(3, 1, 2, ty);
    case K::Modulo:
      return two<mir::Modulo>(3, 1, 2, ty);
    case K::Power:
      return two<mir::Power>(3, 1, 2, ty);
    case K::LeftShift:
      return two<mir::LeftShift>(3, 1, 2, ty);
    case K::RightShift:
      return two<mir::RightShift>(3, 1, 2, ty);
    case K::TruncPr:
      return two<mir::TruncPr>(3, 1, 2, ty);
    case K::LessThan:
      return two<mir::LessThan>(3, 1, 2, ty);
    case K::LessOrEqualThan:
      return two<mir::LessOrEqualThan>(3, 1, 2, ty);
    case K::GreaterThan:
      return two<mir::GreaterThan>(3, 1, 2, ty);
    case K::GreaterOrEqualThan:
      return two<mir::GreaterOrEqualThan>(3, 1, 2, ty);
    case K::Equals:
      return two<mir::Equals>(3, 1, 2, ty);
    default:
      return two<mir::PublicOutputEquality>(3, 1, 2, ty);
  }
}

const std::vector<OpCase> ops = {
    {"add", mir::OperationKind::Addition},
    {"sub", mir::OperationKind::Subtraction},
    {"mul", mir::OperationKind::Multiplication},
    {"div", mir::OperationKind::Division},
    {"mod", mir::OperationKind::Modulo},
    {"pow", mir::OperationKind::Power},
    {"shl", mir::OperationKind::LeftShift},
    {"shr", mir::OperationKind::RightShift},
    {"trunc", mir::OperationKind::TruncPr},
    {"lt", mir::OperationKind::LessThan},
    {"le", mir::OperationKind::LessOrEqualThan},
    {"gt", mir::OperationKind::GreaterThan},
    {"ge", mir::OperationKind::GreaterOrEqualThan},
    {"eq", mir::OperationKind::Equals},
    {"peq", mir::OperationKind::PublicOutputEquality},
};

// `op` points into `ops`, which lives for the whole run, so the cases can share its entries
// without copying them.
struct Case {
  int bits;
  const OpCase* op;
  bool is_signed;
  BigInt a;
  BigInt b;
};

// Operands at the edges of the field of prime p.
std::vector<BigInt> edge_operands(const Field& f, bool is_signed) {
  const BigInt& h = f.half();
  // h is odd for all three primes, so h / 2 + 1 added to itself is h + 1, the smallest sum that
  // wraps, giving -h.
  if (is_signed) return {0, 1, -1, 2, -7, 12345678901, h, -h, h - 1, -(h - 1), h / 2 + 1, -(h / 2 + 1)};
  const BigInt& p = f.prime();
  // In the unsigned reading p / 2 + 3 is h + 3. Doubled it is 2h + 6 = p + 5, which wraps to 5.
  return {0, 1, 2, 7, 12345678901, h, h + 1, p - 1, p - 2, p / 2 + 3};
}

// The values sit on and next to the widths 64, 128 and 256, and 300 lies beyond all of them. p - 1
// must stay last, because the test removes it with `pop_back` for the shifts.
std::vector<BigInt> amounts(const Field& f) { return {0, 1, 3, 63, 64, 65, 127, 128, 255, 256, 300, f.prime() - 1}; }

TEST(InterpreterScalarTable, MatchesPythonIntegersAtEveryWidth) {
  // The order matters: the checking loop finds the field for 64, 128 or 256 bits at index 0, 1 or
  // 2.
  const std::vector<std::pair<int, Field>> fields = {{64, field64()}, {128, field128()}, {256, field256()}};
  std::vector<Case> cases;
  for (const auto& [bits, f] : fields) {
    for (const OpCase& op : ops) {
      for (bool is_signed : {true, false}) {
        const auto lefts = edge_operands(f, is_signed);
        // Shifting by p - 1 only adds cost for the same answer as 300; it stays for the power.
        auto rights = takes_amount(op.kind) ? amounts(f) : edge_operands(f, is_signed);
        if (op.kind != mir::OperationKind::Power && takes_amount(op.kind)) rights.pop_back();
        // `op` is a reference to the element in `ops`, so its address stays valid after the loop.
        // A loop variable held by value would leave dangling pointers here.
        for (const BigInt& a : lefts)
          for (const BigInt& b : rights) cases.push_back({bits, &op, is_signed, a, b});
      }
    }
  }
  // All cases go to the oracle in one request, so Python starts once instead of once for each of
  // the 11,022 cases. A line reads like "64 div s -7 2".
  std::ostringstream request;
  for (const Case& c : cases) {
    request << c.bits << ' ' << c.op->name << ' ' << (c.is_signed ? 's' : 'u') << ' ' << c.a << ' ' << c.b << '\n';
  }
  // The script's path is relative, so the test has to run from the directory that contains
  // `tests`.
  const auto answers = testkit::run("python3 tests/cluster/interpreter/tests/oracle/scalar_ops.py", request.str());
  ASSERT_TRUE(answers.has_value()) << "the Python oracle did not run";
  std::istringstream lines(*answers);

  std::size_t checked = 0;
  for (const Case& c : cases) {
    std::string expected;
    // Answers are matched to cases by position alone, so this loop must go through `cases` in the
    // same order as the one that wrote the request.
    ASSERT_TRUE(std::getline(lines, expected)) << "the oracle gave fewer answers than cases";
    const Field& f = c.bits == 64 ? fields[0].second : c.bits == 128 ? fields[1].second : fields[2].second;
    const T operand_type = c.is_signed ? T::secret_integer() : T::secret_unsigned_integer();
    const T right_type = takes_amount(c.op->kind) ? T::unsigned_integer() : operand_type;
    const T out_type = compares(c.op->kind) ? T::secret_boolean() : operand_type;
    ProgramBuilder b;
    b.in("a", operand_type).in("b", right_type);
    b.op(input(1, operand_type, "a")).op(input(2, right_type, "b")).op(binary_op(c.op->kind, out_type));
    b.out("r", 3, out_type);
    Inputs in;
    in["a"] = c.is_signed ? sint(f, c.a) : suint(f, c.a);
    // An amount is encoded as a public unsigned integer, which admits values up to p - 1, above
    // the signed range.
    in["b"] = takes_amount(c.op->kind) ? puint(f, c.b) : c.is_signed ? sint(f, c.b) : suint(f, c.b);
    const auto result = evaluate(b.build(), in, f);
    const std::string label = std::to_string(c.bits) + " " + c.op->name + (c.is_signed ? " signed " : " unsigned ") +
                              c.a.str() + " " + c.b.str();
    // Division by zero is the only error accepted here. Exponents are unsigned in this table, so a
    // negative one cannot occur.
    if (expected == "err") {
      ASSERT_FALSE(result.has_value()) << label;
      EXPECT_EQ(result.error().kind, InterpreterErrorKind::DivisionByZero) << label;
    } else {
      ASSERT_TRUE(result.has_value()) << label << ": " << result.error().detail;
      ASSERT_EQ(result->size(), 1u);
      // The comparison is on decimal text, so a boolean result has to match the oracle's 0 or 1.
      EXPECT_EQ(leaves(result->front().value, f).at(0).str(), expected) << label;
    }
    ++checked;
  }
  EXPECT_EQ(checked, cases.size());
}

// The moduli the evaluator is handed are the ones the oracle and the client encoding use.
TEST(InterpreterScalarTable, FieldsAreTheThreeSafePrimes) {
  EXPECT_EQ(field64().prime(), BigInt("0xffffffffc0200003"));
  // This is (p - 1) / 2 for the 64-bit prime, the largest value in the signed reading.
  EXPECT_EQ(field64().half(), BigInt("9223372036318953473"));
  EXPECT_EQ(field128().prime(), BigInt("0xffffffffffffffffffffffff61400003"));
  EXPECT_EQ(field256().prime(), BigInt("0xffffffffffffffffffffffffffffffffffffffffffffffffffffffff98c00003"));
}

}  // namespace scalar_table_test
}  // namespace cluster::interpreter::testing
