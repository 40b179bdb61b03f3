/*
 * Checks how a list node's pages are cut into pagers, linked, written in parallel and reached from
 * templates. A test sets site settings, builds a node over generated pages, makes a first request
 * on it and then examines the pager that comes back. A node keeps the outcome of its first
 * request, good or bad, so a case that needs another outcome starts from a new node. The nodes of
 * one test share the fixture's site info, so its page counter adds up across them.
 */
#include "vornlib/pagination.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "publish/publish.h"
#include "testkit/testkit.h"
#include "tpl/tpl.h"
#include "value/record.h"
#include "vfs/osfs.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/node.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using value::Value;

// Builds n pages in memory, each titled by its index, so a title shows the page's place in the
// source list: with a page size of 10, the third chunk has to start at "P20".
Pages makePages(int n) {
  std::vector<PagePtr> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(testing::readPage("post/p" + std::to_string(i) + ".md",
                                    "+++\ntitle = \"P" + std::to_string(i) + "\"\n+++\nx"));
  }
  return Pages(std::move(out));
}

// Each test gets its own fixture object and so a page counter that starts afresh, while the
// settings are global and are set again before each test.
class Pagination : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::siteDefaults();
    testing::set("paginate", Value::integer(10));
    testing::set("paginatePath", "page");
    registerRecords();
  }
  // URLFactory ends with ugly URLs switched on, so the setting is put back here for the tests that
  // follow.
  void TearDown() override { testing::set("UglyURLs", false); }
  // A section node at /posts/ over the pages.
  std::unique_ptr<Node> node(const Pages& p) {
    auto n = std::make_unique<Node>();
    // The node holds a plain pointer into the fixture, so it must not outlive the test. Pager
    // counts of all nodes built here end up in this one object.
    n->Site = &info_;
    n->mutableURLPath().URL = "/posts/";
    n->mutableData() = Value::anyMap();
    // This entry is the list that a Paginator request pages through, as that request is given only
    // options. Paginate gets its list as an argument instead.
    n->mutableData().set("Pages", pagesValue(p));
    return n;
  }
  SiteInfo info_;
};

// 25 pages at the configured size of 10 give chunks of 10, 10 and 5. The neighbour checks compare
// pointers, so each request for a pager must lead to the same object in the paginator and not to
// an equal copy.
TEST_F(Pagination, PagerArithmetic) {
  auto n = node(makePages(25));
  auto r = nodePaginator(*n, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto first = r.value();
  EXPECT_EQ(first->TotalPages(), 3);
  EXPECT_EQ(first->TotalNumberOfElements(), 25);
  EXPECT_EQ(first->PageSize(), 10);
  const auto pagers = first->Pagers();
  ASSERT_EQ(pagers.size(), 3u);
  const int sizes[] = {10, 10, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pagers[i]->PageNumber(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(pagers[i]->NumberOfElements(), sizes[i]);
    EXPECT_EQ(pagers[i]->First().get(), pagers[0].get());
    EXPECT_EQ(pagers[i]->Last().get(), pagers[2].get());
  }
  EXPECT_FALSE(pagers[0]->HasPrev());
  EXPECT_EQ(pagers[0]->Prev(), nullptr);
  EXPECT_TRUE(pagers[0]->HasNext());
  EXPECT_EQ(pagers[0]->Next().get(), pagers[1].get());
  EXPECT_FALSE(pagers[2]->HasNext());
  EXPECT_EQ(pagers[2]->Next(), nullptr);
  EXPECT_EQ(pagers[2]->Pages()[0]->Title, "P20");
  EXPECT_EQ(pagers[1]->page(0)->Title, "P10");
  // The last chunk holds five pages, indexes 0 to 4, so 5 is the first index past its end.
  EXPECT_EQ(pagers[2]->page(5), nullptr);
  EXPECT_EQ(info_.paginationPageCount.load(), 3u);
  // A later request with another size returns the first pager unchanged.
  auto again = nodePaginator(*n, std::vector<Value>{Value::integer(3)});
  // A size of 3 would have cut 25 pages into nine pagers. The same pointer and the unchanged
  // counter show that nothing was cut again.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().get(), first.get());
  EXPECT_EQ(info_.paginationPageCount.load(), 3u);

  // An empty list: one pager numbered 1 and no chunks.
  auto e = node(Pages::empty());
  auto er = nodePaginator(*e, {});
  ASSERT_TRUE(er.ok());
  EXPECT_EQ(er.value()->TotalPages(), 0);
  EXPECT_EQ(er.value()->PageNumber(), 1);
  EXPECT_EQ(er.value()->NumberOfElements(), 0);
  EXPECT_TRUE(er.value()->Pages().isEmpty());
  EXPECT_FALSE(er.value()->HasNext());
  EXPECT_FALSE(er.value()->HasPrev());
  EXPECT_EQ(er.value()->Last().get(), er.value().get());
  // The counter still stands at the first node's 3: an empty list has a pager to show but no
  // chunk, and adds nothing.
  EXPECT_EQ(info_.paginationPageCount.load(), 3u);
}

TEST_F(Pagination, LaterPagersInParallel) {
  // 95 pages at 10 each make ten pagers, the last with five pages.
  auto n = node(makePages(95));  // pagers 2..10 after the first
  ASSERT_TRUE(nodePaginator(*n, {}).ok());
  // The new nodes have empty lists of their own, so the pager number seen in the writer can only
  // come from the paginator handed over to them.
  auto fresh = [&] { return std::shared_ptr<Node>(node(Pages::empty())); };
  std::mutex mu;
  std::vector<int32_t> written;
  auto record = [&](int32_t number) {
    // The writer runs on several tasks at once, so the shared vector needs the lock. The order of
    // arrival is not fixed, which is why the numbers are sorted before they are compared.
    std::lock_guard<std::mutex> lk(mu);
    written.push_back(number);
  };
  ASSERT_TRUE(forEachLaterPagerInParallel(
                  *n, fresh,
                  [&](Node& pn, int32_t number) {
                    EXPECT_EQ(pn.paginator()->PageNumber(), number);
                    record(number);
                    return base::OkStatus();
                  },
                  4)
                  .ok());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10}));

  // Pagers 4 and 7 fail: the error is pager 4's, as in order, and 2 and 3 are written.
  written.clear();
  auto st = forEachLaterPagerInParallel(
      *n, fresh,
      [&](Node&, int32_t number) -> base::Status {
        // With three workers, pager 7 may fail before pager 4 does. The error returned must still
        // be that of the lowest failing number.
        if (number == 4 || number == 7) return base::Error("pager " + std::to_string(number));
        record(number);
        return base::OkStatus();
      },
      3);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "pager 4");
  std::sort(written.begin(), written.end());
  // Only 2 and 3 are certain to be there, as later pagers may or may not have been written by the
  // time of the failure. No written number is below 2, so after sorting these two come first.
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], 2);
  EXPECT_EQ(written[1], 3);
}

// The directories of the pager pages made ahead of the writers: kept with their pages; after a
// failure, those that no page went into are removed again, and one that was there before stays.
TEST_F(Pagination, PagerDirectoriesMadeAheadHoldTheirPagesOrGoAway) {
  testkit::TempDir tmp;
  auto fs = std::make_shared<vfs::OsFs>();
  // The destination is global and directories are made ahead only when there is one. It is cleared
  // again at the end of the test.
  vornfs::SetDestinationFS(fs);
  auto n = node(makePages(95));  // pagers 2..10 after the first
  ASSERT_TRUE(nodePaginator(*n, {}).ok());
  auto fresh = [&] { return std::shared_ptr<Node>(node(Pages::empty())); };
  const std::string out = tmp.path() + "/out";
  auto dirOf = [&](int32_t number) { return out + "/p/" + std::to_string(number); };
  struct Case {
    const char* name;
    int32_t failing;  // the pager whose page is not written; 0 for none
  };
  for (const Case c : {Case{"all written", 0}, Case{"pager 4 fails", 4}}) {
    // Clears what the previous case wrote, so that a page or directory found below belongs to this
    // case.
    ASSERT_TRUE(fs->RemoveAll(out).ok());
    ASSERT_TRUE(fs->MkdirAll(dirOf(9), 0755).ok());  // there before
    auto st = forEachLaterPagerInParallel(
        *n, fresh,
        [&](Node&, int32_t number) -> base::Status {
          // Fails before touching the disk, so a directory for pager 4 could only have been made
          // ahead of the writer, and has to be gone afterwards.
          if (number == c.failing) return base::Error("pager " + std::to_string(number));
          // The writer may get here before the directory thread does, so it makes the directory
          // itself; one that is already there is no error.
          VORN_RETURN_IF_ERROR(fs->MkdirAll(dirOf(number), 0755));
          return vfs::WriteFile(*fs, dirOf(number) + "/index.html", "page");
        },
        3, dirOf);
    EXPECT_EQ(st.ok(), c.failing == 0) << c.name;
    for (int32_t i = 2; i <= 10; ++i) {
      const bool dir = fs->Stat(dirOf(i)).ok();
      const bool page = fs->Stat(dirOf(i) + "/index.html").ok();
      // Which pagers after 4 get written depends on timing, so the check is that directory and
      // page occur together. Pager 9 is the exception: its directory was there before the run and
      // must stay even without a page.
      EXPECT_EQ(dir, page || i == 9) << c.name << ": pager " << i;
      if (c.failing == 0) {
        EXPECT_TRUE(page) << c.name << ": pager " << i;
      }
    }
  }
  vornfs::SetDestinationFS(nullptr);
}

// Size 5 over groups of 3 and 4 pages: the first pager takes all of "a" and two of "b", giving
// "a3b2", and the second takes the remaining two of "b" under the same key, giving "b2".
TEST_F(Pagination, GroupsCutByABoundary) {
  const Pages p = makePages(7);
  PagesGroup groups{PageGroup{Value::string("a"), Pages({p[0], p[1], p[2]})},
                    PageGroup{Value::string("b"), Pages({p[3], p[4], p[5], p[6]})}};
  auto n = node(p);
  auto r = nodePaginate(*n, pagesGroupValue(groups), std::vector<Value>{Value::integer(5)});
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto pagers = r.value()->Pagers();
  ASSERT_EQ(pagers.size(), 2u);
  auto describe = [](const PagesGroup& g) {
    std::string out;
    for (const auto& x : g) out += std::string(x.Key.str()) + std::to_string(x.Pages.Len());
    return out;
  };
  EXPECT_EQ(describe(pagers[0]->PageGroups()), "a3b2");
  EXPECT_EQ(describe(pagers[1]->PageGroups()), "b2");
  EXPECT_TRUE(pagers[0]->Pages().isEmpty());
  // Indexes count through the chunk's groups: the second chunk holds P5 and P6, so index 1 is P6.
  EXPECT_EQ(pagers[1]->page(1)->Title, "P6");
  EXPECT_EQ(r.value()->TotalNumberOfElements(), 7);
}

TEST_F(Pagination, RequestErrors) {
  struct Case {
    std::vector<Value> options;
    const char* want;
  } cases[] = {
      {{Value::integer(0)}, "'pager size' must be a positive integer"},
      {{Value::integer(-1)}, "'pager size' must be a positive integer"},
      {{Value::string("x")}, "'pager size' must be a positive integer"},
      {{Value::integer(1), Value::integer(2)},
       "too many arguments, 'pager size' is currently the only option"},
  };
  for (const auto& c : cases) {
    auto n = node(makePages(3));
    auto r = nodePaginator(*n, c.options);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
  {
    auto n = node(makePages(12));
    // A numeric string is accepted as a size: 12 pages by 5 make pagers of 5, 5 and 2.
    auto r = nodePaginator(*n, std::vector<Value>{Value::string("5")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->TotalPages(), 3);
  }
  // The setting is consulted because the request has no options; zero and text that is no number
  // fail alike.
  for (Value setting : {Value::integer(0), Value::string("many")}) {
    testing::set("paginate", setting);
    auto n = node(makePages(3));
    auto r = nodePaginator(*n, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "'paginate' configuration setting must be positive to paginate");
    // The failed first request's error comes back on every later request, never an empty pager.
    testing::set("paginate", Value::integer(10));
    // The setting is valid again by now, so an error here can only be the one the node kept.
    // Paginate returns it too, though it is given a usable list.
    for (int i = 0; i < 2; ++i) {
      auto later = nodePaginator(*n, {});
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error().message(),
                "'paginate' configuration setting must be positive to paginate");
      EXPECT_FALSE(nodePaginate(*n, n->data().lookup("Pages"), {}).ok());
    }
    EXPECT_EQ(n->paginator(), nullptr);
  }
  // The three pagers come from the one request that succeeded, 12 pages by 5. The failed ones
  // counted nothing.
  EXPECT_EQ(info_.paginationPageCount.load(), 3u);
  // The setting is back at 10 here, so these requests fail for the type of the sequence and not
  // for the page size.
  for (Value seq : {Value::anyMap(), Value::string("text")}) {
    auto n = node(makePages(3));
    auto r = nodePaginate(*n, seq, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "unsupported type in paginate, got " + seq.typeName());
  }
}

TEST_F(Pagination, RepeatedPaginate) {
  const Pages p = makePages(4);
  auto n = node(p);
  const Value list = pagesValue(p);
  auto first = nodePaginate(*n, list, std::vector<Value>{Value::integer(5)});
  ASSERT_TRUE(first.ok());
  auto same = nodePaginate(*n, list, std::vector<Value>{Value::integer(5)});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value().get(), first.value().get());
  const char* differ = "invoked multiple times with different arguments";
  // Another length and order of pages counts as a different argument, even with the same size.
  EXPECT_EQ(nodePaginate(*n, pagesValue(Pages({p[3], p[0]})), std::vector<Value>{Value::integer(5)})
                .error()
                .message(),
            differ);
  // The string "5" and the integer 5 stand for the same page size, yet they count as different:
  // the options are compared as given, not by the size they resolve to.
  EXPECT_EQ(nodePaginate(*n, list, std::vector<Value>{Value::string("5")}).error().message(),
            differ);
  // Paginator first, then Paginate.
  auto m = node(p);
  // Needs a new node, since the other one already has its paginator from Paginate. The later
  // Paginate is refused even though it passes the node's own list.
  ASSERT_TRUE(nodePaginator(*m, {}).ok());
  EXPECT_EQ(nodePaginate(*m, list, {}).error().message(),
            "a Paginator was previously built for this Node without filters; look for earlier "
            ".Paginator usage");
}

// The first pager keeps the node's own URL; later ones add the path setting and the number. The
// setting is turned into URL form, "Seite n" to "seite-n", and with ugly URLs the extension moves
// to the end: "/posts.html" leads to "/posts/page/2.html".
TEST_F(Pagination, URLFactory) {
  struct Case {
    bool ugly;
    const char* nodeURL;
    const char* path;
    const char* one;
    const char* two;
  } cases[] = {
      {false, "/posts/", "page", "/posts/", "/posts/page/2/"},
      {false, "/tags/go/", "page", "/tags/go/", "/tags/go/page/2/"},
      {false, "/", "page", "/", "/page/2/"},
      {false, "/posts/", "seite", "/posts/", "/posts/seite/2/"},
      {false, "/posts/", "Seite n", "/posts/", "/posts/seite-n/2/"},
      {true, "/posts.html", "Seite n", "/posts.html", "/posts/seite-n/2.html"},
      {true, "/posts.html", "page", "/posts.html", "/posts/page/2.html"},
      {true, "/tags/go.html", "page", "/tags/go.html", "/tags/go/page/2.html"},
      {true, "/", "page", "/", "/page/2.html"},
  };
  for (const auto& c : cases) {
    testing::set("UglyURLs", c.ugly);
    testing::set("paginatePath", c.path);
    // Built after the settings are changed, because the URL factory reads the path setting once,
    // when it is created.
    auto n = node(makePages(3));
    n->mutableURLPath().URL = c.nodeURL;
    // Three pages by two give exactly two pagers, so Next exists for the URL check.
    auto r = nodePaginator(*n, std::vector<Value>{Value::integer(2)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()->URL(), c.one) << c.nodeURL;
    EXPECT_EQ(r.value()->Next()->URL(), c.two) << c.nodeURL;
    // Pager 2 is written where its link points.
    std::string base(c.nodeURL);
    // Strips the leading slash and the ending: "/posts/" and "/posts.html" both give "posts". For
    // "/" the length wraps round or starts from npos, and substr from position 1 of a
    // one-character string gives the empty base of the home page.
    base = base.substr(1, base.find_last_of(c.ugly ? "." : "/") - 1);
    auto file = publish::PagePub(c.ugly, ".html", "").Translate(pagerDestination(base, 2));
    ASSERT_TRUE(file.ok());
    std::string link = c.two;
    if (!c.ugly) link += "index.html";
    EXPECT_EQ("/" + file.value(), link) << c.nodeURL << " " << c.path;
  }
}

// What a layout takes from a pager (its chunk, its neighbours' URLs, the pages' texts) stays good
// after the node, the paginator and the site's own list are gone.
TEST_F(Pagination, ChunksAndURLsOutliveThePaginator) {
  registerRecords();
  auto n = node(makePages(25));
  std::vector<std::shared_ptr<Pager>> pagers;
  {
    auto r = nodePaginator(*n, {});
    ASSERT_TRUE(r.ok()) << r.error().message();
    pagers = r.value()->Pagers();
  }
  // Calls a method by name through the value, the way a template does, so the registered record is
  // tested and not just the C++ method.
  auto call = [](const Value& self, const char* name) {
    const value::Method* m = self.method(name);
    EXPECT_NE(m, nullptr) << name;
    auto got = self.callMethod(*m, {});
    EXPECT_TRUE(got.ok()) << name;
    return got.ok() ? got.value() : Value();
  };
  // Values taken through the record, next to what the C++ side gave at the time. The page pointers
  // in want own nothing; the list value in pages has to keep those pages alive.
  struct Taken {
    Value pages, url, title;
    std::vector<const Page*> want;
    std::string wantURL, wantTitle;
  };
  std::vector<Taken> taken;
  for (const auto& p : pagers) {
    Taken t;
    const Value self = value::refOf<Pager>(p);
    t.pages = call(self, "Pages");
    t.url = call(self, "URL");
    for (const auto& page : p->Pages()) t.want.push_back(page.get());
    t.wantURL = p->URL();
    ASSERT_FALSE(t.want.empty());
    t.title = t.pages.index(0).field("Title").value;
    t.wantTitle = p->Pages()[0]->Title;
    // The same list the pages would give.
    EXPECT_EQ(t.pages.type(), pagesValue(p->Pages()).type());
    taken.push_back(std::move(t));
  }
  EXPECT_EQ(taken[1].wantURL, "/posts/page/2/");
  // Both steps are needed: each pager reference keeps the whole paginator alive, so dropping the
  // node alone would not release it.
  n.reset();
  pagers.clear();
  for (const auto& t : taken) {
    EXPECT_EQ(t.url.str(), t.wantURL);
    // The record hands the URL out as an HTML value, while Pager::URL itself returns a plain
    // string.
    EXPECT_EQ(t.url.type(), value::htmlType());
    EXPECT_EQ(t.title.str(), t.wantTitle);
    auto back = pagesFromValue(t.pages);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back.value().size(), t.want.size());
    for (size_t i = 0; i < t.want.size(); ++i) {
      // Compares addresses: the list must still hold the very same pages, not copies. This also
      // comes before the title is read through the plain pointer.
      EXPECT_EQ(back.value()[i].get(), t.want[i]);
      EXPECT_EQ(t.pages.index(i).field("Title").value.str(), t.want[i]->Title);
    }
  }
}

// Three pages by two, requested from a template: the first pager shows P0 and P1 and links to page
// 2. The same request on a content page must fail the execution with the fixed message.
TEST_F(Pagination, TemplatesAndContentPages) {
  auto store = tpl::New();
  ASSERT_TRUE(store
                  ->AddTemplate("list.html",
                                "{{ $p := .Paginator 2 }}{{ $p.PageNumber }}/{{ $p.TotalPages }} "
                                "{{ range $p.Pages }}{{ .Title }}{{ end }} {{ $p.Next.URL }}"
                                "{{ range $p.Pagers }}[{{ .PageNumber }}]{{ end }}")
                  .ok());
  ASSERT_TRUE(store->AddTemplate("single.html", "{{ .Paginator }}").ok());
  auto n = node(makePages(3));
  std::string out;
  gotmpl::Writer w(out);
  auto st = store->ExecuteTemplate(w, "list.html", nodeValue(*n));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(out, "1/2 P0P1 /posts/page/2/[1][2]");
  auto page = testing::readPage("post/x.md", "+++\ntitle = \"x\"\n+++\nx");
  out.clear();
  st = store->ExecuteTemplate(w, "single.html", pageValue(page));
  ASSERT_FALSE(st.ok());
  // Searches within the message, so any context that template execution puts around it does not
  // matter.
  EXPECT_NE(st.error().message().find("Paginators not supported for content pages."),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::vornlib
