/*
 * Tests the order of page lists, the shared sorted copies, neighbour lookup and a node's Scratch
 * store. mk builds pages from front matter and names turns a list into file paths, so an expected
 * order reads as a list of names. The cache is one for the whole process, so the test that counts
 * its entries clears it first.
 */
#include <gtest/gtest.h>

#include "vornlib/pagecache.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using testing::readPage;

PagePtr mk(const std::string& path, const std::string& fm) {
  return readPage(path, "+++\n" + fm + "\n+++\nbody\n");
}

std::vector<std::string> names(const Pages& p) {
  std::vector<std::string> out;
  for (const auto& x : p) out.push_back(x->FullFilePath());
  return out;
}

TEST(Pages, DefaultOrderAndTies) {
  auto heavy = mk("heavy.md", "weight = 5");
  auto old = mk("old.md", "date = 2014-01-01T00:00:00Z");
  auto newer = mk("new.md", "date = 2015-01-01T00:00:00Z");
  // Same second: ordered by link title, then by path.
  auto b = mk("b.md", "date = 2015-01-01T00:00:00.5Z\ntitle = \"B\"");
  // Both fractions fall in the same second as new.md, so the dates tie. new.md has no title and
  // its empty link title goes first; b.md and z/a.md share the title B and are told apart by path.
  // heavy.md goes last because the others set no weight.
  auto a2 = mk("z/a.md", "date = 2015-01-01T00:00:00.9Z\ntitle = \"B\"");
  Pages p({heavy, old, a2, b, newer});
  p.Sort();
  EXPECT_EQ(names(p), (std::vector<std::string>{"new.md", "b.md", "z/a.md", "old.md", "heavy.md"}));
  auto before = names(p);
  p.Sort();
  EXPECT_EQ(names(p), before);
}

TEST(Pages, OrderingOperationsLeaveTheListAlone) {
  spc().clear();
  auto x = mk("x.md", "title = \"C\"\ndate = 2014-01-01T00:00:00Z\npublishdate = 2016-01-01");
  auto y = mk("y.md", "title = \"A\"\nlinktitle = \"Z\"\ndate = 2015-01-01T00:00:00Z");
  auto z = mk("z.md", "title = \"B\"\ndate = 2013-01-01T00:00:00Z\npublishdate = 2010-01-01");
  x->Content = "xx";
  y->Content = "yyy";
  z->Content = "z";
  Pages p({x, y, z});
  // No page sets a weight, so ByWeight falls to newest date first. x.md and z.md have no link
  // title, so they tie and keep their places before y.md. y.md has no publish date, and its zero
  // time goes first.
  struct Case {
    const char* rule;
    Pages got;
    std::vector<std::string> want;
  } cases[] = {
      {"ByWeight", p.ByWeight(), {"y.md", "x.md", "z.md"}},
      {"ByTitle", p.ByTitle(), {"y.md", "z.md", "x.md"}},
      {"ByLinkTitle without one first", p.ByLinkTitle(), {"x.md", "z.md", "y.md"}},
      {"ByDate oldest first", p.ByDate(), {"z.md", "x.md", "y.md"}},
      {"ByPublishDate", p.ByPublishDate(), {"y.md", "z.md", "x.md"}},
      {"ByLength", p.ByLength(), {"z.md", "x.md", "y.md"}},
      {"Reverse", p.Reverse(), {"z.md", "y.md", "x.md"}},
      {"Limit 2", p.Limit(2), {"x.md", "y.md"}},
      {"Limit 5", p.Limit(5), {"x.md", "y.md", "z.md"}},
      {"Limit 0", p.Limit(0), {}},
      {"Limit -1", p.Limit(-1), {"x.md", "y.md", "z.md"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.got), c.want) << c.rule;
  EXPECT_EQ(names(p), (std::vector<std::string>{"x.md", "y.md", "z.md"}));
  EXPECT_TRUE(Pages::empty().ByDate().isEmpty());
}

// Two pages with the same file name in different directories get their own
// neighbours.
TEST(Pages, PrevAndNextByIdentity) {
  auto a = mk("post/index.md", "");
  auto b = mk("blog/index.md", "");
  auto c = mk("c.md", "");
  Pages p({a, b, c});
  EXPECT_EQ(p.Prev(b.get()), a);
  EXPECT_EQ(p.Next(b.get()), c);
  EXPECT_EQ(p.Prev(a.get()), c);
  EXPECT_EQ(p.Next(c.get()), a);
  auto stranger = mk("x.md", "");
  EXPECT_EQ(p.Prev(stranger.get()), nullptr);
  // With one entry the wrap-around leads back to the page itself.
  Pages one({a});
  EXPECT_EQ(one.Next(a.get()), a);
}

TEST(PageCache, SharesCopiesOfEqualListsOnly) {
  spc().clear();
  std::vector<PagePtr> many;
  for (int i = 0; i < 100; ++i)
    many.push_back(mk("p" + std::to_string(i) + ".md", "title = \"t\""));
  Pages first(many);
  Pages again(many);  // other storage, same references
  // Both lists hold the same 100 references in separate storage, so the second call must return
  // the first call's copy and add no entry.
  auto t1 = first.ByTitle();
  auto t2 = again.ByTitle();
  EXPECT_EQ(t1.storage(), t2.storage());
  EXPECT_EQ(spc().count("pageSort.ByTitle"), 1u);
  (void)first.ByDate();
  EXPECT_EQ(spc().count("pageSort.ByDate"), 1u);

  // A list that differs at one unsampled position is a list of its own.
  auto changed = many;
  changed[7] = mk("other.md", "title = \"t\"");
  Pages other(changed);
  auto t3 = other.ByTitle();
  EXPECT_NE(t3.storage(), t1.storage());
  // The titles are equal throughout, so the stable sort leaves the replaced page at index 7.
  EXPECT_EQ(t3[7]->FullFilePath(), "other.md");
  EXPECT_EQ(spc().count("pageSort.ByTitle"), 2u);

  // An absent list and a present list without entries are different keys.
  EXPECT_FALSE(equalPages(Pages(), Pages::empty()));
  EXPECT_TRUE(equalPages(Pages::empty(), Pages::empty()));
  spc().clear();
  EXPECT_EQ(spc().count("pageSort.ByTitle"), 0u);
}

TEST(Scratch, Operations) {
  using value::Value;
  Node n;
  Scratch& s = n.GetScratch();
  EXPECT_EQ(&s, &n.GetScratch());
  EXPECT_TRUE(s.Add("n", Value::integer(1)).ok());
  EXPECT_TRUE(s.Add("n", Value::integer(2)).ok());
  EXPECT_EQ(s.Get("n").intValue(), 3);
  EXPECT_TRUE(s.Add("t", Value::string("a")).ok());
  EXPECT_TRUE(s.Add("t", Value::string("b")).ok());
  EXPECT_EQ(s.Get("t").str(), "ab");
  // Adding a text to an integer fails and leaves the 3 in place.
  EXPECT_FALSE(s.Add("n", Value::string("x")).ok());
  EXPECT_EQ(s.Get("n").intValue(), 3);
  EXPECT_TRUE(s.Get("missing").absent());
  s.SetInMap("m", "b", Value::string("second"));
  s.SetInMap("m", "a", Value::string("first"));
  // Values come back in key order: the one under a precedes the one under b, though it was stored
  // later.
  Value sorted = s.GetSortedMapValues("m");
  ASSERT_EQ(sorted.len(), 2u);
  EXPECT_EQ(sorted.index(0).unbox().str(), "first");
  EXPECT_TRUE(s.GetSortedMapValues("absent").absent());
  s.Set("n", Value::string("x"));
  s.SetInMap("n", "k", Value::integer(1));  // a non-map is replaced, never a crash
  EXPECT_EQ(s.GetSortedMapValues("n").len(), 1u);
}

}  // namespace
}  // namespace vorn::vornlib
