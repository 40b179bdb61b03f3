#include <gtest/gtest.h>

#include "source/source.h"

namespace vorn::source {
namespace {

TEST(File, DerivedFields) {
  auto f = File::NewFile("post/first.md");
  EXPECT_EQ(f->Dir(), "post/");
  EXPECT_EQ(f->Section(), "post");
}

}  // namespace
}  // namespace vorn::source
