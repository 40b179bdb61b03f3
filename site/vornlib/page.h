// The page: the site model's record of one content file — its front-matter
// values, its raw and rendered body, its summary and counts, its paths and
// layouts. A page handler makes it with NewPage and fills it with ReadFrom;
// the converter renders it; templates read it by name (records.h).
//
// Files of this module by concern:
//   page.cpp          creation, front matter, parameters, dates, drafts
//   page_content.cpp  rendering, summary, plain text, counts, options
//   page_paths.cpp    permalinks, target path, type, layout candidates
//
// Threads: a page is read by one reader worker and converted by one
// converter worker. While the site renders, many workers read it; the lazy
// values (plain text and words, Markdown options) are computed once each
// under their own guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "base/once.h"

#include "base/result.h"
#include "gotime/gotime.h"
#include "helpers/reader.h"
#include "helpers/render.h"
#include "helpers/urlparse.h"
#include "source/source.h"
#include "tpl/tpl.h"
#include "value/value.h"
#include "vornlib/menu.h"
#include "vornlib/node.h"
#include "vornlib/ondemand.h"
#include "vornlib/pages.h"

namespace vorn::vornlib {

struct Image {
  std::string URL, Title, Caption, AltText, GeoLocation, License;
};

struct Video {
  std::string ThumbnailLoc, Title, Description, ContentLoc, PlayerLoc, Duration, ExpirationDate,
      Rating, ViewCount, PublicationDate, FamilyFriendly, Restriction, GalleryLoc, Price,
      RequiresSubscription, Uploader, Live;
};

struct Author {
  std::string GivenName, FamilyName, DisplayName, Thumbnail, Image, ShortBio, LongBio, Email;
  std::map<std::string, std::string> Social;  // AuthorSocial
};

using AuthorList = std::map<std::string, Author>;

struct PageMeta {
  int32_t WordCount = 0;
  int32_t FuzzyWordCount = 0;
  int32_t ReadingTime = 0;
  int32_t Weight = 0;
};

// The content file itself.
struct Source {
  source::FilePtr File;
};

// What few pages have: the front-matter settings a typical post leaves out, the shortcodes of a
// page that has any, its table of contents, and what the commands that write content files give
// it to write back. Kept apart from the page, made on the first write.
struct PageExtras {
  std::vector<std::string> Aliases;
  std::string Status;
  std::vector<Image> Images;
  std::vector<Video> Videos;
  std::string TableOfContents;  // trusted HTML
  std::string Markup;
  std::string extension;
  std::string contentType;
  std::string Layout;
  std::string linkTitle;
  gotime::Time PublishDate;
  std::map<std::string, std::string> contentShortCodes;
  // Writing the file back: the front-matter block and the body.
  std::string sourceFrontmatter;
  std::string sourceContent;
};

// Neighbours in the site's order and in the section's order. Pages belong
// to the site's list, so plain pointers serve.
struct Position {
  Page* Prev = nullptr;
  Page* Next = nullptr;
  Page* PrevInSection = nullptr;
  Page* NextInSection = nullptr;
};

// "both draft and published parameters were found in page's frontmatter"
extern const base::Error ErrHasDraftAndPublished;

class Page : public Node, public PageMeta, public std::enable_shared_from_this<Page> {
 public:
  // "Zero length page name" for an empty path.
  static base::Result<PagePtr> NewPage(std::string_view relpath);
  static PagePtr newPage(std::string_view relpath);
  // The page of a file the walker found, keeping that file (and its body) as the page's own.
  static base::Result<PagePtr> NewPageFor(source::FilePtr f);
  static PagePtr newPageFor(source::FilePtr f);

  Page() : Node(WithoutData{}) {}

  value::Value Params;  // lower-cased keys; never absent
  std::string Content;  // trusted HTML
  std::string Summary;  // trusted HTML
  bool Truncated = false;
  bool Draft = false;
  bool renderable = false;
  bool isCJKLanguage = false;
  std::string rawContent;
  vornlib::Source Source;
  vornlib::Position Position;
  // The page's own menu entries (menus.cpp), built once; most pages have none.
  base::Once menusInit;
  OnDemand<PageMenus> menus;

  // The rarely set parts (an empty record until one is written). Written while the page is
  // read and converted, read from then on.
  const PageExtras& extras() const { return extras_.get(); }
  PageExtras& mutableExtras() { return extras_.make(); }
  // Sets a text of the extras, leaving them unmade when the text is empty and none were made.
  void setExtra(std::string PageExtras::*field, std::string v);

  // ---- Reading (page.cpp) --------------------------------------------------------------------
  // Reads everything the reader gives and parses it; returns the body's length.
  // With releaseFile, r being the page's walked file is let go once read.
  base::Result<int64_t> ReadFrom(helpers::Reader& r, bool releaseFile = false);
  base::Status parse(std::string_view input);
  base::Status update(const value::Value& frontmatter);

  base::Result<value::Value> Param(const value::Value& key) const;
  value::Value GetParam(const std::string& key) const { return getParam(key, true); }
  value::Value getParam(const std::string& key, bool stringToLower) const;
  vornlib::Author Author() const;
  AuthorList Authors() const;
  const std::string& LinkTitle() const {
    const std::string& own = extras().linkTitle;
    return own.empty() ? Title : own;
  }
  std::string UniqueID() const { return Source.File->UniqueID(); }
  bool IsNode() const override { return false; }
  bool IsPage() const override { return true; }
  bool IsDraft() const { return Draft; }
  bool IsRenderable() const { return renderable; }
  bool IsFuture() const;
  bool ShouldBuild() const;
  std::string guessMarkupType() const;
  int32_t lineNumRawContentStart() const;
  // The body with its shortcodes taken out. A build lets go of it once the page is converted when
  // it is still the file's own body (releaseRawContent): the first request after that reads it
  // again from the file, and fails when the file no longer holds that body.
  base::Result<std::string> RawContent();
  // Lets go of the body when the page's file can give it again unchanged (nothing later in a build
  // reads it but a layout that asks for RawContent).
  void releaseRawContent();
  // The content file (never null on a page made by NewPage).
  source::File& file() const { return *Source.File; }

  // ---- Content (page_content.cpp) ------------------------------------------------------------
  // Keeps the text the extraction gave; its error (the text is then cut short at the failing
  // shortcode) is returned, prefixed with the page's path, for the conversion to report.
  base::Status ProcessShortcodes(tpl::Template* t);
  std::string renderContent(std::string_view content);
  std::string renderBytes(std::string_view content);
  std::shared_ptr<const helpers::Blackfriday> getRenderingConfig();
  void setSummary();
  void analyzePage();
  // Both of the above, with the plain text and its words made once.
  void summarizeAndAnalyze();
  const std::string& Plain();
  // Views into Plain(), split anew on each call: kept per page, the word
  // list would be the largest part of a built site's memory.
  std::vector<std::string_view> PlainWords();
  // Renders the page outside a build with the current template store.
  base::Status Convert();

  // ---- Paths and layouts (page_paths.cpp) ----------------------------------------------------
  std::string Type() const;
  std::string_view Section() const { return Source.File->Section(); }
  std::string Extension() const;
  std::string FullFilePath() const;
  base::Result<std::string> Permalink() const;
  base::Result<std::string> RelPermalink() const;
  // The permalink as a template value. During a build it reads the text the page keeps, in
  // place: `owner` (which owns this page) keeps it alive.
  base::Result<value::Value> permalinkValue(const std::shared_ptr<void>& owner) const;
  // The output path relative to the publish directory; a path that would
  // leave it is refused by the publishers (see targetPathError). The reference stays
  // good while the settings stay as they are.
  const std::string& TargetPath() const;
  // The front-matter url names a file (its last segment has an extension, as in
  // "/about.html"): TargetPath is written as it stands, in neither the pretty nor the ugly form.
  bool TargetNamesFile() const;
  // Why TargetPath cannot be published (it climbs out of the publish
  // directory), naming the page; ok otherwise.
  base::Status targetPathError() const;
  std::vector<std::string> layouts(const std::vector<std::string>& names = {}) const;
  // Executes the first existing layout candidate with the page; trusted HTML.
  value::Value Render(const std::vector<std::string>& names = {});

  // This page as a template value (a reference to the page record).
  value::Value asValue();

  // ---- Saving the source (page_save.cpp) -----------------------------------------------------
  // What the commands that write content files give the page to write.
  void SetSourceContent(std::string_view content);
  // The value as a front-matter block for the lead ('+', '-' or '{') and a
  // line feed; on an error the block to write keeps what it held.
  base::Status SetSourceMetaData(const value::Value& in, char mark);
  // Writes Frontmatter then Content to the path, replacing an existing file
  // through a temporary sibling (its permission bits kept).
  base::Status SaveSourceAs(std::string_view path);
  // Writes only when nothing exists at the path ("<path> already exists").
  base::Status SafeSaveSourceAs(std::string_view path);
  // SaveSourceAs of FullFilePath.
  base::Status SaveSource();

 private:
  OnDemand<PageExtras> extras_;
  base::Result<helpers::URL> computePermalink() const;
  std::string computeTargetPath() const;
  // Kept while the settings stay frozen for a build (confreg::FrozenGeneration): every list,
  // feed and sitemap the page is in asks for them again.
  // Guards the making of the kept paths below and the body's reading again (RawContent).
  mutable std::mutex mu_;
  // The permalink and the relative one as texts, or why either failed, for one generation of
  // the settings. The relative permalink is mostly the permalink's tail, from relLinkAt on; what
  // does not fit that is kept aside. Never changed once published: readers take it without the
  // lock, and one replaced by a later generation's stays (in `older`) until the page goes.
  struct LinkRest {
    std::optional<base::Error> linkError;
    std::optional<base::Error> relLinkError;
    std::string relLinkText;
  };
  struct Links {
    uint64_t generation = 0;
    std::string linkText;
    uint32_t relLinkAt = 0;
    std::unique_ptr<LinkRest> rest;
    std::unique_ptr<const Links> older;
  };
  struct LinksSlot {
    std::atomic<const Links*> current{nullptr};
    ~LinksSlot() { delete current.load(); }
  };
  mutable LinksSlot links_;
  // The kept links of this generation, made (under mu_) when missing.
  const Links& links(uint64_t gen) const;
  base::Result<std::string> relativeLink(const helpers::URL& link) const;
  mutable uint64_t targetGeneration_ = 0;
  mutable std::string target_;
  // The lines of the front matter block, for the line numbers of shortcode errors: the block
  // itself is not kept once its values are read.
  int32_t frontmatterLines_ = 0;
  // The body's length and hash as read from the file, and whether it was let go (RawContent).
  size_t rawSize_ = 0;
  size_t rawHash_ = 0;
  std::atomic<bool> rawReleased_{false};
  std::string render(std::string_view content, std::string (*renderer)(helpers::RenderingContext&));
  // The summary from the plain text's words, and the word counts.
  void summarizeWords(const std::vector<std::string_view>& words);
  void countWords(const std::vector<std::string_view>& words);
  // The plain text, made on the first request (few layouts ask for it).
  struct PlainText {
    base::Once init;
    std::string text;
  };
  OnDemand<PlainText> plain_;
  base::Once renderingConfigInit_;
  std::shared_ptr<const helpers::Blackfriday> renderingConfig_;
};

// The candidate template names of one type path and one layout, site
// names first, then the same under "theme/".
std::vector<std::string> layouts(std::string_view typePath, std::string_view layout);

}  // namespace vorn::vornlib
