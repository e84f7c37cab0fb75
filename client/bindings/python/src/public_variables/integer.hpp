// The public integer classes `PublicVariableInteger` and `PublicVariableUnsignedInteger`: any
// number (zero and, for the signed class, negatives included); no zero check.
#pragma once

#include "integer_class.hpp"

namespace py_corvane_client::public_variables {

#define CORVANE_PUBLIC_INTEGER_DOC(cls, what, raises)                                      \
  cls "(value)\n--\n\n"                                                                    \
      "This is a :py:class:`" cls                                                          \
      "` class used to\n"                                                                  \
      "encode a public variable value as " what                                            \
      ".\n\n"                                                                              \
      "Note: `__eq__` method is implemented to allow to compare two integers.\n\n"         \
      "Arguments\n---------\nvalue : int\n  Value of the public encoded element.\n\n"      \
      "Returns\n-------\n" cls "\n  Instance of the :py:class:`" cls "` class.\n\n" raises \
      "Example\n-------\n\n.. code-block:: py3\n\n"                                        \
      "    import py_corvane_client as corvane\n\n"                                        \
      "    pub_var_1 = corvane." cls "(1)\n    pub_var_2 = corvane." cls                   \
      "(2)\n\n"                                                                            \
      "    print(\"Are the public variables the same? \", pub_var_1 == pub_var_2)\n\n"     \
      ".. code-block:: text\n\n    >>> Are the public variables the same?  False"

#define CORVANE_PUBLIC_VALUE_DOC(cls)                                                       \
  "Getter and setter for the `value` inside a \n:py:class:`" cls                            \
  "` instance.\n\n"                                                                         \
  "Returns\n-------\nint\n  The value of the public integer.\n\n"                           \
  "Example\n-------\n\n.. code-block:: py3\n\n"                                             \
  "    pub_var = corvane." cls                                                              \
  "(1)\n    print(\"Public variable value is: \", pub_var.value)\n"                         \
  "    pub_var.value = 2\n    print(\"Public variable value is now: \", pub_var.value)\n\n" \
  ".. code-block:: text\n\n    >>> Public variable value is: 1\n    >>> Public variable value is now: 2"

struct PublicNumber {
  using Number = python::BigInt;
  static const Number& from_big(const python::BigInt& v) { return v; }
  static const python::BigInt& to_big(const Number& n) { return n; }
};

struct PublicVariableIntegerTraits : PublicNumber {
  static constexpr const char* name = "PublicVariableInteger";
  static constexpr const char* qualified_name = "py_corvane_client.PublicVariableInteger";
  static constexpr bool is_unsigned = false;
  static constexpr const char* zero_message = nullptr;
  static constexpr const char* doc = CORVANE_PUBLIC_INTEGER_DOC("PublicVariableInteger", "an integer", "");
  static constexpr const char* value_doc = CORVANE_PUBLIC_VALUE_DOC("PublicVariableInteger");
};
struct PublicVariableUnsignedIntegerTraits : PublicNumber {
  static constexpr const char* name = "PublicVariableUnsignedInteger";
  static constexpr const char* qualified_name = "py_corvane_client.PublicVariableUnsignedInteger";
  static constexpr bool is_unsigned = true;
  static constexpr const char* zero_message = nullptr;
  static constexpr const char* doc = CORVANE_PUBLIC_INTEGER_DOC(
      "PublicVariableUnsignedInteger", "an unsigned integer",
      "Raises\n------\nOverflowError: can't convert negative int to unsigned\n  Raises an error when a negative "
      "integer value is used.\n\n");
  static constexpr const char* value_doc = CORVANE_PUBLIC_VALUE_DOC("PublicVariableUnsignedInteger");
};

using PublicVariableInteger = IntegerClass<PublicVariableIntegerTraits>;
using PublicVariableUnsignedInteger = IntegerClass<PublicVariableUnsignedIntegerTraits>;

}  // namespace py_corvane_client::public_variables
