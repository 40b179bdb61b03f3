/*
 * Runs the redirect publisher against an in-memory file system and captured log output, and judges
 * it by the files that appear, their bytes and the lines logged. Several tests are tables in which
 * a row gives an alias and what should come of it. Each test builds its own publisher rooted at
 * /public; those that write also set Destination, so their pages stay in memory. The last test
 * shares one publisher between threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "notelog/capture.h"
#include "notelog/notelog.h"
#include "publish/publish.h"
#include "vfs/memmapfs.h"

namespace vorn::publish {
namespace {

// Lists files only, as the tests count pages and not the directories made for them. Walk errors
// are passed over: the callback answers OK whatever status it is handed, and a null info is
// skipped.
std::vector<std::string> files(vfs::Fs& fs) {
  std::vector<std::string> out;
  (void)vfs::Walk(
      fs, "/",
      [&](const std::string& path, const vfs::FileInfo* info, const base::Status&) -> base::Status {
        if (info != nullptr && !info->IsDir()) out.push_back(path);
        return base::OkStatus();
      });
  return out;
}

TEST(HTMLRedirectAlias, Translate) {
  struct Case {
    std::string alias, want;
    bool info;
  };
  const std::vector<Case> cases = {
      {"/old/post/", "/public/old/post/index.html", true},
      {"old/post", "/public/old/post/index.html", true},
      {"/old/post.html", "/public/old/post.html", true},
      {"old/post.html", "/public/old/post.html", false},
      {"/old/post.xhtml", "/public/old/post.xhtml", true},
      {"/a/./b//c/../d", "/public/a/b/d/index.html", true},
      {"/../x", "/public/x/index.html", true},
      {"a/b.html", "/public/a/b.html", false},
  };
  HTMLRedirectAlias a("/public");
  for (const Case& c : cases) {
    notelog::LogCapture log(notelog::LevelInfo);
    auto r = a.Translate(c.alias);
    ASSERT_TRUE(r.ok()) << c.alias << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.alias;
    EXPECT_EQ(log.count("translated to"), c.info ? 1 : 0) << c.alias << "\n" << log.text();
  }
  notelog::LogCapture log(notelog::LevelInfo);
  (void)a.Translate("/old/post/");
  EXPECT_NE(log.text().find("INFO: "), std::string::npos);
  EXPECT_NE(log.text().find("Alias \"/old/post/\" translated to \"old/post/index.html\"\n"),
            std::string::npos);
}

TEST(HTMLRedirectAlias, RefusedAliasesAreLoggedAndSkipped) {
  struct Case {
    std::string alias, message;
  };
  // The first row is empty, the next three clean to the root, and the rest climb out, the last two
  // by way of percent-encoded dots or slashes.
  const std::vector<Case> cases = {
      {"", "Alias \"\" is an empty string"},
      {"/", "Alias \"/\" resolves to website root directory"},
      {"//", "Alias \"//\" resolves to website root directory"},
      {"/a/..", "Alias \"/a/..\" resolves to website root directory"},
      {"../x", "Alias \"../x\" traverses outside the website root directory"},
      {"a/../../x", "Alias \"a/../../x\" traverses outside the website root directory"},
      {"%2e%2e/x", "Alias \"%2e%2e/x\" traverses outside the website root directory"},
      {"a/..%2f..%2fx", "Alias \"a/..%2f..%2fx\" traverses outside the website root directory"},
  };
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  for (const Case& c : cases) {
    // Translate hands the refusal back as an error; Publish logs the same message with a suffix
    // and reports success, so both are checked for each row.
    auto r = a.Translate(c.alias);
    ASSERT_FALSE(r.ok()) << c.alias;
    EXPECT_EQ(r.error().message(), c.message);

    notelog::LogCapture log(notelog::LevelInfo);
    EXPECT_TRUE(a.Publish(c.alias, "http://h/p/").ok()) << c.alias;
    EXPECT_NE(log.text().find("ERROR: "), std::string::npos) << c.alias;
    EXPECT_NE(log.text().find(c.message + ", skipping.\n"), std::string::npos) << log.text();
  }
  EXPECT_TRUE(files(*fs).empty());
}

TEST(HTMLRedirectAlias, WindowsNamesAreOnlyWarnedAbout) {
  struct Case {
    std::string alias;
    std::string warning;  // empty: no warning at all
    int times;
  };
  // The first literal is split because c is a hex digit and would be read as part of the \x01
  // escape. Its two control codes give two warnings. Reserved names match by whole component and
  // exact case, so docs/con/x and docs/CON.txt bring none.
  const std::vector<Case> cases = {
      {"a/b\x01"
       "c\x02",
       "contains ASCII control code (0x00 to 0x1F)", 2},
      {"docs/CON/x", "contains component with reserved name \"CON\" on Windows", 1},
      {"docs/con/x", "", 0},
      {"docs/CON.txt", "", 0},
      {"LPT9", "reserved name \"LPT9\"", 1},
      {"a./b", "contains component with a trailing space or period", 1},
      {"a /b", "contains component with a trailing space or period", 1},
      {"what?/is:this", "contains invalid characters on Windows: : * ? \" < > |", 1},
      {"plain/alias", "", 0},
  };
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  for (const Case& c : cases) {
    notelog::LogCapture log(notelog::LevelInfo);
    ASSERT_TRUE(a.Publish(c.alias, "http://h/p/").ok());
    if (c.warning.empty()) {
      EXPECT_EQ(log.count("WARN: "), 0) << c.alias << "\n" << log.text();
    } else {
      EXPECT_EQ(log.count(c.warning), c.times) << c.alias << "\n" << log.text();
      // The total must equal the expected count too, which shows that no other warning came along.
      // Both counts are read before Translate runs below, as that call logs the same warnings
      // again.
      EXPECT_EQ(log.count("WARN: "), c.times) << c.alias << "\n" << log.text();
      // The message names the alias as received.
      EXPECT_NE(log.text().find("Alias \"" + c.alias + "\""), std::string::npos);
    }
    // Written all the same.
    auto path = a.Translate(c.alias);
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(vfs::ReadFile(*fs, *path).ok()) << *path;
  }
}

TEST(HTMLRedirectAlias, RedirectPageBytes) {
  ASSERT_EQ(kAliasTemplate.size(), 219u);
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  ASSERT_TRUE(a.Publish("/old/", "http://example.com/posts/my-post/").ok());
  EXPECT_EQ(*vfs::ReadFile(*fs, "/public/old/index.html"),
            "<!DOCTYPE html><html><head>"
            "<link rel=\"canonical\" href=\"http://example.com/posts/my-post/\"/>"
            "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
            "<meta http-equiv=\"refresh\" content=\"0;url=http://example.com/posts/my-post/\" />"
            "</head></html>");

  ASSERT_TRUE(a.Publish("/old.xhtml", "http://example.com/p/").ok());
  EXPECT_EQ(*vfs::ReadFile(*fs, "/public/old.xhtml"),
            "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<link rel=\"canonical\" href=\"http://example.com/p/\"/>"
            "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
            "<meta http-equiv=\"refresh\" content=\"0;url=http://example.com/p/\" />"
            "</head></html>");

  // Rewriting an alias replaces the page.
  ASSERT_TRUE(a.Publish("/old/", "http://example.com/new/").ok());
  EXPECT_NE(vfs::ReadFile(*fs, "/public/old/index.html")->find("href=\"http://example.com/new/\""),
            std::string::npos);
  // Three publishes, two files: the second write to /old/ replaced the first and left no extra
  // file beside it.
  EXPECT_EQ(files(*fs).size(), 2u);
}

// With relative URLs a permalink from the site's root is written from the redirect's own file.
TEST(HTMLRedirectAlias, RelativeURLsLinkFromTheRedirectsFile) {
  struct Case {
    bool relative;
    const char* alias;
    const char* permalink;
    const char* file;
    const char* link;
  };
  // The link climbs once for each directory between /public and the redirect's file:
  // a/b/d/index.html needs three steps, while old.html, at the top, gets ./ instead. Permalinks
  // that name a host stay unchanged, as does the one with relative false.
  const std::vector<Case> cases = {
      {true, "/old/a/", "/post/a/", "/public/old/a/index.html", "../../post/a/"},
      {true, "old.html", "/post/a/", "/public/old.html", "./post/a/"},
      {true, "/x/y/z.xhtml", "/post/a.html", "/public/x/y/z.xhtml", "../../post/a.html"},
      {true, "/a/./b//c/../d", "/", "/public/a/b/d/index.html", "../../../"},
      {true, "/old/", "http://example.com/p/", "/public/old/index.html", "http://example.com/p/"},
      {true, "/old/", "//cdn.example.com/p/", "/public/old/index.html", "//cdn.example.com/p/"},
      {false, "/old/a/", "/post/a/", "/public/old/a/index.html", "/post/a/"},
  };
  for (const auto& c : cases) {
    // Some rows write the same file, so each row gets an empty file system; a page left by an
    // earlier row could otherwise hide a missing write.
    auto fs = std::make_shared<vfs::MemMapFs>();
    HTMLRedirectAlias a("/public");
    a.Destination = fs;
    a.RelativeURLs = c.relative;
    ASSERT_TRUE(a.Publish(c.alias, c.permalink).ok()) << c.alias;
    auto page = vfs::ReadFile(*fs, c.file);
    ASSERT_TRUE(page.ok()) << c.alias;
    const std::string link = c.link;
    EXPECT_NE(page->find("href=\"" + link + "\""), std::string::npos) << c.alias << ": " << *page;
    EXPECT_NE(page->find("url=" + link + "\""), std::string::npos) << c.alias << ": " << *page;
  }
}

TEST(HTMLRedirectAlias, PermalinkIsEscapedForItsAttribute) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  ASSERT_TRUE(a.Publish("x", "http://h/a b?q=1&r=\"2\"").ok());
  std::string page = *vfs::ReadFile(*fs, "/public/x/index.html");
  // In href the value is a URL, so the space and the quotes are percent-encoded. In content it is
  // plain attribute text: the space stays and the quotes become character references. The
  // ampersand is escaped in both.
  EXPECT_NE(page.find("href=\"http://h/a%20b?q=1&amp;r=%222%22\""), std::string::npos) << page;
  EXPECT_NE(page.find("content=\"0;url=http://h/a b?q=1&amp;r=&#34;2&#34;\""), std::string::npos)
      << page;

  ASSERT_TRUE(a.Publish("y", "javascript:alert(1)").ok());
  page = *vfs::ReadFile(*fs, "/public/y/index.html");
  // The engine puts this marker in place of a URL whose scheme it does not accept.
  EXPECT_NE(page.find("href=\"#ZgotmplZ\""), std::string::npos) << page;
}

TEST(HTMLRedirectAlias, UsesTheGivenTemplates) {
  gotmpl::Template set = gotmpl::New("alias", gotmpl::Mode::kHTML);
  ASSERT_TRUE(set.Parse("<a href=\"{{.Permalink}}\">moved</a>").ok());
  // The names in a given set must match those Publish asks for; the file's ending chooses between
  // them.
  ASSERT_TRUE(set.New("alias-xhtml").Parse("xhtml {{.Permalink}}").ok());
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  a.Templates = set;
  ASSERT_TRUE(a.Publish("a", "http://h/p/").ok());
  ASSERT_TRUE(a.Publish("b.xhtml", "http://h/q/").ok());
  EXPECT_EQ(*vfs::ReadFile(*fs, "/public/a/index.html"), "<a href=\"http://h/p/\">moved</a>");
  EXPECT_EQ(*vfs::ReadFile(*fs, "/public/b.xhtml"), "xhtml http://h/q/");
}

TEST(HTMLRedirectAlias, TemplateErrorIsReturnedAndNothingWritten) {
  gotmpl::Template set = gotmpl::New("alias", gotmpl::Mode::kHTML);
  // Parsing succeeds since fields are looked up at execution; the error comes when Publish renders
  // the page, which is before it writes.
  ASSERT_TRUE(set.Parse("{{.Missing}}").ok());
  auto fs = std::make_shared<vfs::MemMapFs>();
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  a.Templates = set;
  EXPECT_FALSE(a.Publish("a", "http://h/p/").ok());
  EXPECT_TRUE(files(*fs).empty());
}

// Many list workers write the first pages of their lists at once.
TEST(HTMLRedirectAlias, ConcurrentPublishing) {
  auto fs = std::make_shared<vfs::MemMapFs>();
  // One publisher serves all the threads, and with Templates unset they also share the default
  // template set.
  HTMLRedirectAlias a("/public");
  a.Destination = fs;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // The worker number is copied because the loop changes it while the thread runs; the publisher
    // is captured by reference and outlives the threads, which are joined below.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        std::string n = std::to_string(w) + "-" + std::to_string(i);
        EXPECT_TRUE(a.Publish("/tags/t" + n + "/page/1/", "http://h/tags/t" + n + "/").ok());
      }
    });
  }
  for (auto& t : workers) t.join();
  // 4 workers times 50 distinct names each.
  EXPECT_EQ(files(*fs).size(), 200u);
  EXPECT_NE(vfs::ReadFile(*fs, "/public/tags/t3-49/page/1/index.html")
                ->find("url=http://h/tags/t3-49/\""),
            std::string::npos);
}

}  // namespace
}  // namespace vorn::publish
