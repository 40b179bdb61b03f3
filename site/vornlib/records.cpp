// The template interface of the site model: record types registered under
// the names layouts use. Writers (reading a file into a page, converting,
// saving) are not registered, so no layout can reach them.
#include "vornlib/records.h"

#include "value/record.h"
#include "value/timeval.h"
#include "vornlib/grouping.h"
#include "vornlib/menu.h"
#include "vornlib/page.h"
#include "vornlib/pagination.h"
#include "vornlib/refs.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"
#include "vornlib/taxonomy.h"

namespace vorn::value {

// Lets the value model convert a Pages object in both directions through pagesValue and
// pagesFromValue. Converting from a value can fail, so that direction returns a Result.
template <>
struct Traits<vorn::vornlib::Pages> {
  // Only declared here, because pagesType is defined further down; the definition follows once
  // that function is visible.
  static const Type* type();
  static Value to(const vorn::vornlib::Pages& p) { return vorn::vornlib::pagesValue(p); }
  static base::Result<vorn::vornlib::Pages> from(const Value& v) {
    return vorn::vornlib::pagesFromValue(v);
  }
};

}  // namespace vorn::value

namespace vorn::vornlib {

using value::RecordBuilder;
using value::Value;

namespace {

// A reference to an object the caller keeps alive (a page's parts, the
// site information); it does not own the object.
template <typename T>
std::shared_ptr<T> borrowed(const T* p) {
  // The aliasing constructor, given an empty owner, yields a pointer with no control block: get()
  // returns p, but copying counts nothing and the last copy deletes nothing. Any value made from
  // it dangles once the object is gone, so the object must outlive the template execution. The
  // const_cast is needed because references in the value model hold non-const objects.
  return std::shared_ptr<T>(std::shared_ptr<T>(), const_cast<T*>(p));
}

// The list type is created on the first call and the same pointer is returned from then on. That
// identity matters, since the list methods are added to this one object and every page list value
// has to carry it to offer them.
const value::Type* pagesType() {
  static value::Type* t =
      value::namedListOf("vornlib.Pages", value::refTo(value::recordType<Page>()));
  return t;
}

// A null page becomes a nil reference that still has the page reference type, so a layout sees a
// missing page rather than an untyped value. For a real page, shared_from_this requires that a
// shared_ptr already owns it; the value then shares that ownership.
Value pageRef(const Page* p) {
  if (!p) return Value::reference(value::refTo(value::recordType<Page>()), nullptr);
  return value::refOf<Page>(const_cast<Page*>(p)->shared_from_this());
}

// A list of records over a copy of the given items.
template <typename T>
Value recordList(const std::vector<T>& xs) {
  // The vector is copied into shared storage of its own, so the list stays valid when the vector
  // it came from changes or goes away.
  return value::recordList(value::listOf(value::recordType<T>()),
                           std::make_shared<const std::vector<T>>(xs));
}

// A map type from text keys to author records, created once so that the registered field and the
// values made below agree on one type.
const value::Type* authorListType() {
  static value::Type* t = value::namedMapOf("vornlib.AuthorList", value::stringType(),
                                            value::recordType<vornlib::Author>());
  return t;
}

// Each author is copied into a separate shared object, so the resulting map doesn't depend on the
// lifetime of the one passed in. Page's Authors method relies on this, as does the Authors field
// of the site information.
Value authorListValue(const AuthorList& authors) {
  value::MapEntries e;
  for (const auto& [k, a] : authors) {
    e.emplace(Value::string(k), value::recordOf(std::make_shared<vornlib::Author>(a)));
  }
  return Value::map(authorListType(), std::move(e));
}

// A Pages method over the list value it is called on.
void pagesMethod(const std::string& name, std::function<Pages(const Pages&)> fn) {
  // Wraps a function from Pages to Pages as a method without arguments. A call rebuilds a Pages
  // from the list value, applies fn and turns the result into a new list value, so the list it was
  // called on keeps its order and calls can be chained, as in ByDate followed by Reverse.
  value::Method m;
  m.name = name;
  m.results = {pagesType()};
  m.call = [fn](const Value& self, std::span<const Value>) -> base::Result<Value> {
    auto p = pagesFromValue(self);
    if (!p.ok()) return p.error();
    return pagesValue(fn(p.value()));
  };
  // pagesType hands out a pointer to const; registration is the one stage that changes the type,
  // so the constness is removed here.
  const_cast<value::Type*>(pagesType())->addMethod(std::move(m));
}

void registerPages() {
  // The orderings and Reverse share the wrapper; Limit, Len, Prev and Next below are built by hand
  // because they take an argument or return something other than a list.
  pagesMethod("ByWeight", [](const Pages& p) { return p.ByWeight(); });
  pagesMethod("ByTitle", [](const Pages& p) { return p.ByTitle(); });
  pagesMethod("ByLinkTitle", [](const Pages& p) { return p.ByLinkTitle(); });
  pagesMethod("ByDate", [](const Pages& p) { return p.ByDate(); });
  pagesMethod("ByPublishDate", [](const Pages& p) { return p.ByPublishDate(); });
  pagesMethod("ByLength", [](const Pages& p) { return p.ByLength(); });
  pagesMethod("Reverse", [](const Pages& p) { return p.Reverse(); });
  auto* t = const_cast<value::Type*>(pagesType());
  {
    value::Method m;
    m.name = "Limit";
    m.params = {value::intType()};
    m.results = {pagesType()};
    m.call = [](const Value& self, std::span<const Value> args) -> base::Result<Value> {
      auto p = pagesFromValue(self);
      if (!p.ok()) return p.error();
      // A call without an argument counts as a limit of 0.
      int64_t n = args.empty() ? 0 : args[0].unbox().intValue();
      return pagesValue(p->Limit(static_cast<int32_t>(n)));
    };
    t->addMethod(std::move(m));
  }
  {
    value::Method m;
    m.name = "Len";
    m.results = {value::intType()};
    // The length is read from the list value itself, without rebuilding a Pages, so the entries
    // are neither copied nor checked.
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::integer(static_cast<int32_t>(self.len()));
    };
    t->addMethod(std::move(m));
  }
  // Prev and Next differ only in which lookup they call, so one body serves both, with the choice
  // captured by value because the lambda outlives the loop.
  for (const char* name : {"Prev", "Next"}) {
    value::Method m;
    m.name = name;
    // Going through string_view compares the characters; comparing two char pointers would compare
    // addresses.
    bool prev = std::string_view(name) == "Prev";
    m.params = {value::refTo(value::recordType<Page>())};
    m.results = {value::refTo(value::recordType<Page>())};
    m.call = [prev](const Value& self, std::span<const Value> args) -> base::Result<Value> {
      auto p = pagesFromValue(self);
      if (!p.ok()) return p.error();
      // The static_cast depends on the argument being a page reference, as declared in params. A
      // missing argument is passed on as a null page.
      const Page* cur = args.empty() ? nullptr : static_cast<const Page*>(args[0].unbox().object());
      PagePtr found = prev ? p->Prev(cur) : p->Next(cur);
      // When no neighbour is found the pointer is null, and pageRef turns it into a nil page
      // reference.
      return pageRef(found.get());
    };
    t->addMethod(std::move(m));
  }
}

void registerScratch() {
  // The registered functions receive a const Scratch, so the writers cast it away to change the
  // object itself. They work on the caller's scratchpad and not on a copy, which is what lets a
  // later Get see what an earlier Set or Add stored.
  RecordBuilder<Scratch>("vornlib.Scratch")
      .method("Add", [](const Scratch& s, std::string k,
                        Value v) { return const_cast<Scratch&>(s).Add(k, v); })
      .method("Set", [](const Scratch& s, std::string k,
                        Value v) { return const_cast<Scratch&>(s).Set(k, v); })
      .method("Get", [](const Scratch& s, std::string k) { return s.Get(k); })
      .method("SetInMap", [](const Scratch& s, std::string k, std::string mk,
                             Value v) { return const_cast<Scratch&>(s).SetInMap(k, mk, v); })
      .method("GetSortedMapValues",
              [](const Scratch& s, std::string k) { return s.GetSortedMapValues(k); });
}

// Registers the records that need little more than their fields. Members that go out as they are
// use field; those that need another template type or a conversion use dynamicField with an
// explicit type, as Generator does to be marked as HTML.
void registerSmallRecords() {
  RecordBuilder<VornInfo>("vornlib.VornInfo")
      .field("Version", &VornInfo::Version)
      .dynamicField("Generator", value::htmlType(),
                    [](const VornInfo& i) { return Value::html(i.Generator); })
      .field("CommitHash", &VornInfo::CommitHash)
      .field("BuildDate", &VornInfo::BuildDate);
  RecordBuilder<vornlib::Sitemap>("vornlib.Sitemap")
      .field("ChangeFreq", &vornlib::Sitemap::ChangeFreq)
      .field("Priority", &vornlib::Sitemap::Priority);
  RecordBuilder<vornlib::URLPath>("vornlib.URLPath")
      .field("URL", &vornlib::URLPath::URL)
      .field("Permalink", &vornlib::URLPath::Permalink)
      .field("Slug", &vornlib::URLPath::Slug)
      .field("Section", &vornlib::URLPath::Section);
  // The std::string conversions give the template its own copy of the text, so the result doesn't
  // point into the file object.
  RecordBuilder<source::File>("source.File")
      .method("UniqueID", [](const source::File& f) { return f.UniqueID(); })
      .method("BaseFileName", [](const source::File& f) { return f.BaseFileName(); })
      .method("Section", [](const source::File& f) { return std::string(f.Section()); })
      .method("LogicalName", [](const source::File& f) { return std::string(f.LogicalName()); })
      .method("Dir", [](const source::File& f) { return std::string(f.Dir()); })
      .method("Extension", [](const source::File& f) { return std::string(f.Extension()); })
      .method("Ext", [](const source::File& f) { return std::string(f.Ext()); })
      .method("Path", [](const source::File& f) { return f.Path(); });
  // The file remains owned by the source; the embedded reference only borrows it and is valid as
  // long as the source keeps it.
  RecordBuilder<vornlib::Source>("vornlib.Source")
      .embed<source::File>("File", [](const vornlib::Source& s) { return borrowed(s.File.get()); });
  RecordBuilder<vornlib::Image>("vornlib.Image")
      .field("URL", &vornlib::Image::URL)
      .field("Title", &vornlib::Image::Title)
      .field("Caption", &vornlib::Image::Caption)
      .field("AltText", &vornlib::Image::AltText)
      .field("GeoLocation", &vornlib::Image::GeoLocation)
      .field("License", &vornlib::Image::License);
  {
    RecordBuilder<vornlib::Video> video("vornlib.Video");
    using V = vornlib::Video;
    // Every member listed here is a std::string, so one pointer-to-member type covers the table
    // and the loop below registers each row. A member of another type can't be added to it and
    // needs a field call of its own.
    const std::pair<const char*, std::string V::*> fields[] = {
        {"ThumbnailLoc", &V::ThumbnailLoc},
        {"Title", &V::Title},
        {"Description", &V::Description},
        {"ContentLoc", &V::ContentLoc},
        {"PlayerLoc", &V::PlayerLoc},
        {"Duration", &V::Duration},
        {"ExpirationDate", &V::ExpirationDate},
        {"Rating", &V::Rating},
        {"ViewCount", &V::ViewCount},
        {"PublicationDate", &V::PublicationDate},
        {"FamilyFriendly", &V::FamilyFriendly},
        {"Restriction", &V::Restriction},
        {"GalleryLoc", &V::GalleryLoc},
        {"Price", &V::Price},
        {"RequiresSubscription", &V::RequiresSubscription},
        {"Uploader", &V::Uploader},
        {"Live", &V::Live},
    };
    for (const auto& [name, member] : fields) video.field(name, member);
  }
  RecordBuilder<vornlib::PageMeta>("vornlib.PageMeta")
      .field("WordCount", &vornlib::PageMeta::WordCount)
      .field("FuzzyWordCount", &vornlib::PageMeta::FuzzyWordCount)
      .field("ReadingTime", &vornlib::PageMeta::ReadingTime)
      .field("Weight", &vornlib::PageMeta::Weight);
  // Neighbours are kept as plain page pointers and become page references when read. A page at the
  // end of its sequence has a null pointer there, which a layout sees as a nil reference and can
  // test for. The Page type is used here before its own fields are registered, which works because
  // registerRecords declares it first.
  RecordBuilder<vornlib::Position>("vornlib.Position")
      .dynamicField("Prev", value::refTo(value::recordType<Page>()),
                    [](const vornlib::Position& p) { return pageRef(p.Prev); })
      .dynamicField("Next", value::refTo(value::recordType<Page>()),
                    [](const vornlib::Position& p) { return pageRef(p.Next); })
      .dynamicField("PrevInSection", value::refTo(value::recordType<Page>()),
                    [](const vornlib::Position& p) { return pageRef(p.PrevInSection); })
      .dynamicField("NextInSection", value::refTo(value::recordType<Page>()),
                    [](const vornlib::Position& p) { return pageRef(p.NextInSection); });
  RecordBuilder<vornlib::Author>("vornlib.Author")
      .field("GivenName", &vornlib::Author::GivenName)
      .field("FamilyName", &vornlib::Author::FamilyName)
      .field("DisplayName", &vornlib::Author::DisplayName)
      .field("Thumbnail", &vornlib::Author::Thumbnail)
      .field("Image", &vornlib::Author::Image)
      .field("ShortBio", &vornlib::Author::ShortBio)
      .field("LongBio", &vornlib::Author::LongBio)
      .field("Email", &vornlib::Author::Email)
      .field("Social", &vornlib::Author::Social);
}

void registerSiteInfo() {
  // Pointers that may be null are handled field by field: without a page list, Pages gives an
  // empty value, and without Data the layout gets an empty map, so a lookup there finds nothing
  // instead of following a null pointer.
  RecordBuilder<SiteInfo>("vornlib.SiteInfo")
      .dynamicField("BaseURL", value::urlType(),
                    [](const SiteInfo& s) { return Value::stringOf(value::urlType(), s.BaseURL); })
      .dynamicField("Authors", authorListType(),
                    [](const SiteInfo& s) { return authorListValue(s.Authors); })
      .computed("Social", [](const SiteInfo& s) { return s.Social; })

      .dynamicField("Pages", pagesType(),
                    [](const SiteInfo& s) { return s.Pages ? pagesValue(*s.Pages) : Value(); })
      .dynamicField(
          "Files", value::listOf(value::refTo(value::recordType<source::File>())),
          [](const SiteInfo&) {
            // The list has the declared element type but no entries, whatever the site holds, so a
            // layout that ranges over it runs its body zero times.
            return Value::list(value::listOf(value::refTo(value::recordType<source::File>())));
          })
      .dynamicField("Vorn", value::refTo(value::recordType<VornInfo>()),
                    [](const SiteInfo&) {
                      // This field is a nil reference of the right type; the Vorn methods of Node
                      // and Page are the ones that return the filled record.
                      return Value::reference(value::refTo(value::recordType<VornInfo>()), nullptr);
                    })
      .field("Title", &SiteInfo::Title)
      .field("RSSLink", &SiteInfo::RSSLink)
      .dynamicField("Author", value::mapOf(value::stringType(), value::anyType()),
                    [](const SiteInfo& s) { return s.Author; })
      .field("LanguageCode", &SiteInfo::LanguageCode)
      .field("DisqusShortname", &SiteInfo::DisqusShortname)
      .field("GoogleAnalytics", &SiteInfo::GoogleAnalytics)
      .field("Copyright", &SiteInfo::Copyright)
      .field("LastChange", &SiteInfo::LastChange)
      .computed("Permalinks",
                [](const SiteInfo& s) {
                  // Layouts get a new map from each key to the text of its pattern, so the pattern
                  // objects themselves stay out of their reach.
                  std::map<std::string, std::string> out;
                  for (const auto& [k, p] : s.Permalinks) out.emplace(k, p.text());
                  return out;
                })
      .dynamicField("Params", value::mapOf(value::stringType(), value::anyType()),
                    [](const SiteInfo& s) { return s.Params; })
      .field("BuildDrafts", &SiteInfo::BuildDrafts)
      .dynamicField("Data", value::mapOf(value::stringType(), value::anyType()),
                    [](const SiteInfo& s) { return s.Data ? *s.Data : Value::anyMap(); })
      .method("GetParam", [](const SiteInfo& s, std::string key) { return s.GetParam(key); });
}

void registerNode() {
  // The site, sitemap and scratchpad are handed out as borrowed references into objects that
  // already exist, so nothing is copied and the node must stay alive while a layout holds them.
  // Absent data is replaced by an empty map, which keeps lookups in layouts working.
  RecordBuilder<Node>("vornlib.Node")
      .dynamicField("RSSLink", value::htmlType(),
                    [](const Node& n) { return Value::html(n.RSSLink()); })
      .dynamicField("Site", value::refTo(value::recordType<SiteInfo>()),
                    [](const Node& n) { return value::refOf<SiteInfo>(borrowed(n.Site)); })
      .dynamicField("Data", value::mapOf(value::stringType(), value::anyType()),
                    [](const Node& n) { return n.data().absent() ? Value::anyMap() : n.data(); })
      .field("Title", &Node::Title)
      .computed(
          "Description", [](const Node& n) -> const auto& { return n.Description(); })
      .computed(
          "Keywords", [](const Node& n) -> const auto& { return n.Keywords(); })
      // Nothing fills a node's own parameters: layouts see an empty map.
      .dynamicField("Params", value::mapOf(value::stringType(), value::anyType()),
                    [](const Node&) { return Value::anyMap(); })
      .field("Date", &Node::Date)
      .field("Lastmod", &Node::Lastmod)
      .dynamicField("Sitemap", value::recordType<vornlib::Sitemap>(),
                    [](const Node& n) { return value::recordOf(borrowed(&n.Sitemap)); })
      .embedPart<vornlib::URLPath>(
          "URLPath", [](const Node& n) -> const auto& { return n.urlPath(); })
      .field("IsHome", &Node::IsHome)
      .method("Now", [](const Node& n) { return n.Now(); })
      .method("Vorn", [](const Node&) { return borrowed(&vornInfo()); })
      .method("RSSlink", [](const Node& n) { return n.RSSLink(); })
      .method("IsNode", [](const Node& n) { return n.IsNode(); })
      .method("IsPage", [](const Node& n) { return n.IsPage(); })
      .method("Param", [](const Node& n, Value key) { return n.Param(key); })
      .method("Scratch",
              [](const Node& n) { return borrowed(&const_cast<Node&>(n).GetScratch()); });
}

void registerPage() {
  // No name is given because registerRecords has already declared the type; this and the later
  // RecordBuilder<Page>() calls, including those in registerRefs, all add to that same type. Page
  // converts to Node and to PageMeta as its bases, so those two parts are returned as the page
  // itself, while Source and Position are members.
  RecordBuilder<Page>()
      .embedPart<Node>("Node", [](const Page& p) -> const Node& { return p; })
      .embedPart<vornlib::Source>(
          "Source", [](const Page& p) -> const auto& { return p.Source; })
      .dynamicField("Params", value::mapOf(value::stringType(), value::anyType()),
                    [](const Page& p) { return p.Params; })
      // Read in place: a page's texts are written while it is converted, before any layout
      // runs, and stay as they are while the values that share them live.
      .textField("Content", value::htmlType(), &Page::Content)
      .textField("Summary", value::htmlType(), &Page::Summary)
      .computed(
          "Aliases", [](const Page& p) -> const auto& { return p.extras().Aliases; })
      .computed(
          "Status", [](const Page& p) -> const auto& { return p.extras().Status; })
      .dynamicField("TableOfContents", value::htmlType(),
                    [](const Page& p) { return Value::html(p.extras().TableOfContents); })
      .field("Truncated", &Page::Truncated)
      .field("Draft", &Page::Draft)
      .computed(
          "PublishDate", [](const Page& p) -> const auto& { return p.extras().PublishDate; })
      .computed(
          "Markup", [](const Page& p) -> const auto& { return p.extras().Markup; })
      .computed(
          "Layout", [](const Page& p) -> const auto& { return p.extras().Layout; })
      .dynamicField("Images", value::listOf(value::recordType<vornlib::Image>()),
                    [](const Page& p) { return recordList(p.extras().Images); })
      .dynamicField("Videos", value::listOf(value::recordType<vornlib::Video>()),
                    [](const Page& p) { return recordList(p.extras().Videos); })
      .embedPart<vornlib::PageMeta>("PageMeta", [](const Page& p) -> const PageMeta& { return p; })
      .embedPart<vornlib::Position>(
          "Position", [](const Page& p) -> const auto& { return p.Position; })
      .method("LinkTitle", [](const Page& p) { return p.LinkTitle(); })
      .method("UniqueID", [](const Page& p) { return p.UniqueID(); })
      .method("IsNode", [](const Page& p) { return p.IsNode(); })
      .method("IsPage", [](const Page& p) { return p.IsPage(); })
      .method("IsDraft", [](const Page& p) { return p.IsDraft(); })
      .method("IsRenderable", [](const Page& p) { return p.IsRenderable(); })
      .method("IsFuture", [](const Page& p) { return p.IsFuture(); })
      .method("Param", [](const Page& p, Value key) { return p.Param(key); })
      .method("GetParam", [](const Page& p, std::string key) { return p.GetParam(key); })
      .method("Author", [](const Page& p) { return std::make_shared<vornlib::Author>(p.Author()); })
      .method("Authors", [](const Page& p) { return authorListValue(p.Authors()); })
      .method("RawContent", [](const Page& p) { return const_cast<Page&>(p).RawContent(); })
      .method("Plain", [](const Page& p) { return const_cast<Page&>(p).Plain(); })
      .method("PlainWords",
              [](const Page& p) {
                // The words are copied into strings of their own, so the list handed to the layout
                // doesn't refer to the page's text.
                const auto words = const_cast<Page&>(p).PlainWords();
                return std::vector<std::string>(words.begin(), words.end());
              })
      .method("Type", [](const Page& p) { return p.Type(); })
      .method("Section", [](const Page& p) { return std::string(p.Section()); })
      .method("Extension", [](const Page& p) { return p.Extension(); })
      .method("TargetPath", [](const Page& p) { return p.TargetPath(); })
      .method("FullFilePath", [](const Page& p) { return p.FullFilePath(); });
  // The permalink read in place (the page keeps it for the build): the value shares the page.
  value::Method permalink;
  // Built by hand because the function needs the value it was called on, not just a Page
  // reference: the owning pointer inside that value is what the result shares.
  permalink.name = "Permalink";
  permalink.results = {value::stringType(), value::errorType()};
  permalink.call = [](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    // A raw method receives its arguments unchecked by this code's usual wrappers, so it counts
    // them itself; one argument gives "got 1 want 0".
    if (!args.empty()) {
      return base::Error("wrong number of args: got " + std::to_string(args.size()) + " want 0");
    }
    // A nil page reference has a null object pointer, so it is turned into an error before the
    // page is used.
    const auto* p = static_cast<const Page*>(self.object());
    if (!p) return base::Error("method called on a nil value");
    // Passing the owning pointer along lets the returned text keep the page alive without a copy
    // of the permalink.
    return p->permalinkValue(self.objectPtr());
  };
  RecordBuilder<Page>().rawMethod(std::move(permalink));
  RecordBuilder<Page>()
      .method("RelPermalink", [](const Page& p) { return p.RelPermalink(); })
      // Methods of the embedded node and content file, promoted by hand: the
      // engine promotes fields of embedded records, not their methods.
      .method("Now", [](const Page& p) { return p.Now(); })
      .method("Vorn", [](const Page&) { return borrowed(&vornInfo()); })
      .method("RSSlink", [](const Page& p) { return p.RSSLink(); })
      .method("Scratch", [](const Page& p) { return borrowed(&const_cast<Page&>(p).GetScratch()); })
      .method("Path", [](const Page& p) { return p.file().Path(); })
      .method("Dir", [](const Page& p) { return std::string(p.file().Dir()); })
      .method("LogicalName", [](const Page& p) { return std::string(p.file().LogicalName()); })
      .method("BaseFileName", [](const Page& p) { return p.file().BaseFileName(); })
      .method("Ext", [](const Page& p) { return std::string(p.file().Ext()); });
  // Takes any number of layout names, which is why it is a raw method marked variadic: its single
  // declared parameter, a list of strings, stands for all the arguments.
  value::Method render;
  render.name = "Render";
  render.params = {value::listOf(value::stringType())};
  render.variadic = true;
  render.results = {value::htmlType()};
  render.call = [](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    auto* p = static_cast<Page*>(self.object());
    if (!p) return base::Error("method called on a nil value");
    std::vector<std::string> names;
    for (const auto& a : args) {
      Value u = a.unbox();
      // An argument may be a single name or a list of names, and lists are flattened in place.
      // Called with "a" and a list of "b" and "c", names becomes a, b, c. The order is kept for
      // Page::Render.
      if (u.kind() == value::Kind::List) {
        for (size_t i = 0; i < u.len(); ++i) names.emplace_back(u.index(i).unbox().str());
      } else {
        names.emplace_back(u.str());
      }
    }
    return p->Render(names);
  };
  RecordBuilder<Page>().rawMethod(std::move(render));
}

}  // namespace

}  // namespace vorn::vornlib

namespace vorn::value {
// There is no "template <>" because this defines a member of a specialization that already exists
// in full. It has to come after pagesType, which is local to this file.
const Type* Traits<vorn::vornlib::Pages>::type() { return vorn::vornlib::pagesType(); }
}  // namespace vorn::value

namespace vorn::vornlib {

void registerRecords() {
  static std::once_flag once;
  // call_once lets one thread register while any other caller waits, so nobody sees a half-filled
  // type. The steps inside must not call pagesValue, pageValue or the other value makers below:
  // those call registerRecords again, and re-entering the same flag from within its own call would
  // deadlock. Method bodies may use them because they run later.
  std::call_once(once, [] {
    // All names are declared before any fields are added, since the records refer to each other in
    // circles: SiteInfo lists pages, a page embeds a node, and a node refers to SiteInfo. A new
    // record that others mention belongs in this block too.
    value::declareRecord<SiteInfo>("vornlib.SiteInfo");
    value::declareRecord<Node>("vornlib.Node");
    value::declareRecord<Page>("vornlib.Page");
    value::declareRecord<Scratch>("vornlib.Scratch");
    value::declareRecord<VornInfo>("vornlib.VornInfo");
    value::declareRecord<vornlib::Author>("vornlib.Author");
    value::declareRecord<source::File>("source.File");
    value::declareRecord<vornlib::Source>("vornlib.Source");
    value::declareRecord<vornlib::Sitemap>("vornlib.Sitemap");
    value::declareRecord<vornlib::URLPath>("vornlib.URLPath");
    value::declareRecord<vornlib::Image>("vornlib.Image");
    value::declareRecord<vornlib::Video>("vornlib.Video");
    value::declareRecord<vornlib::PageMeta>("vornlib.PageMeta");
    value::declareRecord<vornlib::Position>("vornlib.Position");
    (void)pagesType();
    registerSmallRecords();
    registerScratch();
    registerSiteInfo();
    registerNode();
    registerPage();
    registerPages();
    registerRenderRecords();
    // The grouping and pagination records get the page list type as an argument, since pagesType
    // is local to this file; registerMenus is handed the SiteInfo type in the same way.
    registerGrouping(pagesType());
    registerPagination(pagesType());
    registerMenus(value::recordType<SiteInfo>());
    registerRefs();
  });
}

// Shares ownership of the page, so the value may outlive the caller's pointer. A null pointer
// gives a nil page reference rather than an untyped value.
value::Value pageValue(const std::shared_ptr<Page>& p) {
  registerRecords();
  return p ? value::refOf<Page>(p) : pageRef(nullptr);
}

// The value borrows the node, so it must not be kept after the node is destroyed.
value::Value nodeValue(Node& n) {
  registerRecords();
  return value::refOf<Node>(borrowed(&n));
}

value::Value siteInfoValue(SiteInfo& s) {
  registerRecords();
  return value::refOf<SiteInfo>(borrowed(&s));
}

value::Value pagesValue(const Pages& p) {
  registerRecords();
  // An absent list and an empty one stay distinct: the first becomes a null list, the second a
  // list with no entries. Both carry the page list type, so the list methods remain available on
  // either.
  if (p.absent()) return Value::nullList(pagesType());
  std::vector<Value> items;
  items.reserve(p.size());
  for (const auto& x : p) items.push_back(value::refOf<Page>(x));
  return Value::list(pagesType(), std::move(items));
}

value::Value pagesValueOverList(const Pages& p) {
  registerRecords();
  if (p.absent()) return Value::nullList(pagesType());
  // The keeper owns the storage that holds the pages alive. Each entry below shares its control
  // block while pointing at a single page, so copying an entry counts on the keeper and leaves the
  // page's own count alone.
  const std::shared_ptr<const void> keeper = p.keeper();
  // Entries need exactly this type, because pagesFromValue compares type pointers; it is looked up
  // once, outside the loop.
  const value::Type* pageRefType = value::refTo(value::recordType<Page>());
  std::vector<Value> items;
  items.reserve(p.size());
  for (const auto& x : p) {
    items.push_back(Value::reference(pageRefType, std::shared_ptr<void>(keeper, x.get())));
  }
  return Value::list(pagesType(), std::move(items));
}

// Keeps the order of the weighted list and drops the weights. An empty input gives an empty list
// here, not a null one.
value::Value pagesValue(const WeightedPages& w) {
  registerRecords();
  std::vector<Value> items;
  items.reserve(w.size());
  for (const auto& x : w) items.push_back(value::refOf<Page>(x.Page));
  return Value::list(pagesType(), std::move(items));
}

// The reverse of pagesValue. Any list is accepted, not just one of the page list type, as long as
// each entry is a page reference; the first entry of another type fails the whole conversion with
// an error naming what was found. A null list gives a default Pages.
base::Result<Pages> pagesFromValue(const value::Value& v) {
  Value u = v.unbox();
  if (u.kind() != value::Kind::List)
    return base::Error("expected a list of pages; found " + u.typeName());
  if (u.isNull()) return Pages();
  std::vector<PagePtr> out;
  out.reserve(u.len());
  const value::Type* pageRefType = value::refTo(value::recordType<Page>());
  for (size_t i = 0; i < u.len(); ++i) {
    Value e = u.index(i).unbox();
    if (e.type() != pageRefType) return base::Error("expected a page; found " + e.typeName());
    // The cast is valid because the type was compared just above. The new pointer shares the
    // entry's ownership, so for a list made by pagesValueOverList it keeps the list's storage
    // alive instead of counting on the page.
    out.push_back(std::static_pointer_cast<Page>(e.objectPtr()));
  }
  return Pages(std::move(out));
}

}  // namespace vorn::vornlib
