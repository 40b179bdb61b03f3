/*
 * Turns a page or list node into a published file: the first existing template of a candidate list
 * runs into a pooled buffer, the transformers go over the bytes, and a publisher writes them.
 * roadOf makes a site's road once and fixes its template store, watch flag and publishers then,
 * while the URL settings are read again at each write. A failing template does not come back as a
 * status; it is noted in repeats_, so the build has to call reportRepeats after rendering.
 * runRenderPool spreads such work over threads and gathers the error texts.
 */
#include "vornlib/render.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "bufferpool/bufferpool.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "helpers/urlparse.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "tpl/tpl.h"
#include "transform/transform.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"

namespace vorn::vornlib {

namespace {

std::string withTrailingSlash(std::string s) {
  if (!s.ends_with('/')) s += '/';
  return s;
}

std::string listText(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) out += ' ';
    out += xs[i];
  }
  return out + "]";
}

}  // namespace

RenderRoad::RenderRoad(std::shared_ptr<tpl::Template> store, bool watching, SiteTargets targets)
    : store_(std::move(store)), watching_(watching), targets_(std::move(targets)) {}

RenderRoad& roadOf(Site& s) {
  if (!s.road) {
    // The target list has to be set up first because the road takes its own copy of s.Targets.
    // Call roadOf once before worker threads start, as RenderPages does, so that they find the
    // road already made.
    s.initTargetList();
    s.road = std::make_shared<RenderRoad>(s.Tmpl, s.RunMode.Watching, s.Targets);
  }
  return *s.road;
}

// With a theme set, three passes over the list put the site's names first, then the same names
// under "theme/", then the built-ins, each group in its given order. {"index.html",
// "_internal/a.xml"} becomes {"index.html", "theme/index.html", "_internal/a.xml"}. Without a
// theme the list comes back unchanged, built-ins where they stood.
std::vector<std::string> RenderRoad::appendThemeTemplates(
    const std::vector<std::string>& layouts) const {
  if (confreg::GetString("theme").empty()) return layouts;
  std::vector<std::string> out;
  out.reserve(layouts.size() * 2);
  for (const auto& l : layouts) {
    if (!l.starts_with("_internal/")) out.push_back(l);
  }
  for (const auto& l : layouts) {
    if (!l.starts_with("_internal/")) out.push_back("theme/" + l);
  }
  for (const auto& l : layouts) {
    if (l.starts_with("_internal/")) out.push_back(l);
  }
  return out;
}

std::optional<std::string> RenderRoad::findFirstLayout(
    const std::vector<std::string>& layouts) const {
  for (const auto& l : layouts) {
    if (store_->Lookup(l)) return l;
  }
  return std::nullopt;
}

base::Status RenderRoad::renderThing(const value::Value& data, std::string_view name,
                                     std::string& buf) {
  if (!store_->Lookup(name)) return base::Error("Layout not found: " + std::string(name));
  gotmpl::Writer w(buf);
  return store_->ExecuteTemplate(w, name, data);
}

bool RenderRoad::render(std::string_view label, const value::Value& data, std::string& buf,
                        const std::vector<std::string>& layouts) {
  const auto layout = findFirstLayout(layouts);
  if (!layout) {
    const std::string list = listText(layouts);
    // The candidate list is the key here and the error message is the key below, so many pages
    // with one cause share one log entry; the label only says which output was hit.
    repeats_.note(notelog::WARN, list, std::string(label),
                  gofmt::Sprintf("Unable to locate layout for %s: %s", label, list));
    return false;
  }
  // What the partials of this output report is grouped by message across the build.
  notelog::RepeatScope scope(repeats_, std::string(label));
  auto st = renderThing(data, *layout, buf);
  if (st.ok()) return true;
  // The output keeps what the template wrote before it failed; the build goes on and ends
  // with the error counted.
  repeats_.note(notelog::ERROR, st.error().message(), std::string(label),
                gofmt::Sprintf("Error while rendering %s: %v", label, st.error().message()));
  return false;
}

void RenderRoad::reportRepeats() { repeats_.flush(); }

namespace {

// While watching, a page whose layout failed (or went missing with a broken
// edit) keeps its last good version: those bytes are published again, so the
// page stays served and counts as written by this build. False when there is
// no earlier version.
bool republishLastGood(const publish::Output& out, std::string_view dest) {
  auto path = out.Translate(dest);
  if (!path.ok()) return false;
  // The old version has to come from the file system the publisher writes to: its own Destination
  // if it has one, otherwise the global destination.
  std::shared_ptr<vfs::Fs> fs;
  if (const auto* p = dynamic_cast<const publish::PagePub*>(&out)) fs = p->Destination;
  if (const auto* f = dynamic_cast<const publish::Filesystem*>(&out)) fs = f->Destination;
  if (!fs) fs = vornfs::DestinationFS();
  if (!fs) return false;
  auto bytes = vfs::ReadFile(*fs, *path);
  if (!bytes.ok()) return false;
  helpers::StringReader r(*bytes);
  return out.Publish(dest, r).ok();
}

}  // namespace

base::Status RenderRoad::renderAndWritePage(std::string_view label, std::string_view dest,
                                            const value::Value& data,
                                            const std::vector<std::string>& layouts, bool asFile) {
  bufferpool::Borrowed renderBuf;
  const bool rendered = render(label, data, *renderBuf, layouts);
  // Returns ahead of the transformers because the stored bytes went through them when they were
  // first written. Outside watch mode, or with no earlier file, a failed render goes on from here
  // with whatever the buffer holds.
  if (!rendered && watching_ && republishLastGood(*targets().Page, dest)) return base::OkStatus();

  std::vector<transform::link> links;
  const bool relative = confreg::GetBool("RelativeURLs");
  const bool canonify = confreg::GetBool("CanonifyURLs");
  // One transformer serves both settings. They differ in the prefix chosen below, where relative
  // is tested first and so wins when both are on.
  if (relative || canonify) links.push_back(transform::AbsURL);
  if (watching_ && confreg::GetBool("watch") && !confreg::GetBool("DisableLiveReload")) {
    links.push_back(transform::LiveReloadInject);
  }
  // A relative prefix depends on the depth of the file, not of dest. With pretty URLs post/x is
  // written to post/x/index.html, so the prefix is "../../" and "/x" becomes "../../x". With
  // asFile, dest is already the file's path and needs no translation.
  std::string prefix;
  if (relative && asFile) {
    prefix = helpers::GetDottedRelativePath(dest);
  } else if (relative) {
    const auto* translator = dynamic_cast<const publish::OptionalTranslator*>(targets().Page.get());
    if (translator) {
      auto rel = translator->TranslateRelative(dest);
      if (!rel.ok()) return rel.error();
      prefix = helpers::GetDottedRelativePath(rel.value());
    }
  } else if (canonify) {
    prefix = withTrailingSlash(confreg::GetString("BaseURL"));
  }
  bufferpool::Borrowed outBuf;
  VORN_RETURN_IF_ERROR(transform::NewChain(std::move(links)).Apply(*outBuf, *renderBuf, prefix));
  return asFile ? WriteDestFile(dest, *outBuf) : WriteDestPage(dest, *outBuf);
}

base::Status RenderRoad::renderAndWriteXML(std::string_view label, std::string_view dest,
                                           const value::Value& data,
                                           const std::vector<std::string>& layouts) {
  bufferpool::Borrowed renderBuf;
  // The declaration goes in before the template runs, so a feed without a layout is still written
  // with the declaration as its whole content.
  renderBuf->append(kXMLDeclaration);
  const bool rendered = render(label, data, *renderBuf, layouts);
  if (!rendered && watching_ && republishLastGood(*targets().File, dest)) return base::OkStatus();
  return writeXML(dest, *renderBuf);
}

base::Status RenderRoad::writeXML(std::string_view dest, std::string_view rendered) {
  // Unlike a page, XML is given a prefix whatever CanonifyURLs says: without RelativeURLs, "/x" in
  // a feed becomes BaseURL plus "x".
  const std::string prefix = confreg::GetBool("RelativeURLs")
                                 ? helpers::GetDottedRelativePath(dest)
                                 : withTrailingSlash(confreg::GetString("BaseURL"));
  // Mostly nothing is rewritten, and the rendered bytes are written as they are.
  bufferpool::Borrowed outBuf;
  return WriteDestFile(
      dest, transform::NewChain({transform::AbsURLInXML}).Run(*outBuf, rendered, prefix));
}

std::string RenderRoad::pageDir(std::string_view dest) const {
  auto path = targets().Page->Translate(dest);
  if (!path.ok()) return {};
  std::string dir = slashpath::Dir(*path);
  return dir == "." || dir == "/" ? std::string() : dir;
}

base::Status RenderRoad::WriteDestPage(std::string_view path, std::string_view bytes) {
  notelog::DEBUG.Println("creating page:", path);
  helpers::StringReader r(bytes);
  return targets().Page->Publish(path, r);
}

base::Status RenderRoad::WriteDestFile(std::string_view path, std::string_view bytes) {
  notelog::DEBUG.Println("creating file:", path);
  helpers::StringReader r(bytes);
  return targets().File->Publish(path, r);
}

base::Status RenderRoad::WriteDestAlias(std::string_view path, std::string_view permalink) {
  notelog::DEBUG.Println("creating alias:", path);
  if (confreg::GetBool("RelativeURLs")) {
    // The alias publisher writes a link from the site's root relative to the redirect's file.
    if (auto fromRoot = sitePathOf(permalink)) return targets().Alias->Publish(path, *fromRoot);
  }
  return targets().Alias->Publish(path, permalink);
}

std::optional<std::string> sitePathOf(std::string_view permalink) {
  const std::string base = confreg::GetString("BaseURL");
  if (base.empty()) {
    // A leading "//" names another host, so it is not a path of this site.
    if (permalink.starts_with('/') && !permalink.starts_with("//")) return std::string(permalink);
    return std::nullopt;
  }
  const std::string root = withTrailingSlash(base);
  if (permalink == base) return std::string("/");
  if (!permalink.starts_with(root)) return std::nullopt;
  return "/" + std::string(permalink.substr(root.size()));
}

std::string filePermalink(std::string_view path) {
  std::string p(path);
  if (!p.starts_with('/')) p.insert(0, "/");
  auto u = helpers::MakePermalink(confreg::GetString("BaseURL"), helpers::EscapePath(p));
  if (!u.ok()) {
    notelog::ERROR.Println(u.error().message());
    return "";
  }
  return u->String();
}

// Blocks until its threads have finished. work and stop are called from several threads at once
// and must allow for that, and work must report failure through its Status: an exception that
// leaves a std::thread ends the program.
std::optional<std::string> runRenderPool(size_t count, int workers,
                                         const std::function<base::Status(size_t)>& work,
                                         const std::function<bool()>& stop) {
  // Each worker claims the next index itself: no hand-off per item, and no
  // more threads than items.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> texts;  // guarded by mu, in the order the failures came
  auto run = [&] {
    for (;;) {
      if (stop && stop()) return;
      // The atomic add alone makes each index unique, so relaxed order is enough; join below makes
      // the workers' results visible to the caller. stop is asked before the claim, so a claimed
      // item is still worked.
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      auto st = work(i);
      if (!st.ok()) {
        std::lock_guard lock(mu);
        texts.push_back(st.error().message());
      }
    }
  };
  // Zero or negative workers count as one, and the number of items caps the result: 3 items with 0
  // workers use one thread, 1 item with 8 uses one, and no items start none.
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(workers, 1)), count);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t t = 0; t < threads; ++t) pool.emplace_back(run);
  for (auto& t : pool) t.join();
  // No worker is left after the joins, so texts is read without the lock.
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return joined;
}

}  // namespace vorn::vornlib
