// The secret integer classes: `SecretInteger`, `SecretNonZeroInteger`, `SecretUnsignedInteger`
// and `SecretNonZeroUnsignedInteger`. All four refuse zero at construction (with their own
// message) and accept it through the `value` setter. The two non-zero classes are not module
// attributes: their instances reach Python only as results.
#pragma once

#include "basic_types/types/secret_integers.hpp"
#include "integer_class.hpp"

namespace py_corvane_client::secrets {

// Builds a class docstring by joining adjacent string literals, so each argument must be a literal
// and not a pointer or a constant. `cls` opens the text signature line and must be the Python
// class name. `what` carries its own article, as in "an integer". `raises` is either empty or a
// whole section ending in a blank line, because the Example heading follows it directly. `warning`
// must fit on one line: only its start gets the indentation that keeps it inside the warning
// directive.
#define CORVANE_SECRET_INTEGER_DOC(cls, what, raises, warning)                             \
  cls "(value)\n--\n\n"                                                                    \
      "This is a :py:class:`" cls                                                          \
      "` class used to\n"                                                                  \
      "encode a secret as " what                                                           \
      ".\n\n"                                                                              \
      "Note: `__eq__` method is implemented to compare two values.\n\n"                    \
      "Arguments\n---------\nvalue : int\n  Value of the secret encoded element.\n\n"      \
      "Returns\n-------\n" cls "\n  Instance of the :py:class:`" cls "` class.\n\n" raises \
      "Example\n-------\n\n.. code-block:: py3\n\n"                                        \
      "    import py_corvane_client as corvane\n\n"                                        \
      "    sec_1 = corvane." cls "(1)\n    sec_2 = corvane." cls                           \
      "(2)\n"                                                                              \
      "    print(\"Are the secret values the same? \", sec_1 == sec_2)\n\n"                \
      ".. code-block:: text\n\n    >>> Are the secret values the same?  False\n\n"         \
      ".. warning::\n\n   " warning

// One text serves both the getter and the setter. `cls` must be a string literal here too.
#define CORVANE_VALUE_DOC(cls)                                            \
  "Getter and setter for the `value` inside a \n:py:class:`" cls          \
  "` instance.\n\n"                                                       \
  "Returns\n-------\nint\n  The value of the secret encoded element.\n\n" \
  "Example\n-------\n\n.. code-block:: py3\n\n"                           \
  "    sec = corvane." cls                                                \
  "(1)\n    print(\"Secret value: \", sec.value)\n    sec.value = 2\n"    \
  "    print(\"Secret value: \", sec.value)\n\n"                          \
  ".. code-block:: text\n\n    >>> Secret value: 1\n    >>> Secret value: 2"

// Ends in a blank line so that the Example heading starts a new section; the signed classes pass
// an empty literal instead.
#define CORVANE_UNSIGNED_RAISES \
  "Raises\n------\nOverflowError: can't convert negative int to unsigned\n  When the value is negative.\n\n"

// The held numbers: the library's secret integers, in storage wiped when released.
struct SignedSecretNumber {
  using Number = basic_types::SecretInt;
  // Takes either sign and has no failure path, unlike the unsigned counterpart.
  static Number from_big(const python::BigInt& v) { return Number(v); }
  // The result is a BigInt of its own; the held number is left unchanged.
  static python::BigInt to_big(const Number& n) { return python::BigInt(n.value()); }
};
// A number that from_integer refuses would become a default Number here, with no error. Traits
// deriving from this struct must therefore keep is_unsigned true, in agreement with the rule on
// negatives below.
struct UnsignedSecretNumber {
  using Number = basic_types::SecretUint;
  // Only called with non-negative numbers (the conversion refuses negatives first).
  static Number from_big(const python::BigInt& v) { return Number::from_integer(v).value_or(Number()); }
  static python::BigInt to_big(const Number& n) { return python::BigInt(n.value()); }
};

// What IntegerClass needs to know of one Python class: the number type and its conversions come
// from the base, the names, texts and sign rule from here. The class name is repeated in name,
// qualified_name and both docstrings, so a rename has to touch all of them.
struct SecretIntegerTraits : SignedSecretNumber {
  static constexpr const char* name = "SecretInteger";
  static constexpr const char* qualified_name = "py_corvane_client.SecretInteger";
  // Negative values are allowed: SecretInteger(-1) is valid.
  static constexpr bool is_unsigned = false;
  // The text for SecretInteger(0); a zero that arrives as a result or through the setter does not
  // meet it.
  static constexpr const char* zero_message = "Providing zero as SecretInteger leaks information";
  static constexpr const char* doc = CORVANE_SECRET_INTEGER_DOC("SecretInteger", "an integer", "",
                                                                "Providing zero as SecretInteger leaks information.");
  static constexpr const char* value_doc = CORVANE_VALUE_DOC("SecretInteger");
};
// Holds the same Number as SecretIntegerTraits. The separate traits type is what makes
// IntegerClass a different C++ class, and so lets secret_to_py give non-zero values a Python type
// of their own.
struct SecretNonZeroIntegerTraits : SignedSecretNumber {
  static constexpr const char* name = "SecretNonZeroInteger";
  static constexpr const char* qualified_name = "py_corvane_client.SecretNonZeroInteger";
  static constexpr bool is_unsigned = false;
  static constexpr const char* zero_message = "Providing zero as SecretInteger is not possible";
  static constexpr const char* doc = CORVANE_SECRET_INTEGER_DOC(
      "SecretNonZeroInteger", "a non zero integer", "", "Providing zero as SecretNonZeroInteger is not possible.");
  static constexpr const char* value_doc = CORVANE_VALUE_DOC("SecretNonZeroInteger");
};
// The unsigned base changes the stored number to SecretUint, so is_unsigned and the extra Raises
// section in the docstring change with it.
struct SecretUnsignedIntegerTraits : UnsignedSecretNumber {
  static constexpr const char* name = "SecretUnsignedInteger";
  static constexpr const char* qualified_name = "py_corvane_client.SecretUnsignedInteger";
  static constexpr bool is_unsigned = true;
  static constexpr const char* zero_message = "Providing zero as SecretUnsignedInteger leaks information";
  static constexpr const char* doc =
      CORVANE_SECRET_INTEGER_DOC("SecretUnsignedInteger", "an unsigned integer", CORVANE_UNSIGNED_RAISES,
                                 "Providing zero as SecretUnsignedInteger leaks information.");
  static constexpr const char* value_doc = CORVANE_VALUE_DOC("SecretUnsignedInteger");
};
// Differs from SecretUnsignedIntegerTraits in names and texts only; the number type and the sign
// rule are the same.
struct SecretNonZeroUnsignedIntegerTraits : UnsignedSecretNumber {
  static constexpr const char* name = "SecretNonZeroUnsignedInteger";
  // The name is set although register_classes adds no module attribute for this class.
  static constexpr const char* qualified_name = "py_corvane_client.SecretNonZeroUnsignedInteger";
  static constexpr bool is_unsigned = true;
  static constexpr const char* zero_message = "Providing zero as SecretNonZeroUnsignedInteger is not possible";
  static constexpr const char* doc = CORVANE_SECRET_INTEGER_DOC(
      "SecretNonZeroUnsignedInteger", "an unsigned integer that is not zero", CORVANE_UNSIGNED_RAISES,
      "Providing zero as SecretNonZeroUnsignedInteger is not possible.");
  static constexpr const char* value_doc = CORVANE_VALUE_DOC("SecretNonZeroUnsignedInteger");
};

using SecretInteger = IntegerClass<SecretIntegerTraits>;
using SecretNonZeroInteger = IntegerClass<SecretNonZeroIntegerTraits>;
using SecretUnsignedInteger = IntegerClass<SecretUnsignedIntegerTraits>;
using SecretNonZeroUnsignedInteger = IntegerClass<SecretNonZeroUnsignedIntegerTraits>;

}  // namespace py_corvane_client::secrets
