/*
 * Checks how a page is read from text with front matter and what it then gives to code and to
 * layouts. The tests build a page, then look at its fields, its Params or the status of the read;
 * layout access goes through value records made from the page. The release test works on a real
 * file, because it must change that file between the read and the later request. Site settings are
 * shared state, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "coerce/coerce.h"
#include "value/timeval.h"
#include "vornlib/handlers.h"
#include "vornlib/records.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using testing::readPage;
using value::Value;

// SetUp runs before each test body, so a setting left by a test that stopped early does not decide
// the next result.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::siteDefaults(); }
};

// A converted page lets go of its body when its file can give it again; RawContent then reads the
// file once more, and fails rather than give another body when the file changed meanwhile.
TEST_F(PageTest, RawContentReadAgainAfterRelease) {
  struct Case {
    const char* name;
    const char* changedBody;  // what the page's body becomes before release (null: unchanged)
    const char* fileAfter;    // what the file holds at the later request (null: removed)
    const char* want;         // the body RawContent gives, or null for an error
  } cases[] = {
      {"file unchanged", nullptr, "+++\ntitle = \"a\"\n+++\nthe body\n", "the body\n"},
      {"same body, other front matter", nullptr, "+++\ntitle = \"b\"\n+++\nthe body\n",
       "the body\n"},
      {"file changed", nullptr, "+++\ntitle = \"a\"\n+++\nanother body\n", nullptr},
      {"file removed", nullptr, nullptr, nullptr},
      {"body changed by shortcodes is kept", "the body with a token\n", nullptr,
       "the body with a token\n"},
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vorn-rawcontent";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.md").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same file, since the one before may have rewritten or removed it.
    // The stream is a temporary, so it is closed at the end of this statement, before the reader
    // opens the path.
    std::ofstream(path, std::ios::trunc) << "+++\ntitle = \"a\"\n+++\nthe body\n";
    auto reader = source::NewLazyFileReader(path);
    ASSERT_TRUE(reader.ok());
    // The page knows the file as post/a.md while the bytes come from the temporary path; the check
    // of the error text below relies on the two being different.
    auto file = source::File::NewFileWithContents("post/a.md", std::move(reader).value());
    auto p = Page::newPageFor(file);
    ASSERT_TRUE(p->ReadFrom(*file->Contents()).ok());
    // Set before the release, so the body no longer matches the file and must be kept. That case
    // also removes the file, so a dropped body could not come back.
    if (c.changedBody) p->rawContent = c.changedBody;
    p->releaseRawContent();
    if (c.fileAfter) {
      std::ofstream(path, std::ios::trunc) << c.fileAfter;
    } else {
      std::filesystem::remove(path);
    }
    auto got = p->RawContent();
    // Just the body has to match: with the title changed from a to b the read still succeeds.
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(p->RawContent().value(), c.want);  // kept once read again
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().message().find("post/a.md"), std::string::npos);
    }
  }
  std::filesystem::remove_all(dir);
}

// The sitemap table stands last in the text because in TOML the keys after a table header belong
// to that table.
TEST_F(PageTest, FrontMatterKeysSetFields) {
  auto p = readPage("post/a.md", R"(+++
Title = "Hello"
linktitle = "Hi"
description = "About"
slug = "hello-slug"
url = "/custom/"
type = "note"
ext = "htm"
keywords = ["a", "b"]
date = "2015-03-07T10:00:00Z"
publishdate = "2015-03-08T10:00:00Z"
layout = "wide"
markup = "rst"
weight = 7
aliases = ["/old/"]
status = "ok"
MyParam = "Value"
mixed = ["x", 2]
tables = [{a = 1}]
empty = []
[sitemap]
changefreq = "daily"
priority = 0.5
+++
body text
)");
  EXPECT_EQ(p->Title, "Hello");
  EXPECT_EQ(p->LinkTitle(), "Hi");
  EXPECT_EQ(p->Description(), "About");
  EXPECT_EQ(p->urlPath().Slug, "hello-slug");
  EXPECT_EQ(p->urlPath().URL, "/custom/");
  EXPECT_EQ(p->Type(), "note");
  EXPECT_EQ(p->Extension(), "htm");
  EXPECT_EQ(p->Keywords(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p->Date.Year(), 2015);
  EXPECT_EQ(p->Lastmod.Unix(), p->Date.Unix());  // no lastmod: the date
  EXPECT_EQ(p->extras().PublishDate.Day(), 8);
  EXPECT_EQ(p->extras().Layout, "wide");
  EXPECT_EQ(p->extras().Markup, "rst");
  EXPECT_EQ(p->guessMarkupType(), "rst");
  EXPECT_EQ(p->Weight, 7);
  EXPECT_EQ(p->extras().Aliases, (std::vector<std::string>{"/old/"}));
  EXPECT_EQ(p->extras().Status, "ok");
  EXPECT_EQ(p->Sitemap.ChangeFreq, "daily");
  EXPECT_DOUBLE_EQ(p->Sitemap.Priority, 0.5);
  EXPECT_EQ(p->RawContent().value(), "body text\n");
  EXPECT_EQ(p->lineNumRawContentStart(), 25);

  // The key is stored in lower case and the text as written. GetParam also finds it under the
  // mixed-case name, but gives the text in lower case.
  EXPECT_EQ(p->Params.lookup("myparam").unbox().str(), "Value");
  EXPECT_EQ(p->GetParam("MyParam").str(), "value");
  // A list of mixed kinds becomes a list of strings, so the integer 2 reads as text; the empty
  // list gets the same type although it has no entry to take one from.
  Value mixed = p->Params.lookup("mixed").unbox();
  EXPECT_EQ(mixed.type(), value::listOf(value::stringType()));
  EXPECT_EQ(coerce::ToStrings(mixed), (std::vector<std::string>{"x", "2"}));
  EXPECT_EQ(p->Params.lookup("tables").unbox().len(), 1u);
  EXPECT_TRUE(p->GetParam("tables").absent());  // a list of tables is of no known kind
  EXPECT_EQ(p->Params.lookup("empty").unbox().type(), value::listOf(value::stringType()));
  // Param looks the key up as given, so MyParam falls to the site's parameters.
  SiteInfo info;
  info.Params = Value::anyMap();
  info.Params.set("MyParam", Value::string("site"));
  p->Site = &info;
  EXPECT_EQ(p->Param(Value::string("MyParam")).value().str(), "site");
  EXPECT_EQ(p->Param(Value::string("myparam")).value().str(), "Value");
}

// Layouts read the rarely set fields from a block the page makes on the first write. A page
// without it, a page whose block one key made, and a page with every key must read the same
// through the template records, before and after conversion writes into the block.
TEST_F(PageTest, RarelySetFieldsReadThroughTemplates) {
  // want names just the non-empty readings, so a value that appears in a field no key set fails
  // the case too. LinkTitle falls back to the title, and the url case has neither.
  struct Case {
    const char* name;
    const char* frontMatter;
    std::map<std::string, std::string> want;  // field or method -> text; the rest read empty
  } cases[] = {
      {"none set",
       "title = \"T\"\n",
       {{"LinkTitle", "T"}, {"Type", "post"}, {"Extension", "html"}}},
      {"layout only",
       "title = \"T\"\nlayout = \"wide\"\n",
       {{"Layout", "wide"}, {"LinkTitle", "T"}, {"Type", "post"}, {"Extension", "html"}}},
      {"url only",
       "url = \"/here/\"\n",
       {{"URL", "/here/"}, {"Type", "post"}, {"Extension", "html"}}},
      {"every key",
       "title = \"T\"\nlinktitle = \"L\"\nlayout = \"wide\"\nmarkup = \"md\"\nstatus = \"s\"\n"
       "type = \"note\"\next = \"htm\"\nkeywords = [\"k1\", \"k2\"]\naliases = [\"/a/\"]\n"
       "description = \"D\"\nslug = \"sl\"\npublishdate = \"2019-05-06T00:00:00Z\"\n",
       {{"LinkTitle", "L"},
        {"Layout", "wide"},
        {"Markup", "md"},
        {"Status", "s"},
        {"Type", "note"},
        {"Extension", "htm"},
        {"Keywords", "k1,k2"},
        {"Aliases", "/a/"},
        {"Description", "D"},
        {"Slug", "sl"},
        {"PublishDate", "2019"}}},
  };
  const char* names[] = {"LinkTitle", "Layout",   "Markup",      "Status",         "Type",
                         "Extension", "Keywords", "Aliases",     "Description",    "Slug",
                         "URL",       "RSSLink",  "PublishDate", "TableOfContents"};
  // Tries a method of that name first, then a field. A failed call or an unknown name gives a text
  // of its own, so neither can pass for an empty reading.
  auto read = [](const Value& page, const std::string& name) -> std::string {
    Value v;
    if (const auto* m = page.method(name)) {
      auto r = page.callMethod(*m, {});
      if (!r.ok()) return "error: " + r.error().message();
      v = r.value().unbox();
    } else {
      auto f = page.field(name);
      if (!f.found) return "missing";
      v = f.value.unbox();
    }
    // A zero time reads as empty and another as its year, so 2019-05-06 is compared as 2019; lists
    // are joined with commas, as in k1,k2.
    if (value::isTime(v)) {
      const gotime::Time t = coerce::ToTime(v);
      return t.IsZero() ? "" : std::to_string(t.Year());
    }
    if (v.kind() == value::Kind::List) {
      std::string out;
      for (const auto& item : coerce::ToStrings(v)) out += (out.empty() ? "" : ",") + item;
      return out;
    }
    return coerce::ToString(v);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = readPage("post/a.md", std::string("+++\n") + c.frontMatter + "+++\nbody\n");
    ASSERT_NE(p, nullptr);
    // The unconverted pass must come first, because setExtra changes the same page for good. For
    // the case with no rarely set key, this write is the one that makes the block.
    for (bool converted : {false, true}) {
      SCOPED_TRACE(converted ? "after a table of contents was set" : "as read");
      if (converted) p->setExtra(&PageExtras::TableOfContents, "<nav>toc</nav>");
      const Value page = p->asValue();
      for (const std::string name : names) {
        auto it = c.want.find(name);
        std::string want = it == c.want.end() ? "" : it->second;
        if (converted && name == "TableOfContents") want = "<nav>toc</nav>";
        EXPECT_EQ(read(page, name), want) << name;
      }
      // A node's own parameters and list data are empty maps, with or without the block.
      const Value node = page.field("Node").value.unbox();
      for (const Value& m :
           {node.field("Params").value.unbox(), page.field("Data").value.unbox()}) {
        EXPECT_EQ(m.kind(), value::Kind::Map);
        EXPECT_FALSE(m.isNull());
        EXPECT_EQ(m.len(), 0u);
      }
    }
  }
}

// The page's texts and date, read through the template records, are read in place once the page
// is converted; what a layout took stays good when everything else has let go of the page.
TEST_F(PageTest, TextsReadInPlaceOutliveThePage) {
  auto p = readPage("post/a.md",
                    "+++\ntitle = \"A title of some length\"\ndate = \"2020-09-20T03:03:00Z\"\n"
                    "+++\nThe first paragraph, long enough to be kept apart.\n");
  const Handler* h = FindHandler(p->file().Ext());
  ASSERT_NE(h, nullptr);
  (void)h->PageConvert(p, nullptr);
  p->summarizeAndAnalyze();
  // Empty strings would make the address and lifetime checks below prove little, so the test stops
  // here without real text.
  ASSERT_GT(p->Content.size(), 20u);
  ASSERT_GT(p->Summary.size(), 20u);
  struct Row {
    const char* field;
    const value::Type* type;
    const std::string* source;
  } rows[] = {
      {"Title", value::stringType(), &p->Title},
      {"Content", value::htmlType(), &p->Content},
      {"Summary", value::htmlType(), &p->Summary},
  };
  std::vector<std::pair<Value, std::string>> taken;
  Value date;
  {
    // The page value ends with this block, so afterwards the page is held by p and by what was
    // taken from it, not by the value used to reach them.
    const Value page = pageValue(p);
    for (const auto& r : rows) {
      Value v = page.field(r.field).value;
      EXPECT_EQ(v.type(), r.type) << r.field;
      EXPECT_EQ(v.str(), *r.source) << r.field;
      // Equal addresses show that the value refers to the page's own string; equal text would also
      // pass for a copy.
      EXPECT_EQ(v.str().data(), r.source->data()) << r.field << " was copied";
      taken.emplace_back(std::move(v), *r.source);
    }
    date = page.field("Date").value;
    // Through the embedded node, reached as a value of its own, the title is a copy.
    const Value node = page.field("Node").value;
    EXPECT_EQ(node.field("Title").value.str(), p->Title);
    EXPECT_NE(node.field("Title").value.str().data(), p->Title.data());
  }
  // A weak pointer watches the page without holding it. After the reset the taken values must keep
  // the page alive, and once they and the date are dropped it must go, or something still holds a
  // reference.
  std::weak_ptr<Page> alive = p;
  p.reset();
  EXPECT_FALSE(alive.expired());
  for (const auto& [v, want] : taken) EXPECT_EQ(v.str(), want);
  EXPECT_EQ(coerce::ToTime(date).Year(), 2020);
  taken.clear();
  date = Value();
  EXPECT_TRUE(alive.expired());
}

// A published key of false makes a draft. Giving both keys fails even where they agree, as in
// draft = false with published = true.
TEST_F(PageTest, DraftAndPublishedRules) {
  struct Case {
    const char* fm;
    bool draft;
    bool fails;
  } cases[] = {
      {"draft = true", true, false},      {"published = false", true, false},
      {"published = true", false, false}, {"draft = false\npublished = true", false, true},
      {"title = \"x\"", false, false},
  };
  for (const auto& c : cases) {
    base::Status st;
    auto p = readPage("a.md", std::string("+++\n") + c.fm + "\n+++\nbody", &st);
    // Checked before the status, so readPage has to give a page even when the read fails; Draft is
    // false there.
    EXPECT_EQ(p->Draft, c.draft) << c.fm;
    EXPECT_EQ(!st.ok(), c.fails) << c.fm;
    if (c.fails) {
      EXPECT_EQ(st.error().message(), ErrHasDraftAndPublished.message());
    }
  }
}

// An unreadable date is ignored and leaves zero times, while an absolute URL or a single absolute
// alias fails the whole read.
TEST_F(PageTest, BadValuesAndAbsoluteURLs) {
  base::Status st;
  auto p = readPage("a.md", "+++\ndate = \"not a date\"\n+++\nx", &st);
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(p->Date.IsZero());
  EXPECT_TRUE(p->Lastmod.IsZero());

  readPage("a.md", "+++\nurl = \"https://elsewhere/\"\n+++\nx", &st);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Only relative URLs are supported, https://elsewhere/ provided");
  readPage("a.md", "+++\naliases = [\"/ok\", \"http://x/\"]\n+++\nx", &st);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("Only relative aliases"), std::string::npos);
  readPage("a.md", "+++\ntitle = \n+++\nx", &st);
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(Page::NewPage("").ok());

  // Without an opening delimiter the whole text is the body, and Params is present but empty.
  auto plain = readPage("a.md", "no front matter\n", &st);
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(plain->Params.entries()->empty());
  EXPECT_FALSE(plain->Draft);
  EXPECT_EQ(plain->RawContent().value(), "no front matter\n");
}

// Front matter that does not decode fails the read in every notation, with the decoder's line:
// a page is never built as if it had no front matter.
TEST_F(PageTest, FrontMatterThatDoesNotDecodeFailsTheRead) {
  struct Row {
    const char* rule;
    std::string text;
    const char* wantInError;
  };
  const Row rows[] = {
      {"toml", "+++\ntitle = \"x\ndate = 1\n+++\nbody\n", "line 2"},
      {"yaml", "---\ntitle: [x\n---\nbody\n", "line 3"},
      {"json with a trailing comma", "{\n\"title\": \"x\",\n}\nbody\n", "line 3"},
      {"json nested too deep",
       "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}\nb\n", "nesting deeper"},
  };
  for (const Row& r : rows) {
    base::Status st;
    auto p = readPage("post/a.md", r.text, &st);
    ASSERT_FALSE(st.ok()) << r.rule;
    EXPECT_NE(st.error().message().find(r.wantInError), std::string::npos)
        << r.rule << ": " << st.error().message();
  }
}

// The far years 2001 and 2999 keep the outcome independent of the day the test runs. A page
// without a publish date does not count as future.
TEST_F(PageTest, FutureAndShouldBuild) {
  auto past = readPage("a.md", "+++\npublishdate = \"2001-01-01\"\n+++\nx");
  auto future = readPage("b.md", "+++\npublishdate = \"2999-01-01\"\n+++\nx");
  auto none = readPage("c.md", "+++\ntitle = \"t\"\n+++\nx");
  auto draft = readPage("d.md", "+++\ndraft = true\n+++\nx");
  EXPECT_FALSE(past->IsFuture());
  EXPECT_TRUE(future->IsFuture());
  EXPECT_FALSE(none->IsFuture());
  EXPECT_TRUE(past->ShouldBuild());
  EXPECT_FALSE(future->ShouldBuild());
  EXPECT_TRUE(none->ShouldBuild());
  EXPECT_FALSE(draft->ShouldBuild());
  // The same page objects give a new answer once the settings change, so ShouldBuild may not keep
  // an earlier result.
  testing::set("BuildFuture", true);
  testing::set("BuildDrafts", true);
  EXPECT_TRUE(future->ShouldBuild());
  EXPECT_TRUE(draft->ShouldBuild());
  testing::siteDefaults();
}

// With detection on, the body's characters decide unless the page states iscjklanguage itself: the
// third page has the same Japanese text as the first and still reads false.
TEST_F(PageTest, CJKDetection) {
  testing::set("HasCJKLanguage", true);
  EXPECT_TRUE(readPage("a.md", "+++\ntitle = \"t\"\n+++\n日本語")->isCJKLanguage);
  EXPECT_FALSE(readPage("a.md", "+++\ntitle = \"t\"\n+++\nplain")->isCJKLanguage);
  EXPECT_FALSE(readPage("a.md", "+++\niscjklanguage = false\n+++\n日本語")->isCJKLanguage);
  testing::set("HasCJKLanguage", false);
}

}  // namespace
}  // namespace vorn::vornlib
