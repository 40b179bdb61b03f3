// Small stand-ins for the site model's pages, list nodes, pagers, site
// information and shortcode data, exposing to templates the members the
// built-ins and template functions read (tests only).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gotime/gotime.h"
#include "notelog/notelog.h"
#include "value/record.h"
#include "value/timeval.h"

namespace vorn::tpl::testing {

using value::Value;

// Holds test data in plain structs and publishes it to templates by member name. Tests fill the
// structs, and registerRecords ties each one to the value model through getters that read the
// object when a template asks. paginate links pagers to a node, while positional and named build
// the parameters of a shortcode. Pages and nodes hold their site by shared pointer, and by default
// each creates its own, so a test that wants a common site must assign the same pointer.
struct TSite {
  std::string title = "My Site";
  std::string languageCode;
  std::string copyright;
  std::string disqusShortname;
  std::string googleAnalytics;
  Value author = Value::anyMap();
  Value params = Value::anyMap();
  Value social = Value::map(value::mapOf(value::stringType(), value::stringType()));
  Value taxonomies = Value::anyMap();
  Value authors = Value::anyMap();
};

struct TSitemap {
  std::string changeFreq;
  // The default of -1 lets an unset priority be told apart from a priority of 0.
  double priority = -1;
};

struct TPage {
  std::string title;
  std::string permalink;
  std::string relPermalink;
  std::string description;
  std::string summary;
  std::string content;
  std::string section;
  gotime::Time date;
  gotime::Time lastmod;
  gotime::Time publishDate;
  Value params = Value::anyMap();
  int32_t wordCount = 0;
  TSitemap sitemap;
  std::shared_ptr<TSite> site = std::make_shared<TSite>();
  // What Ref and RelRef return; by default the reference prefixed.
  std::function<base::Result<std::string>(const std::string&)> ref = [](const std::string& r) {
    return base::Result<std::string>("/ref/" + r);
  };
};

struct TPagers;
struct TPager {
  int32_t number = 1;
  // A plain pointer back to the owning set, since a shared pointer here would form a cycle with
  // TPagers::pagers. The set must outlive any use of the pager, and the pointer must be set before
  // TotalPages, HasNext, Last or Pagers is read.
  TPagers* all = nullptr;
};
struct TPagers {
  std::vector<std::shared_ptr<TPager>> pagers;
};

struct TNode {
  std::string title;
  std::string permalink;
  std::string url;
  std::string description;
  gotime::Time date;
  gotime::Time lastmod;
  Value params = Value::anyMap();
  TSitemap sitemap;
  std::shared_ptr<TSite> site = std::make_shared<TSite>();
  std::vector<std::shared_ptr<TPage>> pages;
  std::shared_ptr<TPagers> pagers;  // null: one pager of one page
  int32_t current = 0;              // index of the pager this node renders
};

struct TWeighted {
  std::vector<std::shared_ptr<TPage>> pages;
};

struct TShortcode {
  Value params;  // a list of texts (positional) or a map from text to text (named)
  std::string inner;
  std::shared_ptr<TPage> page = std::make_shared<TPage>();
  // Must match the shape of params, because Get chooses between lookup by position and by name
  // from this flag and does not inspect the params themselves.
  bool named = false;
};

inline const value::Type* pageRefType() { return value::refTo(value::recordType<TPage>()); }
inline const value::Type* pagerRefType() { return value::refTo(value::recordType<TPager>()); }

// Keeps the order of the pages. The element type is stated explicitly, so an empty vector still
// gives a list of page references.
inline Value pageList(const std::vector<std::shared_ptr<TPage>>& pages) {
  std::vector<Value> items;
  for (const auto& p : pages) items.push_back(value::refOf(p));
  return Value::list(value::listOf(pageRefType()), std::move(items));
}

// The index counts from 0. Outside the set the result is a null reference that still has the pager
// type, so a template can test for a missing neighbour instead of getting an error. With three
// pagers, index 2 gives the last one and index 3 gives null.
inline Value pagerOrNil(const TPager& p, int index) {
  if (p.all == nullptr || index < 0 || index >= static_cast<int>(p.all->pagers.size())) {
    return Value::reference(pagerRefType(), nullptr);
  }
  return value::refOf(p.all->pagers[static_cast<size_t>(index)]);
}

// A pager method that gives another pager (or a null reference).
inline value::Method pagerMethod(std::string name, std::function<Value(const TPager&)> fn) {
  value::Method m;
  m.name = std::move(name);
  // Both outcomes of pagerOrNil have this type, so the declared result holds for the null
  // reference too.
  m.results = {pagerRefType()};
  m.call = [fn](const Value& self, std::span<const Value>) -> base::Result<Value> {
    // The cast relies on the method being registered for TPager alone, as registerRecords does.
    // Adding it to another record would read the wrong object.
    return fn(*static_cast<const TPager*>(self.object()));
  };
  return m;
}

inline void registerRecords() {
  // The initializer of a function-level static runs once, even with several threads, so each test
  // can call registerRecords without registering the types twice.
  static const bool done = [] {
    using value::RecordBuilder;
    // Every record is declared before any members are attached, because the definitions refer to
    // one another: the Paginator method of TPage returns a TPager, whose own members are added
    // later.
    value::declareRecord<TSite>("vornlib.SiteInfo");
    value::declareRecord<TSitemap>("vornlib.Sitemap");
    value::declareRecord<TPage>("vornlib.Page");
    value::declareRecord<TPager>("vornlib.Pager");
    value::declareRecord<TNode>("vornlib.Node");
    value::declareRecord<TWeighted>("vornlib.WeightedPages");
    value::declareRecord<TShortcode>("vornlib.ShortcodeWithPage");
    const value::Type* anyMap = value::mapOf(value::stringType(), value::anyType());
    // Members of a plain C++ type take their type from the member pointer. A Value can hold
    // anything, so dynamicField states the type that templates are to see.
    RecordBuilder<TSite>()
        .field("Title", &TSite::title)
        .field("LanguageCode", &TSite::languageCode)
        .field("Copyright", &TSite::copyright)
        .field("DisqusShortname", &TSite::disqusShortname)
        .field("GoogleAnalytics", &TSite::googleAnalytics)
        .dynamicField("Author", anyMap, [](const TSite& s) { return s.author; })
        .dynamicField("Params", anyMap, [](const TSite& s) { return s.params; })
        .dynamicField("Social", value::mapOf(value::stringType(), value::stringType()),
                      [](const TSite& s) { return s.social; })
        .dynamicField("Taxonomies", anyMap, [](const TSite& s) { return s.taxonomies; })
        .dynamicField("Authors", anyMap, [](const TSite& s) { return s.authors; })
        // The site's own reference methods take the calling page as a second argument.
        .method("Ref",
                [](const TSite&, std::string r, Value) -> base::Result<std::string> {
                  // The prefix shows a test which object answered: "/site/" here, "/node/" for a
                  // list node and, by default, "/ref/" for a page.
                  return "/site/" + r;
                })
        .method("RelRef", [](const TSite&, std::string r, Value) -> base::Result<std::string> {
          return "/site/" + r;
        });
    RecordBuilder<TSitemap>()
        .field("ChangeFreq", &TSitemap::changeFreq)
        .field("Priority", &TSitemap::priority);
    auto sitemapOf = [](const TSitemap& s) {
      // Each read gives a fresh copy, so the record a template holds is separate from the one
      // inside the page or node.
      return value::recordOf(std::make_shared<TSitemap>(s));
    };
    // Permalink is a method with a possible error here but a plain field on TNode, so templates
    // meet both forms under one name. Summary and Content are published as HTML values, not as
    // plain text.
    RecordBuilder<TPage>()
        .field("Title", &TPage::title)
        .method("Permalink",
                [](const TPage& p) -> base::Result<std::string> { return p.permalink; })
        .method("RelPermalink",
                [](const TPage& p) -> base::Result<std::string> { return p.relPermalink; })
        .field("Description", &TPage::description)
        .dynamicField("Summary", value::htmlType(),
                      [](const TPage& p) { return Value::html(p.summary); })
        .dynamicField("Content", value::htmlType(),
                      [](const TPage& p) { return Value::html(p.content); })
        .method("Section", [](const TPage& p) { return p.section; })
        .method("IsPage", [](const TPage&) { return true; })
        .field("Date", &TPage::date)
        .field("Lastmod", &TPage::lastmod)
        .field("PublishDate", &TPage::publishDate)
        .dynamicField("Params", anyMap, [](const TPage& p) { return p.params; })
        .method("GetParam",
                [](const TPage& p, std::string key) { return p.params.lookup(key).unbox(); })
        .field("WordCount", &TPage::wordCount)
        .dynamicField("Sitemap", value::recordType<TSitemap>(),
                      [sitemapOf](const TPage& p) { return sitemapOf(p.sitemap); })
        .dynamicField("Site", value::refTo(value::recordType<TSite>()),
                      [](const TPage& p) { return value::refOf(p.site); })
        .method("Paginator",
                [](const TPage&) -> base::Result<std::shared_ptr<TPager>> {
                  // The method exists on pages but fails, so a template that asks a page for its
                  // paginator gets this message and not a missing member.
                  return base::Error("Paginators not supported for content pages.");
                })
        .method("Ref", [](const TPage& p, std::string r) { return p.ref(r); })
        .method("RelRef", [](const TPage& p, std::string r) { return p.ref("rel:" + r); });
    // Page numbers count from 1 and indexes from 0, hence number - 2 for Prev and number for Next.
    // On page 2 of 3 these are indexes 0 and 2, which are pages 1 and 3. On page 1 Prev asks for
    // index -1, and on page 3 Next asks for index 3, and both give the null reference.
    RecordBuilder<TPager>()
        .method("PageNumber", [](const TPager& p) { return p.number; })
        .method("TotalPages",
                [](const TPager& p) { return static_cast<int32_t>(p.all->pagers.size()); })
        .method("URL", [](const TPager& p) { return "/page/" + std::to_string(p.number) + "/"; })
        .method("HasPrev", [](const TPager& p) { return p.number > 1; })
        .method(
            "HasNext",
            [](const TPager& p) { return p.number < static_cast<int32_t>(p.all->pagers.size()); })
        .rawMethod(pagerMethod("Prev", [](const TPager& p) { return pagerOrNil(p, p.number - 2); }))
        .rawMethod(pagerMethod("Next", [](const TPager& p) { return pagerOrNil(p, p.number); }))
        .rawMethod(pagerMethod("First", [](const TPager& p) { return pagerOrNil(p, 0); }))
        .rawMethod(pagerMethod("Last",
                               [](const TPager& p) {
                                 // An empty set makes this index -1, which pagerOrNil also turns
                                 // into a null reference.
                                 return pagerOrNil(p, static_cast<int>(p.all->pagers.size()) - 1);
                               }))
        .dynamicField("Pagers", value::listOf(pagerRefType()), [](const TPager& p) {
          std::vector<Value> items;
          for (const auto& q : p.all->pagers) items.push_back(value::refOf(q));
          return Value::list(value::listOf(pagerRefType()), std::move(items));
        });
    // Offers many of the names TPage has, so one template can serve both, and IsPage tells them
    // apart.
    RecordBuilder<TNode>()
        .field("Title", &TNode::title)
        .field("Permalink", &TNode::permalink)
        .field("URL", &TNode::url)
        .field("Description", &TNode::description)
        .method("IsPage", [](const TNode&) { return false; })
        .field("Date", &TNode::date)
        .field("Lastmod", &TNode::lastmod)
        .dynamicField("Params", anyMap, [](const TNode& n) { return n.params; })
        .dynamicField("Sitemap", value::recordType<TSitemap>(),
                      [sitemapOf](const TNode& n) { return sitemapOf(n.sitemap); })
        .dynamicField("Site", value::refTo(value::recordType<TSite>()),
                      [](const TNode& n) { return value::refOf(n.site); })
        .dynamicField("Data", anyMap,
                      [](const TNode& n) {
                        // The map is built anew on each read, so pages added to the node later
                        // show up the next time Data is read.
                        Value m = Value::anyMap();
                        m.set("Pages", pageList(n.pages));
                        return m;
                      })
        .method("Paginator",
                [](const TNode& n) -> base::Result<std::shared_ptr<TPager>> {
                  if (!n.pagers) return base::Error("no pagers");
                  // The at call checks the range and throws std::out_of_range when current does
                  // not name a pager, for example 3 with three pagers.
                  return n.pagers->pagers.at(static_cast<size_t>(n.current));
                })
        .method(
            "Ref",
            [](const TNode&, std::string r) -> base::Result<std::string> { return "/node/" + r; })
        .method("RelRef", [](const TNode&, std::string r) -> base::Result<std::string> {
          return "/node/" + r;
        });
    RecordBuilder<TWeighted>().dynamicField("Pages", value::listOf(pageRefType()),
                                            [](const TWeighted& w) { return pageList(w.pages); });
    // Params has the type any, since it may be a list or a map. Inner is published as HTML.
    RecordBuilder<TShortcode>()
        .dynamicField("Params", value::anyType(), [](const TShortcode& s) { return s.params; })
        .dynamicField("Inner", value::htmlType(),
                      [](const TShortcode& s) { return Value::html(s.inner); })
        .dynamicField("Page", pageRefType(),
                      [](const TShortcode& s) { return value::refOf(s.page); })
        .field("IsNamedParams", &TShortcode::named)
        .method("Get", [](const TShortcode& s, Value key) -> Value {
          // Without parameters every key gives an empty value, so none of the error texts below
          // can appear.
          if (s.params.len() == 0) return Value();
          if (key.isInt()) {
            // Mistakes in the key come back as ordinary text, not as an error, so the template
            // goes on and the message lands in its output.
            if (s.named) return Value::string("error: cannot access named params by position");
            // The negative test comes first, because -1 cast to size_t would become a huge number.
            // With two parameters, positions 0 and 1 are valid and 2 gives the message.
            if (key.intValue() < 0 || static_cast<size_t>(key.intValue()) >= s.params.len()) {
              return Value::string("error: index out of range for positional param at position " +
                                   std::to_string(key.intValue()));
            }
            return s.params.index(static_cast<size_t>(key.intValue())).unbox();
          }
          if (s.named) {
            Value v = s.params.lookup(key.str());
            // An unknown name gives empty text, unlike a position out of range, which gives a
            // message.
            return v.present() ? v.unbox() : Value::string("");
          }
          return Value::string("error: cannot access positional params by string name");
        });
    return true;
  }();
  (void)done;
}

// Shortcode parameters.
inline Value positional(const std::vector<std::string>& items) { return Value::stringList(items); }
// Builds only the map. The caller must also set TShortcode::named, or Get will treat the
// parameters as positional.
inline Value named(const std::vector<std::pair<std::string, std::string>>& items) {
  Value m = Value::map(value::mapOf(value::stringType(), value::stringType()));
  for (const auto& [k, v] : items) m.set(k, Value::string(v));
  return m;
}

// A node with `n` pagers rendering pager `current` (0-based).
inline void paginate(TNode& node, int n, int current) {
  // Replaces any earlier set, so pagers kept from a previous call must not be used once that set
  // is gone.
  node.pagers = std::make_shared<TPagers>();
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<TPager>();
    p->number = i + 1;
    // The set lives on the heap behind the shared pointer, so this address stays valid when the
    // node is moved or copied. Copies of the node share the same pagers.
    p->all = node.pagers.get();
    node.pagers->pagers.push_back(p);
  }
  // Stored unchecked and used by Paginator as an index: with n 3 and current 1 it gives the pager
  // numbered 2.
  node.current = current;
}

// The test data folder, found from the source tree the test run names (CTest sets
// VORN_SOURCE_DIR); a compiler that rewrites __FILE__ to a relative path would otherwise send
// the tests looking in the wrong place.
inline std::string testdata(const std::string& rel = "") {
  const char* src = std::getenv("VORN_SOURCE_DIR");
  // A variable that is set but empty counts as unset, and the folder of this header is used
  // instead.
  std::filesystem::path root = src && *src ? std::filesystem::path(src) / "templates" / "tpl"
                                           : std::filesystem::path(__FILE__).parent_path();
  // Normalizing works on the text alone, so the path need not exist. An absolute rel would replace
  // the root entirely, so pass relative names.
  return (root / "testdata" / rel).lexically_normal().string();
}

}  // namespace vorn::tpl::testing
