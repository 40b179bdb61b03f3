/*
 * Passes values and errors through a small chain of fallible functions, and checks that an error's
 * kind outlives a longer message.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace vorn::base {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return Error("odd number", kGeneric);
  return n / 2;
}

Result<int> quarter(int n) {
  // On an error the macro returns from quarter itself, so h is always a real value below.
  VORN_ASSIGN_OR_RETURN(int h, half(n));
  VORN_ASSIGN_OR_RETURN(int q, half(h));
  return q;
}

Status checkMissing() { return Error("open x: no such file", kNotExist); }

TEST(Result, PropagatesValuesAndErrors) {
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3 and half(3) fails, so the second step supplies the error.
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "odd number");
}

TEST(Result, ErrorKindsCompareByIdentityAndSurviveWrapping) {
  Status s = checkMissing();
  ASSERT_FALSE(s.ok());
  Error wrapped = s.error().wrap("reading site");
  EXPECT_TRUE(wrapped.is(kNotExist));
  EXPECT_FALSE(wrapped.is(kExist));
  EXPECT_EQ(wrapped.message(), "reading site: open x: no such file");
}

}  // namespace
}  // namespace vorn::base
