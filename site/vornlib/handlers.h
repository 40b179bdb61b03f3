// Content handlers: every content file goes to the handler registered for
// its extension. Page handlers (Markdown, HTML, AsciiDoc,
// reStructuredText, Mmark) make a Page when it is read and convert its body
// in the conversion stage; file handlers (CSS, and the catch-all "*") record
// the file when read and write it to the publish directory when converted.
// Workers reach the handlers through a MetaHandle; every step yields one
// HandledResult for its stage's collator.
//
// The registry is filled once at package start-up and only read afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "channel/channel.h"
#include "source/source.h"
#include "tpl/tpl.h"
#include "vornlib/page.h"

namespace vorn::vornlib {

class Site;

class HandledResult {
 public:
  HandledResult() = default;
  HandledResult(PagePtr p, source::FilePtr f, std::optional<base::Error> e = std::nullopt)
      : page(std::move(p)), file(std::move(f)), err(std::move(e)) {}

  PagePtr page;
  source::FilePtr file;
  std::optional<base::Error> err;

  // "Error:" + the error's text + " for " + the page's (else the file's)
  // logical name; the error's text alone with neither; "" without an error.
  std::string Error() const;
  std::string String() const { return Error(); }
  const PagePtr& Page() const { return page; }
};

using HandleResults = channel::Chan<HandledResult>;

class Handler {
 public:
  virtual ~Handler() = default;
  // The file extensions claimed, without the dot ("*" for the catch-all).
  virtual const std::vector<std::string>& Extensions() const = 0;
  virtual HandledResult FileConvert(const source::FilePtr& f, Site& s) const = 0;
  virtual HandledResult PageConvert(const PagePtr& p, tpl::Template* t) const = 0;
  virtual HandledResult Read(const source::FilePtr& f, Site& s) const = 0;
};

// Appends to the registry; start-up only.
void RegisterHandler(std::unique_ptr<Handler> h);
// The first handler in registration order claiming the extension exactly
// (case matters); null when none.
const Handler* FindHandler(std::string_view ext);
bool HandlerMatch(const Handler& h, std::string_view ext);

class MetaHandle {
 public:
  explicit MetaHandle(std::string ext);
  // The handler for the extension, else the catch-all; resolved once.
  const vornlib::Handler* Handler();
  void Read(const source::FilePtr& f, Site& s, HandleResults& results);
  // Sends the handler's FileConvert result.
  void Convert(const source::FilePtr& f, Site& s, HandleResults& results);
  // Sends the handler's PageConvert result, then computes the summary and
  // the counts; a null page sends "file resulted in a nil page".
  void Convert(const PagePtr& p, Site& s, HandleResults& results);

 private:
  const vornlib::Handler* handler_ = nullptr;
  std::string ext_;
};

MetaHandle NewMetaHandler(std::string_view ext);

// The page conversion of the markup handlers: shortcodes, divider removal,
// rendering with a table of contents, shortcodes put back, TOC split off.
HandledResult commonConvert(const PagePtr& p, tpl::Template* t);

// Registers the built-in handlers (start-up).
void registerBuiltinHandlers();

}  // namespace vorn::vornlib
