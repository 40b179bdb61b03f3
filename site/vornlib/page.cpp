// Page creation, reading and front matter.
#include <re2/re2.h>

#include <algorithm>

#include "bufferpool/bufferpool.h"
#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "notelog/notelog.h"
#include "parser/parser.h"
#include "value/timeval.h"
#include "vornlib/page.h"
#include "vornlib/records.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Kind;
using value::Value;

// Builds page records and fills them from the text of a content file. Creation gives a page its
// file and an empty Params map; ReadFrom then pulls the text into a buffer and hands it to parse,
// which stores the body with its size and hash and passes the decoded front matter to update.
// Known keys become fields, and the rest go through paramValue into Params, where Param, getParam
// and Authors look them up. The stored size and hash let releaseRawContent drop a body and
// RawContent check it when reading it back, so both depend on parse having run.
const base::Error ErrHasDraftAndPublished(
    "both draft and published parameters were found in page's frontmatter");

namespace {

// The pattern is compiled on the first call and shared from then on; held by a pointer that is not
// deleted, it has no destructor to run at exit.
const RE2& cjk() {
  static const RE2* re = new RE2("\\p{Han}|\\p{Hangul}|\\p{Hiragana}|\\p{Katakana}");
  return *re;
}

bool isAbsoluteURL(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

// Why a front-matter url cannot be a page's place on the site: a "//host/..." link, another
// scheme's "x:...", or text that is no URL; nothing for a path.
std::optional<std::string> offSite(std::string_view url) {
  // "//host/a" is caught by its host and "mailto:x" by its scheme, while "/about.html" has neither
  // and passes.
  auto u = helpers::ParseURL(helpers::TrimSpace(url));
  if (!u.ok()) return u.error().message();
  if (!u->host.empty() || !u->scheme.empty() || u->hasUser) {
    return std::string("it leaves the site");
  }
  return std::nullopt;
}

// A date key: the converted time, or the zero time with an ERROR line.
gotime::Time dateOf(const Value& v, const char* what, const std::string& path) {
  // The zero time stands for "not set" further on: a lastmod that fails to convert is replaced by
  // Date at the end of update, and a zero PublishDate does not hold a page back in ShouldBuild.
  auto t = coerce::ToTimeE(v);
  if (!t.ok()) {
    notelog::ERROR.Printf("Failed to parse %s '%v' in page %s", what, v, path);
    return gotime::Time();
  }
  return t.value;
}

// An unrecognised key's value as it is stored in Params.
Value paramValue(const Value& raw) {
  Value v = raw.unbox();
  if (v.kind() != Kind::List) return v;
  // An empty list has no element to judge by, so it is given the string-list type here.
  if (v.len() == 0) return Value::stringList({});
  // The first element alone decides: a list that opens with a map is kept as it is, since turning
  // tables into text would lose their fields.
  if (v.index(0).unbox().kind() == Kind::Map) return v;
  if (v.type() == value::listOf(value::stringType())) return v;
  // A list of plain strings (the usual tags and categories) shares the decoded items under
  // the string-list type instead of being built again.
  bool allStrings = true;
  for (size_t i = 0; i < v.len() && allStrings; ++i)
    allStrings = v.index(i).unbox().type() == value::stringType();
  if (allStrings) return Value::retyped(value::listOf(value::stringType()), v);
  std::vector<Value> texts;
  texts.reserve(v.len());
  for (size_t i = 0; i < v.len(); ++i) {
    Value e = v.index(i).unbox();
    // A plain string is shared as it is, not copied.
    if (e.type() == value::stringType()) {
      texts.push_back(std::move(e));
      continue;
    }
    // Decoded numbers of every width keep their digits.
    texts.push_back(Value::string(e.isInt()    ? std::to_string(e.intValue())
                                  : e.isUint() ? std::to_string(e.uintValue())
                                               : coerce::ToString(e)));
  }
  return Value::list(value::listOf(value::stringType()), std::move(texts));
}

}  // namespace

base::Result<PagePtr> Page::NewPage(std::string_view relpath) {
  if (relpath.empty()) return base::Error("Zero length page name");
  return newPage(relpath);
}

PagePtr Page::newPage(std::string_view relpath) {
  return newPageFor(source::File::NewFile(relpath));
}

base::Result<PagePtr> Page::NewPageFor(source::FilePtr f) {
  if (!f || f->Path().empty()) return base::Error("Zero length page name");
  return newPageFor(std::move(f));
}

// Does no check of its own: f must not be null, because file() dereferences it. NewPageFor tests
// for that before coming here.
PagePtr Page::newPageFor(source::FilePtr f) {
  ensureStarted();
  auto p = std::make_shared<Page>();
  // An empty map rather than an absent value, so that update can set keys and lookups work on a
  // page without front matter.
  p->Params = Value::anyMap();
  p->Source.File = std::move(f);
  if (notelog::DEBUG.active()) notelog::DEBUG.Println("Reading from", p->file().Path());
  return p;
}

base::Result<int64_t> Page::ReadFrom(helpers::Reader& r, bool releaseFile) {
  // Read into a pooled buffer: the page keeps its parts, not the whole file.
  bufferpool::Borrowed input;
  source::LazyFileReader* lazy = releaseFile ? file().lazyContents() : nullptr;
  // The file is released only when r is that file's own reader; with another reader the page's
  // file is left alone.
  if (lazy && lazy == &r) {
    lazy->AppendRestAndRelease(*input);
  } else {
    helpers::AppendReader(&r, *input);
  }
  auto st = parse(*input);
  if (!st.ok()) {
    notelog::ERROR.Println(st.error().message());
    return st.error();
  }
  return static_cast<int64_t>(rawContent.size());
}

base::Status Page::parse(std::string_view input) {
  auto split = parser::ReadFrom(input);
  if (!split.ok()) return split.error();
  renderable = split->IsRenderable();
  auto meta = split->Metadata();
  const std::string& block = split->FrontMatter();
  // Only the count of line feeds outlives the block; lineNumRawContentStart works from it.
  frontmatterLines_ = static_cast<int32_t>(std::count(block.begin(), block.end(), '\n'));
  // The body must be in place before update runs, as the CJK detection there searches rawContent.
  rawContent = split->TakeContent();
  // Size and hash describe the body as read. Shortcode processing later replaces rawContent but
  // not these, which is how releaseRawContent notices a changed body.
  rawSize_ = rawContent.size();
  rawHash_ = std::hash<std::string_view>{}(rawContent);
  // The JSON decoder gives no value with its error: the error still fails the read, or the page
  // would be built as if it had no front matter.
  if (!meta.status.ok()) {
    notelog::ERROR.Printf("Error parsing page meta data for %s", file().Path());
    notelog::ERROR.Println(meta.status.error().message());
    return meta.status.error();
  }
  // A page without front matter is valid, so it stops here; update itself treats absent metadata
  // as an error.
  if (meta.value.absent()) return {};
  return update(meta.value);
}

// Applies the entries one by one, so an error return from inside the loop leaves the keys already
// visited in effect.
base::Status Page::update(const Value& raw) {
  Value fm = raw.unbox();
  if (fm.absent()) return base::Error("no metadata found");
  const auto* entries = fm.entries();
  if (!entries) return base::Error("no metadata found");
  const std::string& path = file().Path();
  // Gathered during the loop and settled after it, because the outcome depends on which of these
  // keys were present, not on the order they come in.
  std::optional<bool> draft, published, cjkFlag;
  for (const auto& [k, stored] : *entries) {
    Value v = fm.asElement(stored).unbox();
    // Keys are matched and stored in lower case, so "LinkTitle" and "linktitle" set the same
    // field; getParam lowers its key to match.
    std::string key = helpers::ToLower(coerce::ToString(k));
    if (key == "title") {
      Title = coerce::ToString(v);
    } else if (key == "linktitle") {
      mutableExtras().linkTitle = coerce::ToString(v);
    } else if (key == "description") {
      mutableNodeExtras().Description = coerce::ToString(v);
    } else if (key == "slug") {
      mutableURLPath().Slug = coerce::ToString(v);
    } else if (key == "url") {
      std::string url = coerce::ToString(v);
      if (isAbsoluteURL(url)) {
        return base::Error(gofmt::Sprintf("Only relative URLs are supported, %v provided", url));
      }
      if (auto why = offSite(url)) {
        // Its links would point off the site while its file is written here: the url is refused
        // and the page keeps its own path.
        notelog::ERROR.Printf("Page %s: url %q refused (%s); the page is published at its own path",
                              path, url, *why);
        continue;
      }
      mutableURLPath().URL = url;
    } else if (key == "type") {
      mutableExtras().contentType = coerce::ToString(v);
    } else if (key == "extension" || key == "ext") {
      mutableExtras().extension = coerce::ToString(v);
    } else if (key == "keywords") {
      mutableNodeExtras().Keywords = coerce::ToStrings(coerce::ToStringSlice(v));
    } else if (key == "date") {
      Date = dateOf(v, "date", path);
    } else if (key == "lastmod") {
      Lastmod = dateOf(v, "lastmod", path);
    } else if (key == "publishdate" || key == "pubdate") {
      mutableExtras().PublishDate = dateOf(v, "publishdate", path);
    } else if (key == "draft") {
      draft = coerce::ToBool(v);
    } else if (key == "published") {
      published = coerce::ToBool(v);
    } else if (key == "layout") {
      mutableExtras().Layout = coerce::ToString(v);
    } else if (key == "markup") {
      mutableExtras().Markup = coerce::ToString(v);
    } else if (key == "weight") {
      Weight = coerce::ToInt(v);
    } else if (key == "aliases") {
      auto& aliases = mutableExtras().Aliases;
      aliases = coerce::ToStrings(coerce::ToStringSlice(v));
      for (const auto& a : aliases) {
        if (isAbsoluteURL(a)) {
          return base::Error(gofmt::Sprintf("Only relative aliases are supported, %v provided", a));
        }
      }
    } else if (key == "status") {
      mutableExtras().Status = coerce::ToString(v);
    } else if (key == "sitemap") {
      Value m = coerce::ToStringMap(v);
      if (const auto* e = m.entries()) {
        for (const auto& [sk, sv] : *e) {
          std::string name = helpers::ToLower(coerce::ToString(sk));
          Value x = m.asElement(sv);
          if (name == "changefreq") Sitemap.ChangeFreq = coerce::ToString(x);
          if (name == "priority") Sitemap.Priority = coerce::ToFloat64(x);
        }
      }
    } else if (key == "iscjklanguage") {
      cjkFlag = coerce::ToBool(v);
    } else {
      Params.set(key, paramValue(v));
    }
  }
  // This return comes before the Lastmod and CJK steps below, and the error makes parse and
  // ReadFrom fail too.
  if (draft && published) {
    Draft = *draft;
    notelog::ERROR.Printf(
        "page %s has both draft and published settings in its frontmatter. Using draft.", path);
    return ErrHasDraftAndPublished;
  }
  if (draft) {
    Draft = *draft;
  } else if (published) {
    // published is the reverse of draft: published = false gives Draft = true. With neither key,
    // Draft keeps its earlier value.
    Draft = !*published;
  }
  // Waits for the end of the loop because date may be visited after lastmod.
  if (Lastmod.IsZero()) Lastmod = Date;
  // An explicit iscjklanguage wins, even when false; the body is searched only without one and
  // with the HasCJKLanguage setting on.
  if (cjkFlag) {
    isCJKLanguage = *cjkFlag;
  } else if (confreg::GetBool("HasCJKLanguage")) {
    isCJKLanguage = RE2::PartialMatch(rawContent, cjk());
  }
  return {};
}

base::Result<Value> Page::Param(const Value& key) const {
  auto k = coerce::ToStringE(key);
  if (!k.ok()) return k.status.error();
  Value v = Params.lookup(k.value);
  // A key that is present but holds an empty box counts as unset and falls through to the site's
  // parameters.
  if (v.present() && !v.boxEmpty()) return v.unbox();
  if (!Site) return Value();
  return Site->Params.lookup(k.value).unbox();
}

// Narrows a parameter to a few plain types: signed integers of each width become one integer type,
// both float widths a float64. An absent key gives an absent value silently, while a kind with no
// branch here gives one with an ERROR line.
Value Page::getParam(const std::string& key, bool stringToLower) const {
  Value v = Params.lookup(helpers::ToLower(key)).unbox();
  if (v.absent()) return Value();
  Kind k = v.kind();
  if (k == Kind::Bool) return Value::boolean(coerce::ToBool(v));
  if (k == Kind::String) {
    std::string s = coerce::ToString(v);
    return Value::string(stringToLower ? helpers::ToLower(s) : s);
  }
  if (k == Kind::Int || k == Kind::Int8 || k == Kind::Int16 || k == Kind::Int32 ||
      k == Kind::Int64) {
    return Value::integer(coerce::ToInt(v));
  }
  if (k == Kind::Float32 || k == Kind::Float64) return Value::float64(coerce::ToFloat64(v));
  if (value::isTime(v)) return value::timeValue(coerce::ToTime(v));
  // Lists that paramValue turned into strings pass here; a list of maps, which it leaves alone,
  // does not and ends at the ERROR line.
  if (k == Kind::List && v.type()->elem() == value::stringType()) {
    if (!stringToLower) return v;
    std::vector<std::string> items;
    for (size_t i = 0; i < v.len(); ++i) items.emplace_back(v.index(i).unbox().str());
    return Value::stringList(helpers::SliceToLower(items));
  }
  if (k == Kind::Map &&
      (v.type()->key() == value::stringType() || v.type()->key() == value::anyType())) {
    return v;
  }
  notelog::ERROR.Printf("GetParam(\"%s\"): Unknown type %s\n", key, v.typeName());
  return Value();
}

AuthorList Page::Authors() const {
  Value names = Params.lookup("authors").unbox();
  if (names.kind() != Kind::List || names.type()->elem() != value::stringType() ||
      names.len() == 0 || !Site || Site->Authors.empty()) {
    return {};
  }
  AuthorList out;
  for (size_t i = 0; i < names.len(); ++i) {
    std::string k(names.index(i).unbox().str());
    auto it = Site->Authors.find(k);
    // Names the site does not know are skipped. The result is a map, so a repeated name appears
    // once and the order is by key, not as listed.
    if (it != Site->Authors.end()) out.emplace(k, it->second);
  }
  return out;
}

vornlib::Author Page::Author() const {
  AuthorList all = Authors();
  // First by key: for authors ["b", "a"], both known to the site, this is a's record.
  return all.empty() ? vornlib::Author() : all.begin()->second;
}

// A zero PublishDate lies before now, so an undated page is not in the future.
bool Page::IsFuture() const { return !extras().PublishDate.Before(gotime::Now()); }

bool Page::ShouldBuild() const {
  const gotime::Time& published = extras().PublishDate;
  bool timeOK =
      confreg::GetBool("BuildFuture") || published.IsZero() || published.Before(gotime::Now());
  bool draftOK = confreg::GetBool("BuildDrafts") || !Draft;
  return timeOK && draftOK;
}

std::string Page::guessMarkupType() const {
  if (const std::string& markup = extras().Markup; !markup.empty()) {
    std::string kind = helpers::GuessType(markup);
    // A markup that GuessType does not recognise is passed over in favour of the file's extension.
    if (kind != "unknown") return kind;
  }
  return helpers::GuessType(file().Ext());
}

int32_t Page::lineNumRawContentStart() const { return frontmatterLines_ + 1; }

void Page::releaseRawContent() {
  // Without lazy contents there is no file to read the body from again, so it must stay.
  if (rawContent.empty() || !file().lazyContents()) return;
  // A body the shortcodes changed cannot be read again from the file.
  if (rawContent.size() != rawSize_ || std::hash<std::string_view>{}(rawContent) != rawHash_)
    return;
  std::lock_guard lock(mu_);
  // Swapping with an empty string gives the memory back; clear() could keep the capacity.
  std::string().swap(rawContent);
  rawReleased_.store(true, std::memory_order_release);
}

base::Result<std::string> Page::RawContent() {
  if (!rawReleased_.load(std::memory_order_acquire)) return rawContent;
  std::lock_guard lock(mu_);
  // Asked again under the lock, since another thread may have restored the body while this one
  // waited.
  if (rawReleased_.load(std::memory_order_relaxed)) {
    // A reader of its own: the file's reader stays where the walk left it.
    source::LazyFileReader again(file().lazyContents()->Filename());
    // A read into no room, made for its status: a failure is returned here, before AppendReader,
    // whose result is not looked at.
    if (auto loaded = again.Read({}); !loaded.ok()) {
      return base::Error("page " + file().Path() + ": " + loaded.error().message());
    }
    bufferpool::Borrowed bytes;
    helpers::AppendReader(&again, *bytes);
    auto split = parser::ReadFrom(*bytes);
    std::string body = split.ok() ? split->TakeContent() : std::string();
    // Only the body is compared, so a file whose front matter alone was edited still passes if it
    // parses.
    if (!split.ok() || body.size() != rawSize_ || std::hash<std::string_view>{}(body) != rawHash_) {
      return base::Error("page " + file().Path() + ": its file changed during the build");
    }
    rawContent = std::move(body);
    // Set after the body is in place: the release store pairs with the acquire load at the top, so
    // a reader that sees false from here also sees the restored text.
    rawReleased_.store(false, std::memory_order_release);
  }
  return rawContent;
}

void Page::setExtra(std::string PageExtras::*field, std::string v) {
  // An empty text still goes through once the extras exist, so it can clear an earlier value.
  if (v.empty() && !extras_.made()) return;
  mutableExtras().*field = std::move(v);
}

// Needs a page owned by a shared_ptr, as newPageFor makes it; on any other, shared_from_this
// throws.
value::Value Page::asValue() { return pageValue(shared_from_this()); }

}  // namespace vorn::vornlib
