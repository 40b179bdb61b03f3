#include <gtest/gtest.h>

#include "vornlib/permalinks.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

TEST(PathPattern, ExpandsEveryAttribute) {
  testing::siteDefaults();
  auto p = testing::readPage(
      "post/My Post.md",
      "+++\ntitle = \"Hello World\"\nslug = \"-hello-\"\ndate = 2015-03-07T10:00:00Z\n+++\nx");
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"/:year/:month/:day/:slug/", "/2015/03/07/hello/"},
      {"/:monthname/:weekday/:weekdayname/:yearday", "/March/6/Saturday/66"},
      {"/:section/:title/", "/post/hello-world/"},
      {"/:filename/", "/my-post/"},
      {"/x-:year-:slug.html", "/x-2015-hello.html"},
  };
  for (const auto& c : cases) {
    auto got = PathPattern(c.pattern).Expand(*p);
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.want) << c.pattern;
  }
  EXPECT_EQ(p->URLPath.Slug, "-hello-");
  EXPECT_FALSE(PathPattern("/a//:year/").validate());
  EXPECT_TRUE(PathPattern("/a/:year/").validate());
  EXPECT_EQ(PathPattern(":foo/:year").Expand(*p).error().message(),
            "error expanding \":foo/:year\" section \"0\": permalink attribute not recognised");
}

}  // namespace
}  // namespace vorn::vornlib
