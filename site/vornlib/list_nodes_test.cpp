#include "vornlib/list_nodes.h"

#include <gtest/gtest.h>

#include "confreg/confreg.h"
#include "helpers/url.h"
#include "publish/publish.h"
#include "vornlib/render.h"
#include "vornlib/site.h"

namespace vorn::vornlib {
namespace {

using value::Value;

// The file a URL of the site addresses, relative to the publish directory.
std::string fileOf(std::string url) {
  const std::string base = "http://example.org/";
  if (url.starts_with(base)) url = "/" + url.substr(base.size());
  if (url.starts_with('/')) url.erase(0, 1);
  if (url.empty() || url.ends_with('/')) url += "index.html";
  return url;
}

// For every kind of list output, in both URL styles and with a custom feed name, the node's
// URL, Permalink and RSSLink name the files the build writes.
TEST(ListNodes, URLsAgreeWithWrittenPaths) {
  confreg::Set("BaseURL", Value::string("http://example.org/"));
  for (const char* rss : {"index.xml", "feed.rss"}) {
    confreg::Set("RSSUri", Value::string(rss));
    for (bool ugly : {false, true}) {
      confreg::Set("UglyURLs", Value::boolean(ugly));
      Site s;
      const publish::PagePub pub(ugly, "", "");
      struct Case {
        const char* kind;
        std::string base;  // what setURLs is given
        std::string dest;  // what the page publisher is given
        bool feed = true;  // whether the build writes a feed for it
      };
      const std::vector<Case> cases = {
          {"section", "post", sectionDestination("post")},
          {"term", "tags/go", termDestination("tags/go")},
          {"term with a hyphen", "tags/static-sites", termDestination("tags/static-sites")},
          {"home", "/", "/"},
          {"terms index", "tags", termsIndexDestination("tags"), false},
      };
      for (const auto& c : cases) {
        Node n;
        if (c.feed) {
          setURLs(s, n, c.base);
        } else {
          setTermsIndexURLs(s, n, c.base);
        }
        const std::string written = pub.TranslateRelative(c.dest).value();
        const std::string rule = std::string(c.kind) + (ugly ? " ugly " : " pretty ") + rss;
        EXPECT_EQ(fileOf(n.urlPath().URL), written) << rule;
        EXPECT_EQ(fileOf(n.urlPath().Permalink), written) << rule;
        // Feeds go through the plain file publisher: the path as given. A node without a
        // feed links to none.
        EXPECT_EQ(c.feed ? fileOf(n.RSSLink()) : n.RSSLink(), c.feed ? feedPath(c.base) : "")
            << rule;
        // A menu entry or a link written as the list's path ("/tags/") reaches the same file.
        EXPECT_EQ(fileOf(helpers::URLizeAndPrep("/" + c.base + "/")), written) << rule;
      }
      Node terms;
      setTermsIndexURLs(s, terms, "tags");
      EXPECT_EQ(pub.TranslateRelative(termsIndexDestination("tags")).value(),
                ugly ? "tags.html" : "tags/index.html");
      EXPECT_EQ(terms.urlPath().URL, ugly ? "/tags.html" : "/tags/");
      // The root section never becomes ".html".
      EXPECT_EQ(pub.TranslateRelative(sectionDestination("")).value(), "index.html");
      EXPECT_EQ(fileOf(filePermalink("404.html")), pub.TranslateRelative("404.html").value());
    }
  }
  confreg::Set("UglyURLs", Value::boolean(false));
  confreg::Set("RSSUri", Value::string("index.xml"));
}

}  // namespace
}  // namespace vorn::vornlib
