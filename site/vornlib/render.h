// The one road every templated output takes: an ordered list of candidate template names
// (the site's layouts, then the theme's under "theme/", then the built-ins under
// "_internal/"), the first that exists executed with a page or list node into a pooled
// buffer, the output transformers, and a publisher (pages and list pages through the page
// publisher, feeds and the sitemap through the plain file publisher with the XML
// declaration in front).
//
// A template that fails to execute is reported at ERROR and its output is published with what
// it wrote before the failure; the build goes on, and the build driver counts the error. The
// road's failures, and what partials report while it renders, are logged once per distinct
// message with the number of outputs they hit, when the build calls reportRepeats. A missing
// layout is a warning, once per distinct candidate list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "notelog/notelog.h"
#include "publish/publish.h"
#include "value/value.h"
#include "vornlib/site.h"

namespace vorn::tpl {
class Template;
}

namespace vorn::vornlib {

// A template execution error ended the build (outside watch mode).

// The XML declaration in front of every XML output.
inline constexpr std::string_view kXMLDeclaration =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n";

class RenderRoad {
 public:
  RenderRoad(std::shared_ptr<tpl::Template> store, bool watching, SiteTargets targets);

  const SiteTargets& targets() const { return targets_; }

  std::vector<std::string> appendThemeTemplates(const std::vector<std::string>& layouts) const;
  std::optional<std::string> findFirstLayout(const std::vector<std::string>& layouts) const;
  bool layoutExists(const std::vector<std::string>& layouts) const {
    return findFirstLayout(layouts).has_value();
  }

  // Executes the first existing candidate into buf (nothing, with a WARN line, when none
  // exists). Never fails; an execution error is handled as described above. True when a
  // layout was found and ran to its end.
  bool render(std::string_view label, const value::Value& data, std::string& buf,
              const std::vector<std::string>& layouts);
  base::Status renderThing(const value::Value& data, std::string_view name, std::string& buf);

  // Renders and writes through the page publisher, or with asFile the file publisher (dest is
  // then the file's own path, see Page::TargetNamesFile).
  base::Status renderAndWritePage(std::string_view label, std::string_view dest,
                                  const value::Value& data, const std::vector<std::string>& layouts,
                                  bool asFile = false);
  base::Status renderAndWriteXML(std::string_view label, std::string_view dest,
                                 const value::Value& data, const std::vector<std::string>& layouts);
  // The second half of renderAndWriteXML: the XML transformers over what was rendered (the XML
  // declaration included), and the file publisher.
  base::Status writeXML(std::string_view dest, std::string_view rendered);

  // The directory the page publisher writes dest into (a path on the destination file
  // system); empty for the publish directory itself or a path it refuses.
  std::string pageDir(std::string_view dest) const;

  base::Status WriteDestPage(std::string_view path, std::string_view bytes);
  base::Status WriteDestFile(std::string_view path, std::string_view bytes);
  base::Status WriteDestAlias(std::string_view path, std::string_view permalink);

  // Logs the failures and warnings noted while rendering, once each (see above).
  void reportRepeats();

  tpl::Template& store() { return *store_; }
  bool watching() const { return watching_; }

 private:
  std::shared_ptr<tpl::Template> store_;
  bool watching_;
  SiteTargets targets_;
  notelog::RepeatGroups repeats_;
};

// The render road of a site (made on first use, on the build's thread).
RenderRoad& roadOf(Site& s);

// The permalink of a file written at `path` under the publish directory exactly as given
// (feeds, 404.html): no pretty or ugly rewriting, so the URL names the file.
std::string filePermalink(std::string_view path);
// A permalink of this site as a path from the site's root ("/post/a/"); nothing for a link
// elsewhere.
std::optional<std::string> sitePathOf(std::string_view permalink);

// Runs `work` over the items on `workers` threads (no more than there are items), each
// claiming the next index in turn; the error texts are joined with "\n" in the order they
// came. Stops claiming items once `stop` says so.
std::optional<std::string> runRenderPool(size_t count, int workers,
                                         const std::function<base::Status(size_t)>& work,
                                         const std::function<bool()>& stop);

}  // namespace vorn::vornlib
