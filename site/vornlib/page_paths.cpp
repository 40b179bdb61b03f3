// Page paths (source location, output path, URLs), content type and the
// ordered layout candidates.
#include <algorithm>

#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "publish/publish.h"
#include "slashpath/slashpath.h"
#include "vornlib/page.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

namespace {

std::string lower(std::string_view s) { return helpers::ToLower(s); }

std::string trim(std::string_view s) { return std::string(helpers::TrimSpace(s)); }

// The value of a query parameter: "+" is a blank and %XX a byte.
base::Result<std::string> queryUnescape(std::string_view s) {
  std::string plus(s);
  std::replace(plus.begin(), plus.end(), '+', ' ');
  return helpers::Unescape(plus);
}

// Null means that no pattern applies, either because the page has no site or because its section
// has no entry. Otherwise the pointer leads into the site's own map and holds only as long as that
// entry does.
const PathPattern* patternFor(const Page& p) {
  if (!p.Site) return nullptr;
  auto it = p.Site->Permalinks.find(std::string(p.Section()));
  return it == p.Site->Permalinks.end() ? nullptr : &it->second;
}

std::string baseURL(const Page& p) {
  if (p.Site) return p.Site->BaseURL;
  return helpers::SanitizeURLKeepTrailingSlash(confreg::GetString("BaseURL"));
}

// The last segment of a url has an extension: "/about.html", "/feed.xml" (not "/a.b/", "/.x").
bool namesFile(std::string_view url) {
  if (url.empty() || url.back() == '/') return false;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole url is the last
  // segment.
  std::string_view last = url.substr(url.rfind('/') + 1);
  // The search starts at the second character, so a leading dot does not count as an extension.
  return last.find('.', 1) != std::string_view::npos;
}

}  // namespace

std::string Page::Type() const {
  if (const std::string& t = extras().contentType; !t.empty()) return t;
  if (!Section().empty()) return std::string(Section());
  return "page";
}

std::string Page::Extension() const {
  if (const std::string& e = extras().extension; !e.empty()) return e;
  return confreg::GetString("DefaultExtension");
}

std::string Page::FullFilePath() const {
  return slashpath::Join(file().Dir(), file().LogicalName());
}

// Gives the link record for one generation of frozen settings, building it on first use. Callers
// handle generation 0 themselves and never pass it. The reference stays good while the page lives,
// since a newer record keeps the older ones instead of freeing them.
const Page::Links& Page::links(uint64_t gen) const {
  const Links* cur = links_.current.load(std::memory_order_acquire);
  if (cur && cur->generation == gen) return *cur;
  std::lock_guard lock(mu_);
  cur = links_.current.load(std::memory_order_relaxed);
  // Another thread may have published the record while this one waited for the mutex; without the
  // second look it would be built twice.
  if (cur && cur->generation == gen) return *cur;
  auto made = std::make_unique<Links>();
  made->generation = gen;
  // The new record takes over the previous one, because texts already handed out may still point
  // into it.
  made->older.reset(cur);
  // This runs with mu_ held, so computePermalink must not call TargetPath or links, which lock the
  // same mutex.
  auto link = computePermalink();
  if (!link.ok()) {
    made->rest = std::make_unique<LinkRest>();
    made->rest->linkError = link.error();
  } else {
    made->linkText = link->String();
    auto rel = relativeLink(link.value());
    if (rel.ok() && made->linkText.ends_with(rel.value())) {
      made->relLinkAt = static_cast<uint32_t>(made->linkText.size() - rel->size());
    } else {
      // A relative link that failed or is no tail of the full one goes into rest. linkText is
      // valid here all the same, so a present rest does not by itself mean that the permalink
      // failed.
      made->rest = std::make_unique<LinkRest>();
      if (rel.ok()) {
        made->rest->relLinkText = std::move(rel).value();
      } else {
        made->rest->relLinkError = rel.error();
      }
    }
  }
  const Links* published = made.release();
  // The release store pairs with the acquire load at the top: a reader that sees the pointer also
  // sees the filled record, which must not be changed from here on.
  links_.current.store(published, std::memory_order_release);
  return *published;
}

// Looks at the front-matter url alone, so a page without one gives false even though its output
// path ends in a file name.
bool Page::TargetNamesFile() const { return namesFile(trim(urlPath().URL)); }

// Every path below is the one TargetPath gives, as the publisher writes it: the front-matter url
// as it stands (a directory for a url without an extension, in the pretty or the ugly form),
// else the pattern, else the trimmed slug or the file name under the page's directory.
base::Result<helpers::URL> Page::computePermalink() const {
  std::string dir = trim(helpers::MakePath(lower(file().Dir())));
  std::string slug = trim(urlPath().Slug);
  // Only decides whether the slug leaves anything usable in a URL; the path below is built from
  // the slug itself.
  std::string slugTest = trim(helpers::URLize(slug));
  std::string url = trim(urlPath().URL);
  std::string base = baseURL(*this);
  if (!url.empty()) {
    if (url.back() != '/' && !namesFile(url)) {
      if (confreg::GetBool("UglyURLs")) {
        std::string ext = confreg::GetString("DefaultExtension");
        if (ext.empty()) ext = "html";
        // The extension may be configured with or without its dot: "html" and ".html" both turn
        // "/b" into "/b.html".
        url += (ext[0] == '.' ? "" : ".") + ext;
      } else {
        url += '/';
      }
    }
    return helpers::MakePermalink(base, helpers::EscapePath(url));
  }
  if (const PathPattern* pat = patternFor(*this)) {
    auto expanded = pat->Expand(*this);
    // A pattern that cannot be expanded fails the permalink, whereas computeTargetPath goes on to
    // the slug or file name.
    if (!expanded.ok()) return expanded.error();
    return helpers::MakePermalink(base, expanded.value());
  }
  std::string path;
  if (!slugTest.empty()) {
    path = slashpath::Join(dir, slug + "." + Extension());
  } else {
    path = slashpath::Join(dir, helpers::ReplaceExtension(trim(file().LogicalName()), Extension()));
  }
  return helpers::MakePermalink(base, helpers::URLPrep(confreg::GetBool("UglyURLs"), path));
}

// Generation 0 means that the settings are not frozen. The link is then worked out on each call,
// so a changed setting or site shows at once.
base::Result<std::string> Page::Permalink() const {
  const uint64_t gen = confreg::FrozenGeneration();
  if (gen == 0) {
    auto link = computePermalink();
    if (!link.ok()) return link.error();
    return link->String();
  }
  // Every list, feed and sitemap the page is in asks for it: the text is kept.
  const Links& l = links(gen);
  if (l.rest && l.rest->linkError) return *l.rest->linkError;
  return l.linkText;
}

base::Result<std::string> Page::RelPermalink() const {
  const uint64_t gen = confreg::FrozenGeneration();
  if (gen == 0) {
    auto link = computePermalink();
    if (!link.ok()) return link.error();
    return relativeLink(link.value());
  }
  const Links& l = links(gen);
  if (!l.rest) return l.linkText.substr(l.relLinkAt);
  // linkError has to be looked at first: when the permalink itself failed, neither relLinkError
  // nor relLinkText was filled in.
  if (l.rest->linkError) return *l.rest->linkError;
  if (l.rest->relLinkError) return *l.rest->relLinkError;
  return l.rest->relLinkText;
}

// With frozen settings the value is made from the text inside the page's record, so owner must
// keep this page alive for as long as the value may be read.
base::Result<value::Value> Page::permalinkValue(const std::shared_ptr<void>& owner) const {
  const uint64_t gen = confreg::FrozenGeneration();
  if (gen == 0) {
    auto link = Permalink();
    if (!link.ok()) return link.error();
    return value::Value::string(std::move(link).value());
  }
  const Links& l = links(gen);
  if (l.rest && l.rest->linkError) return *l.rest->linkError;
  return value::Value::sharedText(value::stringType(), l.linkText, owner);
}

base::Result<std::string> Page::relativeLink(const helpers::URL& link) const {
  if (confreg::GetBool("CanonifyURLs")) {
    auto rel = helpers::GetRelativePath(link.String(), baseURL(*this));
    if (!rel.ok()) return rel.error();
    return "/" + rel.value();
  }
  helpers::URL u = link;
  u.scheme.clear();
  u.host.clear();
  u.hasUser = false;
  u.user.clear();
  u.opaque.clear();
  u.omitHost = false;
  return u.String();
}

const std::string& Page::TargetPath() const {
  const uint64_t gen = confreg::FrozenGeneration();
  std::lock_guard lock(mu_);
  // Outside frozen settings the path is worked out on every call; the kept string is
  // replaced only when it changed, so a reference handed out earlier still reads the same.
  if (gen == 0 || targetGeneration_ != gen) {
    std::string target = computeTargetPath();
    if (target != target_) target_ = std::move(target);
    targetGeneration_ = gen;
  }
  return target_;
}

std::string Page::computeTargetPath() const {
  std::string url = trim(urlPath().URL);
  if (!url.empty()) {
    // Only a trailing slash gets a file name: "/about/" becomes "/about/index.html", while "/b" is
    // written as "/b".
    if (url.back() == '/') url += "index.html";
    return url;
  }
  if (const PathPattern* pat = patternFor(*this)) {
    auto expanded = pat->Expand(*this);
    if (expanded.ok()) {
      // The expanded pattern is escaped for use in a URL, but a file path needs the plain
      // characters. Escaped dots such as "%2e%2e" turn into ".." here, so the check for leaving
      // the publish directory has to come after this step.
      auto unescaped = queryUnescape(expanded.value());
      // A malformed escape gives an empty path, which the publishers refuse.
      std::string out = unescaped.ok() ? unescaped.value() : std::string();
      if (!out.empty() && out.back() == '/') out += "index.html";
      return out;
    }
  }
  std::string slug = trim(urlPath().Slug);
  std::string outfile = !slug.empty()
                            ? slug + "." + Extension()
                            : helpers::ReplaceExtension(file().LogicalName(), Extension());
  // Only the directory is lower-cased; the file name keeps its case, so "Post/My File.md" gives
  // "post/My File.html".
  return slashpath::Join(lower(helpers::MakePath(file().Dir())), trim(outfile));
}

base::Status Page::targetPathError() const {
  const std::string& target = TargetPath();
  // An empty path gets its own message, for instance after a malformed escape in a pattern, but
  // carries the code for paths outside the publish directory.
  if (target.empty()) {
    return base::Error("page " + FullFilePath() + ": empty output path",
                       publish::kOutsidePublishDir);
  }
  auto rel = publish::checkInsidePublishDir(target);
  if (!rel.ok()) return rel.error().wrap("page " + FullFilePath());
  return {};
}

// Lists candidates from the most to the least specific. For "Blog/Tech" and "summary" the site
// part is blog/tech/summary.html, blog/summary.html and _default/summary.html; the same three
// follow under theme/, so even the site's default comes before a theme's specific layout.
std::vector<std::string> layouts(std::string_view typePath, std::string_view layout) {
  std::vector<std::string> segs;
  size_t start = 0;
  for (;;) {
    size_t slash = typePath.find('/', start);
    segs.emplace_back(
        typePath.substr(start, slash == std::string_view::npos ? typePath.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> site;
  // An empty type still yields one empty segment, so the loop runs at least once, and stopping at
  // 1 keeps the unsigned counter from wrapping.
  for (size_t n = segs.size(); n >= 1; --n) {
    std::vector<std::string> prefix(segs.begin(), segs.begin() + static_cast<long>(n));
    site.push_back(lower(slashpath::Join(prefix)) + "/" + std::string(layout) + ".html");
  }
  site.push_back("_default/" + std::string(layout) + ".html");
  std::vector<std::string> out = site;
  for (const auto& s : site) out.push_back("theme/" + s);
  return out;
}

// A layout set on the page beats the names passed in. Of those only the first is used, and
// "single" stands in when there are none.
std::vector<std::string> Page::layouts(const std::vector<std::string>& names) const {
  if (const std::string& l = extras().Layout; !l.empty()) return vornlib::layouts(Type(), l);
  return vornlib::layouts(Type(), names.empty() ? std::string("single") : names.front());
}

// An explicit name goes straight to the candidate list and so passes over the page's own layout,
// which counts only when no name is given.
value::Value Page::Render(const std::vector<std::string>& names) {
  std::vector<std::string> candidates =
      names.empty() ? layouts() : vornlib::layouts(Type(), names.front());
  return tpl::ExecuteTemplateToHTML(asValue(), candidates);
}

}  // namespace vorn::vornlib
