// The built-in templates and shortcodes every store is born with.
//
// Shortcodes (data: the site model's shortcode record — Params, Inner, Page,
// IsNamedParams, Get), registered first, each as
// "_internal/shortcodes/<name>":
//   ref.html relref.html highlight.html test.html figure.html
//   speakerdeck.html youtube.html vimeo.html gist.html tweet.html
// Templates, registered after them:
//   _internal/_default/rss.xml       a list node whose Data holds "Pages"
//   _internal/_default/sitemap.xml   the sitemap node whose Data holds "Pages"
//   _internal/pagination.html        a list node (uses its Paginator)
//   _internal/disqus.html            a page
//   _internal/opengraph.html         a page or a list node
//   _internal/twitter_cards.html     a page (nothing for a node)
//   _internal/google_news.html       a page (nothing for a node)
//   _internal/schema.html            a page or a list node
//   _internal/google_analytics.html  anything with Site
// The members they read are listed in tpl/sitemodel.h. A site or theme layout
// of the same name is refused by the engine as a redefinition.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace vorn::tpl {

class Template;

// One built-in: the name it is added under, and its template text.
struct Builtin {
  std::string_view prefix;  // AddInternalTemplate's prefix ("" for shortcodes)
  std::string_view name;
  std::string_view text;
};

// The ten shortcodes and the nine templates, in registration order.
const std::vector<Builtin>& builtinShortcodes();
const std::vector<Builtin>& builtinTemplates();

// Register them into a store (results are not looked at: a parse failure
// would be collected by the store).
void EmbedShortcodes(Template& t);
void EmbedTemplates(Template& t);

}  // namespace vorn::tpl
