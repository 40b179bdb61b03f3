/*
 * Checks how taxonomies and sections are gathered from a site's pages, how weighted page lists are
 * sorted and walked, and how sitemap settings are read. Most tests fill `s_` with pages built from
 * TOML text, run assembleTaxonomies, and then read `s_.Taxonomies` or the captured log. The
 * settings live in a registry that outlives a test, so the name-preserving switch is set before
 * the gathering and put back afterwards. The last two tests need no site: they hold a threaded
 * sort against std::stable_sort, and two ways of making a template value against each other.
 */
#include "vornlib/taxonomy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "confreg/confreg.h"
#include "vornlib/list_nodes.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using value::Value;

// `frontMatter` must end in a newline, because the closing +++ is appended straight after it and
// needs a line of its own. An ASSERT cannot be used in a function that returns a value, so a page
// that failed to parse is reported and still returned.
PagePtr page(const std::string& path, const std::string& frontMatter) {
  auto p = Page::newPage(path);
  auto st = p->parse("+++\n" + frontMatter + "+++\nbody\n");
  EXPECT_TRUE(st.ok()) << path;
  return p;
}

// Keeps list order and repeats, so one ElementsAre checks both the sorting and the double listing.
std::vector<std::string> titles(const WeightedPages& w) {
  std::vector<std::string> out;
  for (const auto& e : w) out.push_back(e.Page->Title);
  return out;
}

class TaxonomyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    confreg::Set("Taxonomies", Value::anyMap({{Value::string("tag"), Value::string("tags")}}));
    preserve(false);
  }
  void TearDown() override { preserve(false); }
  // The switch is held in two places, the registry and the site's Info, and they must agree
  // whichever one the gathering reads.
  void preserve(bool on) {
    confreg::Set("PreserveTaxonomyNames", Value::boolean(on));
    s_.Info.preserveTaxonomyNames = on;
  }
  void add(PagePtr p) { s_.Pages.push_back(std::move(p)); }
  Site s_;
};

TEST_F(TaxonomyTest, KeysTitlesAndOrder) {
  add(page("a.md", "title = \"A\"\ndate = \"2015-01-01\"\ntags = [\"Foo Bar\", \"Travel\"]\n"));
  // A bare string counts as a list of one term.
  add(page("b.md", "title = \"B\"\ndate = \"2016-01-01\"\ntags = \"travel\"\n"));
  add(page("c.md",
           "title = \"C\"\ndate = \"2016-01-01\"\ntags = [\"travel\"]\ntags_weight = -3\n"));
  add(page("d.md", "title = \"Aa\"\ndate = \"2016-01-01\"\ntags = [\"travel\", \"Travel\"]\n"));
  assembleTaxonomies(s_);
  const Taxonomy& tags = s_.Taxonomies.at("tags");
  EXPECT_THAT(tags.Alphabetical().size(), 2u);
  // Weight first, then the later date, then the title; a page naming a term twice is listed twice.
  EXPECT_THAT(titles(tags.at("travel")), ElementsAre("C", "Aa", "Aa", "B", "A"));
  EXPECT_THAT(titles(tags.at("foo-bar")), ElementsAre("A"));
  EXPECT_EQ(tags.Get("Foo Bar").size(), 1u);
  // The five entries are C, Aa twice, B and A; a term in capitals reaches the same key as
  // "travel".
  EXPECT_EQ(tags.Count("TRAVEL"), 5);
  EXPECT_EQ(termTitle("foo-bar"), "Foo Bar");
  // A hyphen becomes a blank and starts a new word, but an underscore does not, so the x stays
  // small.
  EXPECT_EQ(termTitle("c++ tips_x"), "C++ Tips_x");
  EXPECT_EQ(termTitle("élan vital"), "Élan Vital");
  const auto byCount = tags.ByCount();
  EXPECT_EQ(byCount.front().Name, "travel");
  // Compares addresses: Info points at the site's own table and holds no copy.
  EXPECT_EQ(s_.Info.Taxonomies, &s_.Taxonomies);
}

// Enough pages for several chunks of the gathering: each term's list holds
// its pages in the site's order wherever weight, date and title tie, as one
// pass over the pages gives it.
TEST_F(TaxonomyTest, ManyPagesKeepTheSitesOrderOnTies) {
  // Of these, 143 pages (0, 7, ... 994) carry weight -1 and must lead the list for "all"; the
  // other 857 follow. For "third" the split is 48 and 286.
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    std::string fm = "title = \"T\"\ndate = \"2016-01-01\"\ntags = [\"all\"";
    if (i % 3 == 0) fm += ", \"third\"";
    fm += "]\n";
    if (i % 7 == 0) fm += "tags_weight = -1\n";
    add(page("p" + std::to_string(i) + ".md", fm));
  }
  assembleTaxonomies(s_);
  const Taxonomy& tags = s_.Taxonomies.at("tags");
  for (const char* term : {"all", "third"}) {
    SCOPED_TRACE(term);
    std::vector<PagePtr> want;
    // Builds the expected list without sorting: pass 0 takes the pages of weight -1 and pass 1 the
    // rest, both in site order.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < n; ++i) {
        if (std::string(term) == "third" && i % 3 != 0) continue;
        if ((i % 7 == 0) == (pass == 0)) want.push_back(s_.Pages.items()[i]);
      }
    }
    const WeightedPages& got = tags.at(term);
    // Has to stop on a difference, since the loop below indexes `got` up to the size of `want`.
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k].Page, want[k]) << "entry " << k;
  }
}

TEST_F(TaxonomyTest, PreservedNames) {
  preserve(true);
  add(page("a.md", "title = \"A\"\ntags = [\"Travel\", \"Foo Bar\"]\n"));
  assembleTaxonomies(s_);
  const Taxonomy& tags = s_.Taxonomies.at("tags");
  EXPECT_TRUE(tags.contains("Travel"));
  EXPECT_TRUE(tags.contains("Foo Bar"));
  // Get and Count sanitise the term, so the written form is not found.
  EXPECT_EQ(tags.Count("Travel"), 0);
  EXPECT_EQ(tags.Get("Foo Bar").size(), 0u);
}

// Terms that differ only in case or blanks share one path, so they share one term page.
TEST_F(TaxonomyTest, PreservedNamesSharingAPathShareATerm) {
  preserve(true);
  add(page("a.md", "title = \"A\"\nweight = 1\ntags = [\"Go\"]\n"));
  add(page("b.md", "title = \"B\"\nweight = 2\ntags = [\"go\"]\n"));
  add(page("c.md", "title = \"C\"\nweight = 3\ntags = [\"go \", \"Foo Bar\", \"foo-bar\"]\n"));
  s_.Pages.Sort();
  assembleTaxonomies(s_);
  // The key is the spelling met first in page order: "Go" comes from a.md, and "Foo Bar" stands
  // before "foo-bar" in c.md. That page names the second term in two spellings, so it is listed
  // twice under it.
  const Taxonomy& tags = s_.Taxonomies.at("tags");
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_THAT(titles(tags.at("Go")), ElementsAre("A", "B", "C"));
  EXPECT_THAT(titles(tags.at("Foo Bar")), ElementsAre("C", "C"));
}

// A term whose list page would be written over another page of the site is left out with a
// warning naming the page; the page's other terms stay.
TEST_F(TaxonomyTest, TermsOutsideTheirFolderAreLeftOut) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "preserved names" : "sanitised names");
    preserve(keep);
    // Without this the second round would hold bad.md twice.
    s_.Pages = Pages::empty();
    // Declared inside the loop so that each mode has to produce its own warnings.
    testing::LogCapture log;
    add(page("bad.md",
             "title = \"Bad\"\ntags = [\"..\", \"\", \".\", \"  \", \"a/..\", \"x/../../y\", "
             "\"ok\"]\n"));
    assembleTaxonomies(s_);
    const Taxonomy& tags = s_.Taxonomies.at("tags");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_TRUE(tags.contains("ok"));
    // The quotes are part of the expected message and keep the terms apart: without them "." would
    // also be found inside "..". Here "a/.." resolves to tags/ itself, and "x/../../y" to a path
    // outside it.
    for (const char* term : {"\"..\"", "\"\"", "\".\"", "\"  \"", "\"a/..\"", "\"x/../../y\""}) {
      EXPECT_THAT(log.text(), HasSubstr(std::string("Page bad.md: tags term ") + term +
                                        " left out: its list page would not be under tags/"));
    }
  }
}

TEST_F(TaxonomyTest, InvalidValuesAndWeights) {
  testing::LogCapture log;
  add(page("num.md", "title = \"N\"\ntags = 3\n"));
  add(page("frac.md", "title = \"F\"\ntags = [\"x\"]\ntags_weight = 1.5\n"));
  assembleTaxonomies(s_);
  EXPECT_THAT(log.text(), HasSubstr("Invalid tags in num.md"));
  EXPECT_THAT(log.text(), HasSubstr("Invalid tags_weight in frac.md"));
  const Taxonomy& tags = s_.Taxonomies.at("tags");
  // The number 3 yields no term at all, while a bad weight only costs the weight: frac.md stays
  // under "x" with weight 0.
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags.at("x").front().Weight, 0);
}

TEST_F(TaxonomyTest, NeighboursWrapAround) {
  auto a = page("a.md", "title = \"A\"\nweight = 1\n");
  auto b = page("b.md", "title = \"B\"\nweight = 2\n");
  auto c = page("c.md", "title = \"C\"\nweight = 3\n");
  auto other = page("x/other.md", "title = \"O\"\n");
  WeightedPages w{{1, a}, {2, b}, {3, c}};
  EXPECT_EQ(w.Prev(*a), c);
  EXPECT_EQ(w.Next(*c), a);
  EXPECT_EQ(w.Next(*a), b);
  // A page that is not in the list has no neighbour, so there is no wrapping to fall back on.
  EXPECT_EQ(w.Prev(*other), nullptr);
}

TEST_F(TaxonomyTest, SectionsLinkNeighbours) {
  add(page("post/old.md", "title = \"Old\"\ndate = \"2014-01-01\"\n"));
  add(page("post/new.md", "title = \"New\"\ndate = \"2015-01-01\"\n"));
  add(page("Blog Posts/x.md", "title = \"X\"\n"));
  add(page("blog posts/y.md", "title = \"Y\"\n"));
  add(page("top.md", "title = \"Top\"\n"));
  assembleTaxonomies(s_);
  assembleSections(s_);
  EXPECT_THAT(titles(s_.Sections.at("post")), ElementsAre("New", "Old"));
  const auto& post = s_.Sections.at("post");
  // "Prev" means the following entry, the older page. Unlike Prev and Next on WeightedPages, these
  // links do not wrap, so the newest page has no next one.
  EXPECT_EQ(post[0].Page->Position.PrevInSection, post[1].Page.get());
  EXPECT_EQ(post[1].Page->Position.NextInSection, post[0].Page.get());
  EXPECT_EQ(post[0].Page->Position.NextInSection, nullptr);
  // "Blog Posts" and "blog posts" sanitise to the same key, so both folders fill one section.
  EXPECT_EQ(s_.Sections.at("blog-posts").size(), 2u);
  EXPECT_TRUE(s_.Sections.contains(""));
}

TEST(Sitemap, ParseSitemap) {
  testing::LogCapture log;
  const Sitemap sm =
      parseSitemap(Value::anyMap({{Value::string("priority"), Value::float64(0.5)},
                                  {Value::string("changefreq"), Value::string("daily")},
                                  {Value::string("frequency"), Value::string("x")}}));
  EXPECT_EQ(sm.Priority, 0.5);
  EXPECT_EQ(sm.ChangeFreq, "daily");
  EXPECT_THAT(log.text(), HasSubstr("Unknown Sitemap field: frequency"));
  // A null value gives the defaults, where priority -1 stands for "not set".
  EXPECT_EQ(parseSitemap(Value()).Priority, -1);
}

// Sorting a list in parts on several threads and merging them gives the order of one stable
// sort, ties (same weight, date and title) kept in list order across the parts.
TEST(WeightedPagesSort, SameOrderAsOneStableSortOnAnyNumberOfThreads) {
  struct Case {
    size_t entries;
    int workers;
  };
  // Covers empty and single lists, fewer entries than threads, and uneven parts. 8192 * 3 + 5 is
  // 24581, more than the 20001 pages, so its last 4580 entries repeat pages.
  const Case cases[] = {
      {0, 4},     {1, 4},     {2, 1},     {9, 3}, {4096, 8}, {8192, 2}, {8192 * 3 + 5, 3},
      {20001, 8}, {20001, 1}, {20001, 64}};
  std::vector<PagePtr> pages;
  for (size_t i = 0; i < 20001; ++i) {
    auto p = Page::newPage("p" + std::to_string(i) + ".md");
    // Few distinct dates (one differs in nanoseconds only) and titles, so most entries tie.
    p->Date = gotime::Unix(1'000'000 + static_cast<int64_t>(i % 4 / 2), i % 2 ? 500 : 0);
    // Five titles and four dates, with the three weights given below, make 60 different sort keys,
    // so a full list has over 300 entries on each.
    p->Title = std::string(1, static_cast<char>('a' + (i * 7) % 5));
    pages.push_back(std::move(p));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries on " << c.workers << " threads");
    WeightedPages list;
    for (size_t i = 0; i < c.entries; ++i) {
      // The cast comes before the subtraction so that the weights run -1, 0, 1 in signed
      // arithmetic.
      list.push_back({static_cast<int32_t>((i * 13) % 3) - 1, pages[(i * 7919) % pages.size()]});
    }
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices, since Less compares positions in `list`; this has to happen while `list` is
    // still in its first order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return list.Less(a, b); });
    WeightedPages want;
    for (size_t i : order) want.push_back(list[i]);
    // The calling thread counts as one of the workers, so a case with one worker gets a pool of
    // none.
    LoopPool pool(c.workers - 1);
    list.Sort(pool);
    ASSERT_EQ(list.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      // Comparing page pointers shows two tied entries that changed places, which titles and dates
      // could not.
      ASSERT_EQ(list[k].Page, want[k].Page) << "entry " << k;
      ASSERT_EQ(list[k].Weight, want[k].Weight) << "entry " << k;
    }
  }
}

// A term's page list made straight from its weighted entries is the list made from its pages:
// same type, same pages in the same order.
TEST(WeightedPagesValue, PagesListSameAsFromThePages) {
  std::vector<PagePtr> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(Page::newPage("p" + std::to_string(i) + ".md"));
  // The three-entry list is out of weight order and names one page twice, so a value that sorted
  // or merged entries would differ.
  const std::vector<WeightedPages> lists = {
      {}, {{0, pages[1]}}, {{2, pages[2]}, {-1, pages[0]}, {0, pages[2]}}};
  for (const WeightedPages& w : lists) {
    SCOPED_TRACE(::testing::Message() << w.size() << " entries");
    const Value got = pagesValue(w);
    const Value want = pagesValue(w.Pages());
    EXPECT_EQ(got.type(), want.type());
    // Matters for the empty list, which must be null or not null in both forms alike.
    EXPECT_EQ(got.isNull(), want.isNull());
    ASSERT_EQ(got.len(), w.size());
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(got.index(i).unbox().object(), w[i].Page.get()) << "entry " << i;
    }
    EXPECT_TRUE(value::deepEqual(got, want));
  }
}

}  // namespace
}  // namespace vorn::vornlib
