/*
 * Pins pattern expansion against pages built from front matter in memory. One test covers each
 * attribute on a page with a slug; the other covers edge patterns and exact error texts on a page
 * without one.
 */
#include <gtest/gtest.h>

#include "vornlib/permalinks.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

TEST(PathPattern, ExpandsEveryAttribute) {
  testing::siteDefaults();
  // The file name has a space and capitals and the slug has outer hyphens, so the expected
  // "my-post" and "hello" show the clean-up as well as the lookup.
  auto p = testing::readPage(
      "post/My Post.md",
      "+++\ntitle = \"Hello World\"\nslug = \"-hello-\"\ndate = 2015-03-07T10:00:00Z\n+++\nx");
  // 7 March 2015 is a Saturday and day 31 + 28 + 7 = 66 of its year.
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
    // Stops the test before value() is read from a failed result.
    ASSERT_TRUE(got.ok()) << c.pattern << ": " << got.error().message();
    EXPECT_EQ(got.value(), c.want) << c.pattern;
  }
  // Expanding trimmed the hyphens from the output only.
  EXPECT_EQ(p->urlPath().Slug, "-hello-");
  EXPECT_FALSE(PathPattern("/a//:year/").validate());
  EXPECT_TRUE(PathPattern("/a/:year/").validate());
  // validate skips the leading colon and sees plain "foo", so the error comes from the lookup in
  // Expand, which names segment 0.
  EXPECT_EQ(PathPattern(":foo/:year").Expand(*p).error().message(),
            "error expanding \":foo/:year\" section \"0\": permalink attribute not recognised");
}

TEST(PathPattern, EdgesAndErrors) {
  testing::siteDefaults();
  auto p = testing::readPage("blog/x.md",
                             "+++\ntitle = \"Hello World\"\ndate = 2015-03-07T10:00:00Z\n+++\nx");
  struct Case {
    const char* pattern;
    const char* want;  // the expansion, or the error text
  } cases[] = {
      {"/", "/"},
      {":year/:title", "2015/hello-world"},
      {"/:year-:year/", "/2015-2015/"},
      {"/:slug/", "/hello-world/"},  // no slug: the title
      {"/:year//:title/",
       "error expanding \"/:year//:title/\" section \"<all>\": permalink ill-formed"},
      {"/:Year/:title/",
       "error expanding \"/:Year/:title/\" section \"1\": permalink attribute not recognised"},
      {"/:year/:foo/", "error expanding \"/:year/:foo/\" section \"<all>\": permalink ill-formed"},
      // An empty pattern would give every page of the section the same URL.
      {"", "error expanding \"\" section \"<all>\": permalink ill-formed"},
  };
  for (const auto& c : cases) {
    auto got = PathPattern(c.pattern).Expand(*p);
    // One column serves both outcomes, so a case that fails where it should expand shows its error
    // text in the mismatch.
    EXPECT_EQ(got.ok() ? got.value() : got.error().message(), c.want) << c.pattern;
  }
}

}  // namespace
}  // namespace vorn::vornlib
