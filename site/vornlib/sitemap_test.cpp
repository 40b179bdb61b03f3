// The sitemap written directly against the build's own sitemap layout run by the template
// engine: the same bytes for every kind of page, under every URL setting.
#include <gtest/gtest.h>

#include <random>

#include "tpl/tpl.h"
#include "vornlib/list_nodes.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using testing::readPage;
using value::Value;

constexpr std::string_view kLayout = "_internal/_default/sitemap.xml";

// Front matter of the pages, one concern each.
const std::vector<std::pair<std::string, std::string>>& pageKinds() {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"about.md", ""},
      {"post/dated.md", "date = 2015-03-07T10:20:30Z"},
      {"post/zoned.md", "date = 2015-03-07T10:20:30+05:30"},
      {"post/west.md", "date = 1999-12-31T23:59:59.999-08:00"},
      {"post/lastmod.md", "date = 2015-03-07T10:20:30Z\nlastmod = 2016-01-02T03:04:05-01:30"},
      {"post/old.md", "date = 0001-01-01T00:00:01Z"},
      {"post/weekly.md", "[sitemap]\nchangefreq = \"weekly\"\npriority = 0.5"},
      {"post/marks.md", "[sitemap]\nchangefreq = \"<a href=\\\"/x\\\">&'+\"\npriority = 1"},
      {"post/zero.md", "[sitemap]\npriority = 0"},
      {"post/negzero.md", "[sitemap]\npriority = -0.0"},
      {"post/negative.md", "[sitemap]\npriority = -0.5"},
      {"post/unset.md", "[sitemap]\npriority = -1.0\nchangefreq = \"\""},
      {"post/huge.md", "[sitemap]\npriority = 1e21"},
      {"post/tiny.md", "[sitemap]\npriority = 1e-7"},
      {"post/sum.md", "[sitemap]\npriority = 0.30000000000000004"},
      {"post/nan.md", "[sitemap]\npriority = nan"},
      {"post/inf.md", "[sitemap]\npriority = inf"},
      {"post/text.md", "[sitemap]\npriority = \"0.25\"\nchangefreq = 7"},
      {"post/upper.md", "[sitemap]\nChangeFreq = \"daily\""},
      {"post/notatable.md", "sitemap = \"weekly\""},
      {"post/My File é.md", ""},
      {"post/slugged.md", "slug = \"a&b'c\""},
      {"marks.md", "url = \"/a&b/c'd/+e/<f>/\\\"g\\\"/\""},
      {"query.md", "url = \"/x?y=1&z=2\""},
      {"file.md", "url = \"/feed.xml\""},
      {"short.md", "url = \"/short\""},
      {"root.md", "url = \"/\""},
  };
  return kinds;
}

class SitemapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::siteDefaults();
    registerRecords();
  }
  void TearDown() override { testing::siteDefaults(); }

  PagePtr page(const std::string& path, const std::string& fm) {
    return readPage(path, "+++\n" + fm + "\n+++\nbody\n");
  }
  // What the layout writes for the pages, through the template engine.
  std::string layout(const std::vector<PagePtr>& pages) {
    auto store = tpl::New();
    Node n;
    n.mutableData().set("Pages", pagesValue(Pages(pages)));
    std::string out;
    gotmpl::Writer w(out);
    const auto st = store->ExecuteTemplate(w, kLayout, nodeValue(n));
    EXPECT_TRUE(st.ok()) << st.error().message();
    return out;
  }
  std::optional<std::string> direct(const std::vector<PagePtr>& pages, int threads = 3) {
    LoopPool pool(threads);
    auto text = builtInSitemap(
        "head", pages.size(), [&](size_t i) -> const Page& { return *pages[i]; }, pool);
    if (!text) return std::nullopt;
    const std::string_view v = text->view();
    EXPECT_TRUE(v.starts_with("head"));
    return std::string(v.substr(4));
  }
};

TEST_F(SitemapTest, WritesWhatTheLayoutWrites) {
  struct Setting {
    const char* name;
    const char* base;
    bool ugly;
  };
  const std::vector<Setting> settings = {
      {"plain", "http://example.com/", false},
      {"ugly URLs", "http://example.com/", true},
      {"base URL with a path", "https://example.com/sub/dir/", false},
      {"base URL with a path, ugly", "https://example.com/sub/", true},
      {"base URL with marks", "http://example.com/a&b/", false},
      {"no base URL", "", false},
  };
  for (const auto& s : settings) {
    testing::set("BaseURL", s.base);
    testing::set("UglyURLs", s.ugly);
    std::vector<PagePtr> pages;
    for (const auto& [path, fm] : pageKinds()) {
      pages.push_back(page(path, fm));
      // Each kind alone, so a difference names its page.
      EXPECT_EQ(direct({pages.back()}), layout({pages.back()})) << s.name << ": " << path;
    }
    // As the build's root entry: no date fields of its own and a priority of 0.
    auto root = Page::newPage("sitemap-root");
    root->mutableURLPath().URL = "/";
    root->Sitemap = Sitemap{"", 0};
    pages.insert(pages.begin(), root);
    EXPECT_EQ(direct(pages), layout(pages)) << s.name;
    EXPECT_EQ(direct(pages, 0), layout(pages)) << s.name << " on one thread";
  }
  // Nothing at all: the element alone.
  EXPECT_EQ(direct({}), layout({}));
}

// Many pages over several chunks, each a random mix of the kinds' settings, in random order.
TEST_F(SitemapTest, RandomMixOverManyChunks) {
  std::mt19937 rng(33);
  const auto& kinds = pageKinds();
  const std::vector<std::string> freqs = {"", "daily", "weekly", "a<b"};
  std::vector<PagePtr> pages;
  for (int i = 0; i < 700; ++i) {
    const auto& kind = kinds[rng() % kinds.size()];
    std::string path = kind.first;
    path.insert(path.size() - 3, "-" + std::to_string(i));
    PagePtr p = page(path, kind.second);
    // The build's defaults fill in what a page leaves unset.
    if (rng() % 2 && p->Sitemap.ChangeFreq.empty()) p->Sitemap.ChangeFreq = freqs[rng() % 4];
    if (rng() % 2 && p->Sitemap.Priority == -1) p->Sitemap.Priority = (rng() % 11) / 10.0;
    pages.push_back(p);
  }
  EXPECT_EQ(direct(pages), layout(pages));
}

// A page without a permalink makes the layout fail; the direct writer gives nothing then, and
// the build runs the layout, which reports it.
TEST_F(SitemapTest, NothingWhenAPageHasNoPermalink) {
  std::vector<PagePtr> pages;
  for (int i = 0; i < 600; ++i) pages.push_back(page("post/p" + std::to_string(i) + ".md", ""));
  PagePtr bad = page("bad.md", "");
  SiteInfo badBase;
  badBase.BaseURL = "http://[::1/";
  bad->Site = &badBase;
  ASSERT_FALSE(bad->Permalink().ok());
  for (size_t at : {size_t{0}, size_t{300}, pages.size()}) {
    std::vector<PagePtr> with = pages;
    with.insert(with.begin() + static_cast<std::ptrdiff_t>(at), bad);
    EXPECT_FALSE(direct(with).has_value()) << at;
  }
}

}  // namespace
}  // namespace vorn::vornlib
