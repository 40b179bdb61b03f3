/*
 * Checks the URL parser, the normaliser and the URL rules against fixed pairs of input and output.
 * Several tests loop over a table and print the input that failed. Tests that depend on
 * configuration set it through testing::Settings, and some change it midway to see both
 * behaviours. Error cases expect a failed result, and some pin the exact message.
 */
#include <gtest/gtest.h>

#include "helpers/test_util.h"
#include "helpers/url.h"
#include "helpers/urlparse.h"

namespace vorn::helpers {
namespace {

using testing::B;
using testing::S;

TEST(URLParser, RoundTripsAndFields) {
  struct Case {
    const char* in;
    const char* want;  // String() of the parse
  } cases[] = {
      {"http://example.com/a/b?x=1#top", "http://example.com/a/b?x=1#top"},
      {"https://u:p@h.com:8080/p", "https://u:p@h.com:8080/p"},
      {"HTTP://h.com", "http://h.com"},
      {"/a b/c", "/a%20b/c"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/a%2fb", "/a%2fb"},  // escapes stay as written
      {"/a(b)", "/a(b)"},
      {"a\\b", "a%5Cb"},
      {"c#-tips", "c#-tips"},
      {"//host/x", "//host/x"},
      {"///x", "///x"},
      {"mailto:me@x.org", "mailto:me@x.org"},
      {"file:///etc/hosts", "file:///etc/hosts"},
      {"?q", "?q"},
      {"x?", "x?"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->String(), c.want) << c.in;
  }
  // host keeps its port, Path() decodes "%20", and the query and fragment come without their "?"
  // and "#".
  auto u = ParseURL("http://h.com:81/a%20b?q=1#f");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "h.com:81");
  EXPECT_EQ(u->Path(), "/a b");
  EXPECT_EQ(u->rawQuery, "q=1");
  EXPECT_EQ(u->fragment, "f");
}

TEST(URLParser, Errors) {
  const char* bad[] = {
      ":nothing",
      "a:b/c:d" /* fine: scheme a */,
      "1a:b",
      "/x%zz",
      "http://h.com:abc/",
      "http://a b/",
      "x\ny",
      "http://[::1/",
  };
  // "a:b/c:d" has a scheme, so it is opaque and parses; "1a:b" has no valid
  // scheme and a colon in its first segment.
  EXPECT_FALSE(ParseURL(bad[0]).ok());
  EXPECT_TRUE(ParseURL(bad[1]).ok());
  // Starts at 2 because the first two entries have their own assertions above.
  for (size_t i = 2; i < std::size(bad); ++i) EXPECT_FALSE(ParseURL(bad[i]).ok()) << bad[i];
  EXPECT_EQ(ParseURL("/x%zz").error().message(), "parse \"/x%zz\": invalid URL escape \"%zz\"");
}

// want is the form without a trailing slash and wantKeep the form that keeps it; for "/" they are
// "" and "/". "%7e" is decoded to "~", but "%2f" is only upper-cased, since a decoded slash would
// split the segment.
TEST(SanitizeURL, Normalises) {
  struct Case {
    const char* in;
    const char* want;
    const char* wantKeep;
  } cases[] = {
      {"http://Example.COM:80/a/./b/../c//d/", "http://example.com/a/c/d",
       "http://example.com/a/c/d/"},
      {"https://h.com:443/x", "https://h.com/x", "https://h.com/x"},
      {"http://h.com:8080/x", "http://h.com:8080/x", "http://h.com:8080/x"},
      {"post/title", "/post/title", "/post/title"},
      {"", "", ""},
      {"/", "", "/"},
      {"http://h.com/%7euser/%2f?", "http://h.com/~user/%2F", "http://h.com/~user/%2F"},
      {"http://www.h.com./a", "http://www.h.com/a", "http://www.h.com/a"},
      {"http://h.com:/a", "http://h.com/a", "http://h.com/a"},
      {"http://h.com/a b", "http://h.com/a%20b", "http://h.com/a%20b"},
      {"/a/../../b/", "/b", "/b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeURL(c.in), c.want) << c.in;
    EXPECT_EQ(SanitizeURLKeepTrailingSlash(c.in), c.wantKeep) << c.in;
  }
  EXPECT_EQ(SanitizeURL("http://h.com/x%zz"), "http://h.com/x%zz");  // unparseable: unchanged
}

TEST(URLize, TitlesAndPaths) {
  testing::Settings s{{"DisablePathToLower", B(false)}, {"RemovePathAccents", B(false)}};
  EXPECT_EQ(URLize("Hello World"), "hello-world");
  // The "#" is not escaped: the text parses as path "c" and fragment "-tips", and String() joins
  // them again.
  EXPECT_EQ(URLize("C# Tips"), "c#-tips");
  EXPECT_EQ(URLize("Über Café"), "%C3%BCber-caf%C3%A9");
  EXPECT_EQ(URLize("a\\b"), "a%5Cb");
  EXPECT_EQ(URLize("/Post/Some Title/"), "/post/some-title/");
  s.set("RemovePathAccents", B(true));
  EXPECT_EQ(URLize("Über Café"), "uber-cafe");
}

// The cases show that the host's own query stays ("?a=b") while the link's query and fragment go,
// and that an empty link gets a final slash only when the host text ends in one.
TEST(MakePermalink, Joins) {
  const std::string base = "http://h.com/blog/";
  struct Case {
    std::string host, link, want;
  } cases[] = {
      {base, "post/title/", "http://h.com/blog/post/title/"},
      {base, "post/title?x=1#top", "http://h.com/blog/post/title"},
      {base, "", "http://h.com/blog/"},
      {"http://h.com", "", "http://h.com"},
      {"http://h.com/?a=b", "x", "http://h.com/x?a=b"},
      {base, "/a b", "http://h.com/blog/a%20b"},
  };
  for (const auto& c : cases) {
    auto u = MakePermalink(c.host, c.link);
    ASSERT_TRUE(u.ok()) << c.link << ": " << u.error().message();
    EXPECT_EQ(u->String(), c.want) << c.host << " + " << c.link;
  }
  auto abs = MakePermalink(base, "http://other.com/x");
  ASSERT_FALSE(abs.ok());
  EXPECT_EQ(abs.error().message(),
            "Can't make permalink from absolute link \"http://other.com/x\"");
  EXPECT_FALSE(MakePermalink("http://h.com:bad/", "x").ok());
  EXPECT_FALSE(MakePermalink(base, "%zz").ok());
}

TEST(AbsAndRelURL, UnderTheBaseURL) {
  testing::Settings s{{"BaseURL", S("http://h.com/blog/")}, {"canonifyURLs", B(false)}};
  EXPECT_EQ(*AbsURL("https://x.org/a"), "https://x.org/a");
  EXPECT_EQ(*AbsURL("//cdn.org/x"), "//cdn.org/x");
  EXPECT_EQ(*AbsURL("css/style.css"), "http://h.com/blog/css/style.css");

  // The join gives "/blog", and the slash returns because the path is empty and the base URL ends
  // in one.
  EXPECT_EQ(*RelURL(""), "/blog/");
  EXPECT_EQ(*RelURL("post/x"), "/blog/post/x");
  EXPECT_EQ(*RelURL("http://h.com/blog/post/x"), "/blog/post/x");
  EXPECT_EQ(*RelURL("http://other.com/x"), "http://other.com/x");
  EXPECT_EQ(*RelURL("//cdn.org/x"), "//cdn.org/x");
  s.set("canonifyURLs", B(true));
  EXPECT_EQ(*RelURL("post/x"), "/post/x");
  EXPECT_EQ(*RelURL("http://h.com/blog/post/x"), "/post/x");

  s.set("BaseURL", S("http://bad host/"));
  EXPECT_FALSE(AbsURL("x").ok());
  // RelURL parses the base URL only when canonifyURLs is false, so the setting must be switched
  // back for the bad host to be noticed.
  s.set("canonifyURLs", B(false));
  EXPECT_FALSE(RelURL("x").ok());
}

TEST(AddContextRoot, Joins) {
  EXPECT_EQ(*AddContextRoot("http://h.com/blog/", "post/"), "/blog/post/");
  EXPECT_EQ(*AddContextRoot("http://h.com/", ""), "/");
  // The base URL has no path to root the result, so no leading slash appears; RelURL adds it.
  EXPECT_EQ(*AddContextRoot("http://h.com", "post"), "post");
  EXPECT_FALSE(AddContextRoot("http://h.com:x/", "post").ok());
}

TEST(URLStyles, PrepPrettifyUglify) {
  const std::pair<const char*, const char*> pretty[] = {
      {"/section/post.html", "/section/post/"},
      {"/index.xml", "/index.xml"},
      {"/sitemap.xml", "/sitemap/index.xml"},
      {"/a/b", "/a/b/"},
      {"", "/"},
      {"//a/b", "/a/b/"},
  };
  // For "/section/post.html" the steps give "/section/post/index.html", "/section/post" and then
  // the trailing slash.
  for (const auto& [in, want] : pretty) EXPECT_EQ(URLPrep(false, in), want) << in;
  const std::pair<const char*, const char*> ugly[] = {
      {"/section/post/", "/section/post.html"},
      {"/", "/"},
      {"/a/index.html", "/a.html"},
  };
  for (const auto& [in, want] : ugly) EXPECT_EQ(URLPrep(true, in), want) << in;

  EXPECT_EQ(Uglify("/section/name/index.html"), "/section/name.html");
  EXPECT_EQ(Uglify("/index.html"), "/index.html");
  EXPECT_EQ(Uglify("/section/name.html"), "/section/name.html");
  EXPECT_EQ(Uglify("a"), "/");
  EXPECT_EQ(Uglify("\xC3\xA9"), "/");  // one character, two bytes
  // The directory is one character but two bytes, so a byte count would have put ".html" on it
  // instead of leaving the input alone.
  EXPECT_EQ(Uglify("\xC3\xA9/index.html"), "\xC3\xA9/index.html");
  EXPECT_EQ(Uglify("/a//b"), "/a/b.html");

  EXPECT_EQ(PrettifyURL("/section/name.html"), "/section/name");
  EXPECT_EQ(PrettifyURL("/index.html"), "/");
  EXPECT_EQ(PrettifyURL(""), "/");
  EXPECT_EQ(PrettifyURLPath("/a/b.html"), "/a/b/index.html");
}

TEST(URLStyles, URLizeAndPrep) {
  testing::Settings s{{"UglyURLs", B(false)}, {"DisablePathToLower", B(false)}};
  EXPECT_EQ(URLizeAndPrep("/Section/My Post"), "/section/my-post/");
  EXPECT_EQ(URLizeAndPrep("///section/x"), "/section/x/");
  // Parsed as a URL, "//section/x" would have the host "section" and the path "/x"; the result
  // shows both names as path segments.
  EXPECT_EQ(URLizeAndPrep("//section/x"), "/section/x/");
  EXPECT_EQ(URLizeAndPrep("/"), "/");
  s.set("UglyURLs", B(true));
  EXPECT_EQ(URLizeAndPrep("/Section/My Post"), "/section/my-post.html");
  EXPECT_EQ(URLizeAndPrep("//section/x"), "/section/x.html");
  // SanitizeURL reduces "/" to "", which Uglify answers with "/".
  EXPECT_EQ(URLizeAndPrep("/"), "/");
}

}  // namespace
}  // namespace vorn::helpers
