/*
 * Checks how a reference by source path or bare file name, with or without a fragment, becomes a
 * link, and how stored site parameters read back through GetParam. The fixture holds one Site in
 * memory: add() parses a page, ties it to that site and appends it, and refLink is then given the
 * site's Info. Pages are added before a link is resolved, and their order decides between equal
 * file names.
 */
#include "vornlib/refs.h"

#include <gtest/gtest.h>

#include "value/timeval.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using value::Value;

class Refs : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::siteDefaults();
    registerRecords();
    s_.Info.BaseURL = "http://example.com/";
  }
  // The title is written ahead of fm because fm may open a table such as [blackfriday], and a key
  // after that header would belong to the table.
  PagePtr add(const std::string& path, const std::string& fm = "") {
    auto p = testing::readPage(path, "+++\ntitle = \"t\"\n" + fm + "\n+++\nbody");
    p->Site = &s_.Info;
    s_.Pages.push_back(p);
    return p;
  }
  Site s_;
};

TEST_F(Refs, Resolution) {
  auto first = add("post/first.md");
  auto plain = add("post/plain.md", "[blackfriday]\nplainIDAnchors = true");
  // Two pages share the name index.md. The bare name gives /a/, the page added first, while
  // b/index.md reaches the second by its path.
  auto idx1 = add("a/index.md");
  add("b/index.md");
  // A fragment gets the target's id as its suffix. plain.md sets plainIDAnchors and supplies none,
  // so its #intro takes first's id when first is the current page and stays bare without one.
  const std::string fid = first->UniqueID();
  struct Case {
    const char* ref;
    const Page* current;
    bool relative;
    std::string want;
  } cases[] = {
      {"post/first.md", nullptr, false, "http://example.com/post/first/"},
      {"post/first.md", nullptr, true, "/post/first/"},
      {"first.md", nullptr, true, "/post/first/"},
      {"index.md", nullptr, true, "/a/"},
      {"b/index.md", nullptr, true, "/b/"},
      {"post/first.md#intro", nullptr, true, "/post/first/#intro:" + fid},
      {"post/plain.md#intro", first.get(), true, "/post/plain/#intro:" + fid},
      {"post/plain.md#intro", nullptr, true, "/post/plain/#intro"},
      {"#intro", idx1.get(), true, "#intro:" + idx1->UniqueID()},
      {"#intro", nullptr, true, "#intro"},
      {"", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    auto r = refLink(s_.Info, c.ref, c.current, c.relative);
    ASSERT_TRUE(r.ok()) << c.ref << ": " << r.error().message();
    EXPECT_EQ(r.value(), c.want) << c.ref;
  }
  for (const char* bad : {"/post/first.md", "Post/First.md"}) {
    auto r = refLink(s_.Info, bad, nullptr, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              std::string("No page found with path or logical name \"") + bad + "\".\n");
    // From a page, the message names the page that holds the reference.
    auto from = refLink(s_.Info, bad, idx1.get(), false);
    ASSERT_FALSE(from.ok());
    EXPECT_EQ(from.error().message(), "page " + idx1->FullFilePath() +
                                          ": No page found with path or logical name \"" + bad +
                                          "\".\n");
  }
  (void)plain;
}

TEST_F(Refs, SiteParameters) {
  value::MapEntries e;
  e.emplace(Value::string("author"), Value::string("Ann"));
  e.emplace(Value::string("count"), Value::int64(5));
  e.emplace(Value::string("ratio"), Value::float64(0.5));
  e.emplace(Value::string("on"), Value::boolean(true));
  e.emplace(Value::string("table"), Value::anyMap());
  e.emplace(Value::string("names"), Value::stringList({"a", "b"}));
  s_.Info.Params = Value::anyMap(std::move(e));
  // Stored as author, asked for as Author: the letter case of the request must not matter.
  EXPECT_EQ(s_.Info.GetParam("Author").str(), "Ann");
  Value count = s_.Info.GetParam("count");
  ASSERT_TRUE(count.isInt());
  EXPECT_EQ(count.type(), value::intType());
  EXPECT_EQ(count.intValue(), 5);
  EXPECT_EQ(s_.Info.GetParam("ratio").floatValue(), 0.5);
  EXPECT_TRUE(s_.Info.GetParam("on").boolValue());
  EXPECT_TRUE(s_.Info.GetParam("table").absent());
  EXPECT_TRUE(s_.Info.GetParam("missing").absent());
  EXPECT_EQ(s_.Info.GetParam("names").len(), 2u);
}

}  // namespace
}  // namespace vorn::vornlib
