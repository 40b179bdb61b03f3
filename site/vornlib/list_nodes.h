// List nodes: the nodes of section, taxonomy, home, 404 and sitemap pages, and the URL rules
// they share. Every URL set here is the address of the file the build writes for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vornlib/node.h"

namespace vorn::vornlib {

class Site;
class Page;
class LoopPool;

// A node with an empty Data map whose Site is the site's information.
std::shared_ptr<Node> newListNode(Site& s);
// URL, Permalink and RSSLink of a list node for its base path ("/" for the home page).
void setURLs(Site& s, Node& n, std::string_view base);
// The three of them as setURLs made them, kept to give the later pager pages of a list the
// same without working them out again.
struct ListURLs {
  std::string URL, Permalink, RSSLink;
  static ListURLs of(const Node& n) {
    return {n.urlPath().URL, n.urlPath().Permalink, n.RSSLink()};
  }
  void setOn(Node& n) const {
    n.mutableURLPath().URL = URL;
    n.mutableURLPath().Permalink = Permalink;
    n.mutableNodeExtras().RSSLink = RSSLink;
  }
};
// Where the feed of a base path is written: base + "/" + RSSUri (RSSUri alone at the root).
std::string feedPath(std::string_view base);
// Where list pages are written (handed to the page publisher), so that each agrees with its
// node's URL: a term page, a section page (the root section goes where the home page goes),
// and a taxonomy's terms index (written like a term page: tags.html or tags/index.html).
std::string termDestination(std::string_view base);
std::string sectionDestination(std::string_view pathKey);
std::string termsIndexDestination(std::string_view plural);
// URL and Permalink of a terms index node; its RSSLink is empty, as it has no feed.
void setTermsIndexURLs(Site& s, Node& n, std::string_view plural);
// Every word's first letter upper-cased, then "-" as a blank ("foo-bar" -> "Foo Bar").
std::string termTitle(std::string_view key);
// The sitemap values of a settings table ("priority", "changefreq").
Sitemap parseSitemap(const value::Value& table);

// What the build's own sitemap layout (_internal/_default/sitemap.xml) writes, byte for byte,
// for a node whose "Pages" are the `count` pages page(0), page(1)..., after `head`; its entries
// are written on the pool, without the template engine. Nothing when a page has no permalink:
// the layout is then left to report it.
struct SitemapText {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};
std::optional<SitemapText> builtInSitemap(std::string_view head, size_t count,
                                          const std::function<const Page&(size_t)>& page,
                                          LoopPool& pool);

}  // namespace vorn::vornlib
