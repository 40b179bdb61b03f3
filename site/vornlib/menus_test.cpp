/*
 * Exercises menu ordering, assembly from the three sources, the current-entry tests and their use
 * from a template. The fixture resets the shared menu settings around each test, and its helper
 * adds parsed pages to a site in the order given. Tests set the configuration, add pages,
 * assemble, and then compare the menu tree as one line of text. Settings have to be in place
 * before assembly, which reads them once.
 */
#include <gtest/gtest.h>

#include "tpl/tpl.h"
#include "vornlib/menu.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using value::Value;

Value table(std::initializer_list<std::pair<const char*, Value>> kv) {
  value::MapEntries e;
  for (const auto& [k, v] : kv) e.emplace(Value::string(k), v);
  return Value::anyMap(std::move(e));
}

// Puts a space after each entry and the children in brackets, so docs with the one child C reads
// "docs(C ) ". The expected texts therefore end in a space.
std::string names(const Menu& m) {
  std::string out;
  for (const auto& e : m) {
    out += e->Name;
    if (e->HasChildren()) out += "(" + names(e->Children) + ")";
    out += " ";
  }
  return out;
}

std::shared_ptr<MenuEntry> entry(const char* name, int32_t weight, const char* id = "") {
  auto e = std::make_shared<MenuEntry>();
  e->Name = name;
  e->Weight = weight;
  e->Identifier = id;
  return e;
}

// Within the unnamed namespace this fixture hides the vornlib type of the same name.
class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::siteDefaults();
    testing::set("SectionPagesMenu", "");
    testing::set("menu", Value::anyMap());
    registerRecords();
  }
  // The settings outlive the test, so the menus are cleared again for whatever runs next.
  void TearDown() override {
    testing::set("SectionPagesMenu", "");
    testing::set("menu", Value::anyMap());
  }
  PagePtr add(Site& s, const std::string& path, const std::string& fm) {
    auto p = testing::readPage(path, "+++\n" + fm + "\n+++\nbody");
    // Assembly reaches pages through the site's list and links them through their site record, so
    // both connections are made here.
    p->Site = &s.Info;
    s.Pages.push_back(p);
    return p;
  }
};

TEST_F(Menus, OrderingOperationsReturnSortedCopies) {
  Menu m{entry("b", 2), entry("c", 1), entry("a", 1)};
  const Menu sorted = m.ByWeight();
  // Weight 1 holds "a" and "c", which then go by name; "b" with weight 2 comes last.
  EXPECT_EQ(names(sorted), "a c b ");
  EXPECT_EQ(names(m), "b c a ");  // the menu called on is left alone
  EXPECT_EQ(names(sorted.ByName()), "a b c ");
  EXPECT_EQ(names(sorted.ByName().Reverse()), "c b a ");
  // Ties keep their order.
  Menu ties{entry("x", 0, "2"), entry("x", 0, "1"), entry("x", 0, "1")};
  // Weight and name are equal, so the identifier decides and "1" moves ahead of "2".
  EXPECT_EQ(ties.ByWeight()[0]->Identifier, "1");
  Menu five{entry("a", 1), entry("b", 2), entry("c", 3), entry("d", 4), entry("e", 5)};
  struct {
    int32_t n;
    size_t want;
  } limits[] = {{2, 2}, {10, 5}, {-1, 5}, {0, 0}};
  // A limit beyond the size and a negative one both give the whole menu, while 0 gives an empty
  // one.
  for (const auto& c : limits) EXPECT_EQ(five.Limit(c.n).size(), c.want) << c.n;
}

TEST_F(Menus, AssemblyFromConfigSectionsAndFrontMatter) {
  testing::set("SectionPagesMenu", "main");
  // The two entries named "Same" share a key, so the second takes the first one's place and one
  // remains.
  testing::set("menu",
               table({{"main", Value::anyList({table({{"name", Value::string("Home")},
                                                      {"url", Value::string("/")},
                                                      {"weight", Value::integer(-1)}}),
                                               table({{"name", Value::string("Blog")},
                                                      {"identifier", Value::string("blog")},
                                                      {"url", Value::string("/blog/")}}),
                                               table({{"name", Value::string("Same")}}),
                                               table({{"name", Value::string("Same")}})})}}));
  Site s;
  // Captures messages so that the rejected entry and the unusable front matter can be checked
  // below.
  testing::LogCapture log(notelog::LevelError);
  // The pages cover the forms a menu parameter can take: a name, a list of names, a table with
  // settings, and a number, which fits none of them.
  auto a = add(s, "blog/a.md", "title = \"A\"\nmenu = \"main\"\nweight = 3");
  add(s, "getting-started/b.md", "title = \"B\"\nmenu = [\"main\", \"footer\"]");
  add(s, "blog/c.md", "title = \"C\"\n[menu.main]\nweight = 5\nparent = \"docs\"\npre = \"<i>\"");
  add(s, "blog/d.md", "title = \"Same\"\nmenu = \"main\"");
  add(s, "blog/e.md", "title = \"E\"\nmenu = 7");
  assembleSiteMenus(s);
  // Home has weight -1 and A has 3. The top-level entries between them have 0 and go by name byte
  // by byte, which puts lower-case "docs" after "Same". C's weight of 5 counts only inside docs.
  ASSERT_TRUE(s.Menus.count("main"));
  // Weight, then name: the generated section entry for blog gives way to the configured one;
  // docs is a generated parent without URL; the duplicate "Same" is dropped with a message.
  EXPECT_EQ(names(*s.Menus["main"]), "Home B Blog Getting started Same docs(C ) A ");
  EXPECT_EQ(names(*s.Menus["footer"]), "B ");
  EXPECT_NE(log.text().find("Two or more menu items have the same name/identifier in Menu "
                            "\"main\": \"Same\"."),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("unable to process menus for \"E\""), std::string::npos);
  const auto& own = pageMenus(*a);
  ASSERT_TRUE(own.count("main"));
  EXPECT_EQ(own.at("main")->URL, "/blog/a/");
  EXPECT_EQ(own.at("main")->Weight, 3);
  const auto& main = *s.Menus["main"];
  // Searches the top level only and returns null when the name is missing, so callers that
  // dereference the result rely on the order check above having passed.
  auto find = [&](const std::string& name) {
    for (const auto& e : main)
      if (e->Name == name) return e;
    return std::shared_ptr<MenuEntry>();
  };
  EXPECT_EQ(find("Getting started")->URL, "/getting-started/");
  EXPECT_EQ(find("docs")->URL, "");
  EXPECT_EQ(find("docs")->Children[0]->Pre, "<i>");

  // Current-entry tests.
  EXPECT_TRUE(pageIsMenuCurrent(*a, "main", *find("A")));
  // The page's entry is identified by its URL "/blog/a/", which differs from Home's.
  EXPECT_FALSE(pageIsMenuCurrent(*a, "main", *find("Home")));
  EXPECT_TRUE(pageHasMenuCurrent(*a, "main", *find("Blog")));  // the page's section entry
  // The third page is C. Its section is blog, not docs, so the match comes from docs' child being
  // equal to the page's own entry.
  EXPECT_TRUE(pageHasMenuCurrent(*s.Pages[2], "main", *find("docs")));
  // C has no entry in "footer", and that is not the section menu either.
  EXPECT_FALSE(pageHasMenuCurrent(*s.Pages[2], "footer", *find("docs")));
  Node n;
  n.Site = &s.Info;
  n.mutableURLPath().URL = "/blog/";
  EXPECT_TRUE(nodeIsMenuCurrent(n, "main", *find("Blog")));
  // The URL matches the entry, but "footer" holds nothing that links to "/blog/".
  EXPECT_FALSE(nodeIsMenuCurrent(n, "footer", *find("Blog")));
  EXPECT_FALSE(nodeIsMenuCurrent(n, "main", *find("docs")));  // an empty URL is never current
  n.mutableURLPath().URL = "/blog/c/";
  // C's entry under docs took its URL from the page, so this node matches a child of docs.
  EXPECT_TRUE(nodeHasMenuCurrent(n, "main", *find("docs")));
  EXPECT_FALSE(nodeHasMenuCurrent(n, "main", *find("Home")));

  // Templates get sorted copies; the site's menu keeps its order.
  auto store = tpl::New();
  ASSERT_TRUE(store
                  ->AddTemplate("m.html",
                                "{{ range (.Site.Menus.main.ByName.Reverse.Limit 2) }}{{ .Name }};"
                                "{{ end }}{{ range .Site.Menus.main }}{{ if $.IsMenuCurrent "
                                "\"main\" . }}[{{ .Name }}]{{ end }}{{ end }}")
                  .ok());
  std::string out;
  gotmpl::Writer w(out);
  auto st = store->ExecuteTemplate(w, "m.html", pageValue(a));
  ASSERT_TRUE(st.ok()) << st.error().message();
  // By name the menu ends in "Same", "docs"; reversed and cut to two it gives "docs;Same;". The
  // second loop marks A alone, the one entry equal to the page's own.
  EXPECT_EQ(out, "docs;Same;[A]");
  EXPECT_EQ(names(*s.Menus["main"]), "Home B Blog Getting started Same docs(C ) A ");
}

// A list page is current in a parent whose child links to it, whatever path the base URL has.
TEST_F(Menus, NodeHasMenuCurrentUnderABasePath) {
  // The first base has no path, the second has "/site/", which assembly puts in front of the
  // configured URL.
  for (const char* base : {"http://example.org/", "http://example.org/site/"}) {
    SCOPED_TRACE(base);
    testing::set("BaseURL", base);
    testing::set("menu",
                 table({{"main", Value::anyList({table({{"name", Value::string("Writing")},
                                                        {"identifier", Value::string("writing")}}),
                                                 table({{"name", Value::string("Posts")},
                                                        {"parent", Value::string("writing")},
                                                        {"url", Value::string("/post/")}})})}}));
    Site s;
    // The record is filled by hand because the URL preparation takes the base from it.
    s.Info.BaseURL = base;
    assembleSiteMenus(s);
    ASSERT_TRUE(s.Menus.count("main"));
    // Posts names "writing" as its parent and moves beneath it, so Writing is the sole top-level
    // entry.
    const auto& parent = *s.Menus["main"]->front();
    ASSERT_EQ(parent.Name, "Writing");
    Node n;
    n.Site = &s.Info;
    // Given without the base path, which the tests for nodes add before comparing.
    n.mutableURLPath().URL = "/post/";
    EXPECT_TRUE(nodeHasMenuCurrent(n, "main", parent));
    EXPECT_TRUE(nodeIsMenuCurrent(n, "main", *parent.Children[0]));
    n.mutableURLPath().URL = "/other/";
    EXPECT_FALSE(nodeHasMenuCurrent(n, "main", parent));
  }
}

}  // namespace
}  // namespace vorn::vornlib
