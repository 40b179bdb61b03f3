#include <gtest/gtest.h>

#include "confreg/confreg.h"
#include "vornlib/site.h"

namespace vorn::vornlib {
namespace {

TEST(Site, MissingContentDirectory) {
  confreg::Set("ContentDir", value::Value::string("/nonexistent/vorn/content"));
  Site s;
  auto st = s.Process();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("No source directory found"), std::string::npos);
}

}  // namespace
}  // namespace vorn::vornlib
