// The error value of the program model and validation: message, contexts, texts.
#include <gtest/gtest.h>

#include "compiler_backend/error.hpp"

namespace {

using compiler_backend::Error;

TEST(Error, ContextsWrapTheMessage) {
  const Error plain("program doesn't contain any instruction with id 5");
  EXPECT_EQ(plain.display(), "program doesn't contain any instruction with id 5");
  EXPECT_EQ(plain.outermost(), plain.message());
  EXPECT_EQ(plain.cause(), std::nullopt);

  // Each call to context returns a new error with the added text outermost, so plain stays usable
  // for the comparisons below.
  const Error wrapped = plain.context("operation 7 (Addition)").context("operations validation");
  EXPECT_EQ(wrapped.outermost(), "operations validation");
  EXPECT_EQ(wrapped.message(), plain.message());
  EXPECT_EQ(wrapped.display(),
            "operations validation: operation 7 (Addition): program doesn't contain any instruction with id 5");
  // cause takes off only the outermost context. After two steps the bare message is left, and that
  // has no cause.
  EXPECT_EQ(wrapped.cause(), plain.context("operation 7 (Addition)"));
  EXPECT_EQ(wrapped.cause()->cause(), plain);
  // The debug form lists contexts from the outermost inwards, the same order as display.
  const std::string debug =
      "Error { context: [\"operations validation\", \"operation 7 (Addition)\"], message: \"program doesn't "
      "contain any instruction with id 5\" }";
  EXPECT_EQ(wrapped.debug(), debug);
}

}  // namespace
