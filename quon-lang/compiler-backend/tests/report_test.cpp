// The validation report and its text form.
#include <gtest/gtest.h>

#include "compiler_backend/validators/report.hpp"
#include "program_fixtures.hpp"

namespace {

using namespace compiler_backend::testing;
using compiler_backend::validators::ExpectedType;
using compiler_backend::validators::ValidationReport;

TEST(ValidationReport, EmptyIsValid) {
  ValidationReport report;
  EXPECT_TRUE(report.is_valid());
  // into_lines can be called only on an rvalue, hence the move even for an empty report.
  EXPECT_TRUE(std::move(report).into_lines().empty());
}

// Gives each finding its own line number, so the positions read back below show which call filed
// which issue.
TEST(ValidationReport, BuildersAppendOneIssueEach) {
  ValidationReport report;
  // Equal types still give the issue: deciding a mismatch is the caller's work.
  report.add_type_mismatch(T::integer(), T::integer(), at(1));
  // The same text at another position gives the same line, and nothing is merged.
  report.add_type_mismatch(T::integer(), T::integer(), at(2));
  // The expectation is a bare word here, not a type; both forms end up between the same backticks.
  report.add_unexpected_type(ExpectedType::name("Array"), Random{3, array(T::boolean(), 2), at(3)});
  report.add_forbidden_operand(Power{4, 1, 2, T::integer(), at(4)}, Operation(Random{5, T::secret_integer(), at(5)}),
                               "left");
  report.add_operation_issue(Input{T::integer(), "P", "x", "", at(6)}, "input x is repeated 2 times");
  EXPECT_FALSE(report.is_valid());
  // Asserted, so a wrong count ends the test before the details are compared.
  ASSERT_EQ(report.issues().size(), 5u);
  std::vector<std::uint32_t> lines;
  for (const auto& issue : report.issues()) lines.push_back(issue.source_ref.lineno);
  // There is no 5 in the list, because a forbidden operand is filed under the operation that
  // refuses it.
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 2, 3, 4, 6}));
  // Has to come last, since it empties the report.
  EXPECT_EQ(std::move(report).into_lines(),
            (std::vector<std::string>{
                "expected `Integer`, found `Integer`",
                "expected `Integer`, found `Integer`",
                "expected `Array`, found `Array { inner_type: Boolean, size: 2 }`",
                "Power's left operand is forbidden: random operations cannot be used as Power operands (Allowed "
                "operands are: public values, literals and inputs)",
                "input x is repeated 2 times",
            }));
}

}  // namespace
