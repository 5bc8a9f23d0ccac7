/*
 * Checks that an ErrorObject keeps the text, diagnostic form, type and source of the error put
 * into it, also when nested or copied.
 */
#include "core/errors/error_object.h"

#include <gtest/gtest.h>

#include "core/compact_encoding.h"

namespace keldo {
namespace {

TEST(ErrorObject, KeepsTextTypeAndSource) {
  ErrorObject inner = DeserializeError::custom("Invalid Scalar");
  EXPECT_EQ(inner.display(), "Invalid Scalar");
  EXPECT_EQ(inner.debug(), "Custom(\"Invalid Scalar\")");
  ASSERT_NE(inner.get_if<DeserializeError>(), nullptr);
  EXPECT_EQ(inner.get_if<SerializeError>(), nullptr);
  EXPECT_EQ(inner.source(), nullptr);

  // A local type with these three members converts to an ErrorObject. Its source points at its own
  // member, which must stay reachable through the copy below.
  struct Wrapper {
    ErrorObject lower;
    std::string display() const { return "Wrapped: `" + lower.display() + "`"; }
    std::string debug() const { return "Wrapped(" + lower.debug() + ")"; }
    const ErrorObject* source() const { return &lower; }
  };
  ErrorObject outer = Wrapper{inner};
  EXPECT_EQ(outer.display(), "Wrapped: `Invalid Scalar`");
  ASSERT_NE(outer.source(), nullptr);
  EXPECT_EQ(outer.source()->display(), "Invalid Scalar");
  ErrorObject copy = outer;
  EXPECT_EQ(copy.source()->display(), "Invalid Scalar");
}

}  // namespace
}  // namespace keldo
