/*
 * Turns content files into pages or published files by way of a handler chosen by extension. A
 * MetaHandle looks its handler up in a process-wide registry, calls it and sends the outcome to
 * the stage's channel. A page file becomes a Page on reading and gets its Content on conversion,
 * while a plain file passes through reading untouched and is written out on conversion. Failures
 * travel inside the result and do not stop the caller.
 */
#include "vornlib/handlers.h"

#include <mutex>

#include "cssmin/cssmin.h"
#include "helpers/content.h"
#include "notelog/notelog.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

namespace {

// Allocated once and never freed, so the raw pointers that FindHandler returns stay valid until
// the process ends. Growth of the vector moves only the owning pointers, not the handlers.
std::vector<std::unique_ptr<Handler>>& registry() {
  static auto* r = new std::vector<std::unique_ptr<Handler>>();
  return *r;
}

// Base of the handlers that make no page: reading hands the file on, and a page conversion gives
// an empty result.
class basicFileHandler : public Handler {
 public:
  explicit basicFileHandler(std::vector<std::string> exts) : extensions_(std::move(exts)) {}
  const std::vector<std::string>& Extensions() const override { return extensions_; }
  HandledResult Read(const source::FilePtr& f, Site&) const override { return {nullptr, f}; }
  HandledResult PageConvert(const PagePtr&, tpl::Template*) const override { return {}; }

 private:
  std::vector<std::string> extensions_;
};

class basicPageHandler : public Handler {
 public:
  explicit basicPageHandler(std::vector<std::string> exts) : extensions_(std::move(exts)) {}
  const std::vector<std::string>& Extensions() const override { return extensions_; }
  HandledResult FileConvert(const source::FilePtr&, Site&) const override { return {}; }
  HandledResult Read(const source::FilePtr& f, Site& s) const override {
    // The page keeps the walker's file, so its body is read once.
    auto page = Page::NewPageFor(f);
    // Failed reads return the file with the error, so that Error() can name it.
    if (!page.ok()) return {nullptr, f, page.error()};
    PagePtr p = std::move(page).value();
    // Stands in for a file without contents, which then reads as empty text; it has to outlive the
    // ReadFrom call.
    helpers::StringReader empty("");
    helpers::Reader* body = f->Contents() ? f->Contents() : &empty;
    // The page holds its front matter and body once read: the file's copy is not kept (a walked
    // file is read straight into the page's buffer).
    auto n = p->ReadFrom(*body, /*releaseFile=*/true);
    if (!n.ok()) return {nullptr, f, n.error()};
    if (auto* lazy = f->lazyContents()) lazy->release();
    // The page keeps a pointer into the site, so the site must outlive its pages.
    p->Site = &s.Info;
    return {p, f};
  }

 private:
  std::vector<std::string> extensions_;
};

// The failure of a plain file's copy, naming the file.
HandledResult writeResult(const source::FilePtr& f, const base::Status& st) {
  if (st.ok()) return {nullptr, f};
  return {nullptr, f,
          base::Error("Failed to copy " + f->Path() +
                      " to the publish directory: " + st.error().message())};
}

class cssHandler final : public basicFileHandler {
 public:
  cssHandler() : basicFileHandler({"css"}) {}
  HandledResult FileConvert(const source::FilePtr& f, Site& s) const override {
    // Minifying needs the whole text in memory, so CSS is not streamed as other plain files are.
    std::string minified = cssmin::Minify(f->Bytes());
    helpers::StringReader r(minified);
    return writeResult(f, s.WriteDestFile(f->Path(), r));
  }
};

class defaultHandler final : public basicFileHandler {
 public:
  defaultHandler() : basicFileHandler({"*"}) {}
  HandledResult FileConvert(const source::FilePtr& f, Site& s) const override {
    // A walked file streams to the output without being loaded.
    if (source::LazyFileReader* lazy = f->lazyContents()) {
      auto r = lazy->streamReader();
      return writeResult(f, s.WriteDestFile(f->Path(), *r));
    }
    // A file with neither a lazy reader nor contents is still written, as an empty file.
    helpers::StringReader empty("");
    helpers::Reader* r = f->Contents() ? f->Contents() : &empty;
    return writeResult(f, s.WriteDestFile(f->Path(), *r));
  }
};

class markupHandler final : public basicPageHandler {
 public:
  using basicPageHandler::basicPageHandler;
  HandledResult PageConvert(const PagePtr& p, tpl::Template* t) const override {
    return commonConvert(p, t);
  }
};

// Takes the body as finished HTML: nothing is rendered, no summary divider is removed and no table
// of contents is split off. Only shortcodes are processed, directly in rawContent.
class htmlHandler final : public basicPageHandler {
 public:
  htmlHandler() : basicPageHandler({"html", "htm"}) {}
  HandledResult PageConvert(const PagePtr& p, tpl::Template* t) const override {
    if (auto st = p->ProcessShortcodes(t); !st.ok()) return {nullptr, nullptr, st.error()};
    if (const auto& shortcodes = p->extras().contentShortCodes; !shortcodes.empty()) {
      auto replaced = replaceShortcodeTokens(p->rawContent, "VORNSHORTCODE", shortcodes);
      if (!replaced.ok()) {
        p->rawContent.clear();
        notelog::FATAL.Printf("Failed to replace short code tokens in %s:\n%s",
                              p->file().BaseFileName(), replaced.error().message());
        return {nullptr, nullptr, replaced.error()};
      }
      p->rawContent = std::move(replaced).value();
    }
    // A copy, not a move: rawContent stays with the page until MetaHandle::Convert decides whether
    // to release it.
    p->Content = p->rawContent;
    return {};
  }
};

}  // namespace

// A failed read of a file with logical name a.md and error text "bad date" gives "Error:bad date
// for a.md". Failed page conversions carry neither page nor file, so they give the bare text.
std::string HandledResult::Error() const {
  if (!err) return std::string();
  if (page) return "Error:" + err->message() + " for " + std::string(page->file().LogicalName());
  if (file) return "Error:" + err->message() + " for " + std::string(file->LogicalName());
  return err->message();
}

HandledResult commonConvert(const PagePtr& p, tpl::Template* t) {
  if (auto st = p->ProcessShortcodes(t); !st.ok()) return {nullptr, nullptr, st.error()};
  // Most pages have no divider: their text is rendered as it stands, without a copy.
  std::string_view body = p->rawContent;
  // Declared outside the branch because body may become a view into it and is used afterwards.
  std::string withoutDivider;
  if (body.find(helpers::SummaryDivider) != std::string_view::npos) {
    withoutDivider = helpers::RemoveSummaryDivider(body);
    body = withoutDivider;
  }
  std::string html = p->renderContent(body);
  // Shortcode output goes in after rendering, so the renderer sees only the tokens and cannot
  // treat that output as markup.
  if (const auto& shortcodes = p->extras().contentShortCodes; !shortcodes.empty()) {
    auto replaced = replaceShortcodeTokens(html, "VORNSHORTCODE", shortcodes);
    if (!replaced.ok()) {
      notelog::FATAL.Printf("Failed to replace shortcode tokens in %s:\n%s",
                            p->file().BaseFileName(), replaced.error().message());
      return {nullptr, nullptr, replaced.error()};
    }
    html = std::move(replaced).value();
  }
  // For 3200 bytes of content the limit below is 3200 / 32 + 32 = 132 spare bytes: 132 are kept,
  // 133 cause a shrink. The fixed 32 spares short pages a reallocation that would gain little.
  auto [content, toc] = helpers::ExtractTOC(std::move(html));
  // The renderer reserves room for HTML longer than the text; the page keeps its HTML to the end
  // of the build, so the room it did not use is given back.
  if (content.capacity() - content.size() > content.size() / 32 + 32) content.shrink_to_fit();
  p->Content = std::move(content);
  p->setExtra(&PageExtras::TableOfContents, std::move(toc));
  return {};
}

// Duplicates are not checked: when two handlers claim an extension, the earlier one wins in
// FindHandler.
void RegisterHandler(std::unique_ptr<Handler> h) { registry().push_back(std::move(h)); }

// "*" is compared like any other text and matches only itself, so the catch-all cannot hide
// handlers registered after it.
bool HandlerMatch(const Handler& h, std::string_view ext) {
  for (const auto& e : h.Extensions()) {
    if (e == ext) return true;
  }
  return false;
}

// Start-up comes before the search because it is what fills the registry. The registry keeps
// ownership of the returned handler.
const Handler* FindHandler(std::string_view ext) {
  ensureStarted();
  for (const auto& h : registry()) {
    if (HandlerMatch(*h, ext)) return h.get();
  }
  return nullptr;
}

// No extension appears twice here, so the order of these calls does not affect which handler is
// found. The markup handlers differ only in their extensions; they pass no format on, and the
// page's renderContent gets just the body.
void registerBuiltinHandlers() {
  RegisterHandler(std::make_unique<cssHandler>());
  RegisterHandler(std::make_unique<defaultHandler>());
  RegisterHandler(
      std::make_unique<markupHandler>(std::vector<std::string>{"mdown", "markdown", "md"}));
  RegisterHandler(std::make_unique<htmlHandler>());
  RegisterHandler(
      std::make_unique<markupHandler>(std::vector<std::string>{"asciidoc", "adoc", "ad"}));
  RegisterHandler(std::make_unique<markupHandler>(std::vector<std::string>{"rest", "rst"}));
  RegisterHandler(std::make_unique<markupHandler>(std::vector<std::string>{"mmark"}));
}

// Resolves the handler at once, so later calls return the stored pointer without a search.
MetaHandle::MetaHandle(std::string ext) : ext_(std::move(ext)) { Handler(); }

MetaHandle NewMetaHandler(std::string_view ext) { return MetaHandle(std::string(ext)); }

// For "png" the first search finds nothing and the second, for "*", gives the default handler.
// Read and Convert use the result without a null check, so a "*" handler must be registered.
const Handler* MetaHandle::Handler() {
  if (!handler_) {
    handler_ = FindHandler(ext_);
    if (!handler_) handler_ = FindHandler("*");
  }
  return handler_;
}

void MetaHandle::Read(const source::FilePtr& f, Site& s, HandleResults& results) {
  results.send(Handler()->Read(f, s));
}

void MetaHandle::Convert(const source::FilePtr& f, Site& s, HandleResults& results) {
  results.send(Handler()->FileConvert(f, s));
}

void MetaHandle::Convert(const PagePtr& p, Site& s, HandleResults& results) {
  if (!p) {
    results.send(HandledResult(nullptr, nullptr, base::Error("file resulted in a nil page")));
    return;
  }
  results.send(Handler()->PageConvert(p, s.Tmpl.get()));
  // Runs after a failed conversion too, as the result is not looked at. The result has already
  // been sent by now, so its arrival does not tell a receiver that the summary and counts are
  // ready.
  p->summarizeAndAnalyze();
  // Converted, the page needs its body only for a layout that asks for RawContent, which reads it
  // again from the file; a watched site keeps it, as its files change while it runs.
  if (!s.RunMode.Watching) p->releaseRawContent();
}

}  // namespace vorn::vornlib
