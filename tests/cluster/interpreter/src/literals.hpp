// The values of a program's literals, written as text in the program file.
#pragma once

#include <expected>
#include <string_view>

#include "cluster/interpreter/error.hpp"
#include "cluster/interpreter/field.hpp"
#include "cluster/interpreter/values.hpp"

namespace cluster::interpreter::detail {

// A scalar literal: decimal digits with an optional leading "-" for the integer kinds, "true" or
// "false" (any case) for the booleans. `BadLiteral` for anything else, a value outside the
// kind's range, or a compound type.
std::expected<FieldValue, InterpreterError> parse_literal(std::string_view text, const QuonType& type,
                                                          const Field& field);

}  // namespace cluster::interpreter::detail
