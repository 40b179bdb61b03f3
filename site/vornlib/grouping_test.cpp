/*
 * Checks the grouping of page lists by field, parameter and date, both through the C++ functions
 * and from a template. Three small pages are built from front matter text and grouped, and keys()
 * flattens the groups into one string, so that a single comparison covers the keys, their order
 * and the pages under them.
 */
#include "vornlib/grouping.h"

#include <gtest/gtest.h>

#include "tpl/tpl.h"
#include "vornlib/records.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using value::Value;

// The front matter goes between +++ fences and is read as TOML, so text values need their own
// quotes and each setting its own line.
PagePtr page(const std::string& path, const std::string& frontMatter) {
  return testing::readPage(path, "+++\n" + frontMatter + "\n+++\nbody");
}

// A group reads as its key followed by its page titles in parentheses: key b with pages 1 and 3
// gives "b(13)". Groups follow each other without a separator.
std::string keys(const PagesGroup& g) {
  std::string out;
  for (const auto& x : g) {
    Value k = x.Key.unbox();
    out += (k.isInt() ? std::to_string(k.intValue()) : std::string(k.str())) + "(";
    for (const auto& p : x.Pages) out += p->Title;
    out += ")";
  }
  return out;
}

class Grouping : public ::testing::Test {
 protected:
  void SetUp() override { testing::siteDefaults(); }
  // The sections b, a, b come from the paths. Pages 1 and 3 share a weight, tag mixes text with a
  // number, and page 2 has no "when".
  Pages list() {
    return Pages({page("b/1.md",
                       "title = \"1\"\nweight = 10\ndate = 2013-05-01T00:00:00Z\n"
                       "tag = \"Alpha\"\nwhen = 2014-01-02T00:00:00Z"),
                  page("a/2.md",
                       "title = \"2\"\nweight = 2\ndate = 2015-05-01T00:00:00Z\n"
                       "tag = \"alpha\"\nlist = [\"x\"]"),
                  page("b/3.md",
                       "title = \"3\"\nweight = 10\ndate = 2014-05-01T00:00:00Z\n"
                       "tag = 7\nlist = [\"y\"]\nwhen = 2012-01-02T00:00:00Z")});
  }
};

// Weights 2 and 10 must come out as numbers, since as text 10 would sort first. "Reverse" shows
// that the case of the order word does not matter. For tag, page 3 holds the number 7 among text
// keys and is left out. No page sets a publish date, so the three share the year 0001.
TEST_F(Grouping, KeysAndOrders) {
  const Pages p = list();
  struct Case {
    const char* op;
    const char* arg;
    std::vector<std::string> order;
    const char* want;
  } cases[] = {
      {"GroupBy", "Section", {}, "a(2)b(13)"},
      {"GroupBy", "Section", {"desc"}, "b(13)a(2)"},
      {"GroupBy", "Section", {"Reverse"}, "b(13)a(2)"},
      {"GroupBy", "Weight", {}, "2(2)10(13)"},
      {"GroupByParam", "tag", {}, "Alpha(1)alpha(2)"},
      {"GroupByDate", "2006", {}, "2015(2)2014(3)2013(1)"},
      {"GroupByDate", "2006", {"asc"}, "2013(1)2014(3)2015(2)"},
      {"GroupByPublishDate", "2006", {}, "0001(321)"},
  };
  for (const auto& c : cases) {
    // Starts as an error, so that a row whose op has no branch below fails the check.
    base::Result<PagesGroup> g = base::Error("unknown");
    const std::string op = c.op;
    if (op == "GroupBy") g = GroupBy(p, c.arg, c.order);
    if (op == "GroupByParam") g = GroupByParam(p, c.arg, c.order);
    if (op == "GroupByDate") g = GroupByDate(p, c.arg, c.order);
    if (op == "GroupByPublishDate") g = GroupByPublishDate(p, c.arg, c.order);
    ASSERT_TRUE(g.ok()) << op << " " << c.arg << ": " << g.error().message();
    EXPECT_EQ(keys(g.value()), c.want) << op << " " << c.arg;
  }
  // Page 2 lacks the parameter and drops out; 2014 is newer than 2012 and leads.
  auto byParamDate = GroupByParamDate(p, "when", "2006");
  ASSERT_TRUE(byParamDate.ok());
  EXPECT_EQ(keys(byParamDate.value()), "2014(1)2012(3)");
  // Dates as runs: a layout without the year puts equal months of different years apart.
  auto months = GroupByDate(p, "January", {"asc"});
  ASSERT_TRUE(months.ok());
  // The three dates all fall in May and so form one run, with its pages in the order 2013, 2014,
  // 2015.
  EXPECT_EQ(keys(months.value()), "May(132)");
}

// The "title" row fails although pages have a Title, because field names are matched with their
// case.
TEST_F(Grouping, Errors) {
  const Pages p = list();
  struct Case {
    base::Result<PagesGroup> got;
    const char* want;
  } cases[] = {
      {GroupBy(p, "Render"), "Render is a Page method but you can't use it with GroupBy"},
      {GroupBy(p, "Nothing"), "Nothing is neither a field nor a method of Page"},
      {GroupBy(p, "title"), "title is neither a field nor a method of Page"},
      {GroupByParam(p, "missing"), "There is no such a param"},
      // Lists and maps cannot be keys: the error names the key.
      {GroupBy(p, "Aliases"), "Aliases holds a list or a map, which cannot be a group key"},
      {GroupBy(p, "Params"), "Params holds a list or a map, which cannot be a group key"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.want;
    EXPECT_EQ(c.got.error().message(), c.want);
  }
  // Text lists are passed over when finding the key type; no page has another value.
  EXPECT_EQ(GroupByParam(p, "list").error().message(), "There is no such a param");
  // An empty list answers before any argument is looked at.
  for (auto g : {GroupBy(Pages::empty(), "Render"), GroupBy(Pages(), "Nothing"),
                 GroupByParam(Pages::empty(), "missing")}) {
    ASSERT_TRUE(g.ok());
    EXPECT_TRUE(g.value().empty());
  }
  // No page carries the parameter as a date: no groups, no error.
  auto none = GroupByParamDate(p, "tag", "2006");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(Grouping, TemplatesReachGroups) {
  registerRecords();
  auto store = tpl::New();
  ASSERT_TRUE(store
                  ->AddTemplate("g.html",
                                "{{ $g := .GroupBy \"Section\" \"desc\" }}{{ $g.Len }}:"
                                "{{ range $g }}{{ .Key }}={{ range .Pages }}{{ .Title }}{{ end }};"
                                "{{ end }}{{ range $g.Reverse }}{{ .Key }}{{ end }}"
                                // Reverse turns the list itself around.
                                "{{ range $g }}{{ .Key }}{{ end }}|{{ $g.Reverse.Len }}"
                                "{{ range $g }}{{ .Key }}{{ end }}"
                                "{{ range .GroupByDate \"2006\" }}/{{ .Key }}{{ end }}")
                  .ok());
  std::string out;
  gotmpl::Writer w(out);
  auto st = store->ExecuteTemplate(w, "g.html", pagesValue(list()));
  ASSERT_TRUE(st.ok()) << st.error().message();
  // Reverse works on $g itself: the groups start as b, a, and the first Reverse prints "ab", as
  // does the plain range after it. The second one, called for its Len of 3, turns them back to
  // "ba".
  EXPECT_EQ(out, "3:b=13;a=2;abab|3ba/2015/2014/2013");
  ASSERT_TRUE(store->AddTemplate("bad.html", "{{ .GroupBy \"Nothing\" }}").ok());
  out.clear();
  st = store->ExecuteTemplate(w, "bad.html", pagesValue(list()));
  ASSERT_FALSE(st.ok());
  // Searches for the message instead of comparing it whole, as the template engine may add text of
  // its own.
  EXPECT_NE(st.error().message().find("Nothing is neither a field nor a method of Page"),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::vornlib
