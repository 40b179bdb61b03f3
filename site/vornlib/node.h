// The node: what every rendered thing hands to its layout. List pages (home,
// sections, taxonomies, terms, 404) are bare nodes; every content page
// embeds one. Also the scratchpad that templates write into.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "base/once.h"

#include "base/result.h"
#include "gotime/gotime.h"
#include "value/value.h"
#include "vornlib/ondemand.h"
#include "vornlib/vorninfo.h"

namespace vorn::vornlib {

struct SiteInfo;
struct Pager;  // one page of a paginated list (pagination)

struct Sitemap {
  std::string ChangeFreq;
  double Priority = -1;  // -1: unset
};

struct URLPath {
  std::string URL;
  std::string Permalink;
  std::string Slug;
  std::string Section;
};

// A per-node key/value store for templates. The operations that change it
// return an empty text so a template that calls them prints nothing. It is
// locked, so templates of other pages may reach it while its page renders.
class Scratch {
 public:
  // Adds the value to the held one ("+": numbers added, texts joined); a new
  // key stores the value. A failed addition keeps the held value.
  base::Result<std::string> Add(const std::string& key, const value::Value& v);
  std::string Set(const std::string& key, const value::Value& v);
  value::Value Get(const std::string& key) const;
  // Stores v under mapKey in the map held under key (made when absent; a
  // non-map value under key is replaced by a new map).
  std::string SetInMap(const std::string& key, const std::string& mapKey, const value::Value& v);
  // The held map's values ordered by their keys; nothing when absent or not a map.
  value::Value GetSortedMapValues(const std::string& key) const;
  // Drops every held value.
  void Clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, value::Value> values_;
};

// What list nodes have and content pages mostly do not: a page has a url or a slug only when its
// front matter gives one, keywords likewise, and no feed.
struct NodeExtras {
  // List data of list nodes ("Pages", ...). A content page has none until something sets it:
  // layouts see an empty map then.
  value::Value Data;
  std::string Description;
  std::string RSSLink;  // trusted HTML
  std::vector<std::string> Keywords;
  vornlib::URLPath URLPath;
  std::shared_ptr<Pager> paginator;
  base::Once paginatorInit;
  base::Status paginatorError;  // the failed first request's error (pagination.h)
};

class Node {
 public:
  Node();
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  SiteInfo* Site = nullptr;  // the site's information record
  std::string Title;
  gotime::Time Date;
  gotime::Time Lastmod;
  vornlib::Sitemap Sitemap;
  bool IsHome = false;

  // The parts most content pages leave unset (an empty record until one is written).
  const NodeExtras& nodeExtras() const { return extras_.get(); }
  NodeExtras& mutableNodeExtras() { return extras_.make(); }
  const vornlib::URLPath& urlPath() const { return extras_.get().URLPath; }
  vornlib::URLPath& mutableURLPath() { return extras_.make().URLPath; }
  const value::Value& data() const { return extras_.get().Data; }
  value::Value& mutableData() { return extras_.make().Data; }
  const std::string& Description() const { return extras_.get().Description; }
  const std::string& RSSLink() const { return extras_.get().RSSLink; }
  const std::vector<std::string>& Keywords() const { return extras_.get().Keywords; }
  // The node's pager once a layout asked for one (pagination.h); null before.
  const std::shared_ptr<Pager>& paginator() const { return extras_.get().paginator; }

  gotime::Time Now() const { return gotime::Now(); }
  const VornInfo& Vorn() const { return vornInfo(); }
  const std::string& RSSlink() const { return RSSLink(); }
  virtual bool IsNode() const { return true; }
  virtual bool IsPage() const { return false; }
  // The site's parameter under the key (converted to text, not lower-cased).
  base::Result<value::Value> Param(const value::Value& key) const;
  // The node's scratchpad, made on first use.
  Scratch& GetScratch();
  // Drops what the scratchpad holds, when it was made: a page's scratchpad may hold values that
  // refer back to the page (its own taxonomy terms, a list of the site's pages). Not to be called
  // while templates run.
  void releaseScratch();

 protected:
  // A content page's node: no list data until something sets it.
  struct WithoutData {};
  explicit Node(WithoutData) {}

 private:
  OnDemand<NodeExtras> extras_;
  base::Once scratchInit_;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace vorn::vornlib
