/*
 * Resolves references between pages and offers them to layouts as the Ref and RelRef methods of
 * pages, nodes and the site information. A call passes through the function built by refMethod,
 * which works out the site and the current page from its receiver, and then refLink, which finds
 * the target page and builds the link. Errors come back as results and not as exceptions.
 * siteParamValue stands apart from this and reduces a stored site parameter to a small set of
 * value types.
 */
#include "vornlib/refs.h"

#include "coerce/coerce.h"
#include "gofmt/gofmt.h"
#include "helpers/urlparse.h"
#include "value/record.h"
#include "value/timeval.h"
#include "vornlib/page.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Value;

namespace {

// The document id a fragment gets: empty when the page's ids are plain.
std::string docID(const Page* p) {
  if (!p) return "";
  auto cfg = const_cast<Page*>(p)->getRenderingConfig();
  if (cfg && cfg->PlainIDAnchors) return "";
  return p->UniqueID();
}

}  // namespace

base::Result<std::string> refLink(const SiteInfo& s, std::string_view ref, const Page* current,
                                  bool relative) {
  auto url = helpers::ParseURL(ref);
  if (!url.ok()) return url.error();
  std::string link;
  const Page* target = nullptr;
  const std::string path = url.value().Path();
  if (!path.empty()) {
    if (s.Pages) {
      // The first match in the site's page order wins, so when several pages share a logical name,
      // only the full path picks a particular one.
      for (const auto& p : *s.Pages) {
        if (p->file().Path() == path || p->file().LogicalName() == path) {
          target = p.get();
          break;
        }
      }
    }
    if (!target) {
      std::string msg = gofmt::Sprintf("No page found with path or logical name \"%s\".\n", path);
      // Which page holds the broken reference, so that it can be mended.
      if (current) msg = "page " + current->FullFilePath() + ": " + msg;
      return base::Error(msg);
    }
    auto l = relative ? target->RelPermalink() : target->Permalink();
    if (!l.ok()) return l.error();
    link = l.value();
  }
  if (url.value().hasFragment) {
    link += "#" + url.value().fragment;
    std::string id = target ? docID(target) : "";
    if (id.empty()) id = docID(current);
    if (!id.empty()) link += ":" + id;
  }
  return link;
}

Value siteParamValue(const Value& stored) {
  // Scalars are rebuilt as plain values of their kind and a list of strings passes through as it
  // is; anything else, such as a nested map, gives an empty value.
  const Value u = stored.unbox();
  if (u.absent()) return Value();
  if (u.kind() == value::Kind::Bool) return Value::boolean(coerce::ToBool(u));
  if (u.isString()) return Value::string(coerce::ToString(u));
  if (u.isInt()) return Value::integer(coerce::ToInt(u));
  if (u.isFloat()) return Value::float64(coerce::ToFloat64(u));
  if (value::isTime(u)) return value::timeValue(coerce::ToTime(u));
  if (u.type() == value::listOf(value::stringType())) return u;
  return Value();
}

namespace {

// owner tells what the receiver is: 0 a page, 1 a node, 2 the site information. The casts in the
// call depend on it, so it must match the record the method is added to.
value::Method refMethod(const std::string& name, bool relative, int owner) {
  value::Method m;
  m.name = name;
  m.params = {value::stringType()};
  if (owner == 2) m.params.push_back(value::anyType());
  m.results = {value::stringType(), value::errorType()};
  m.call = [relative, owner](const Value& self,
                             std::span<const Value> args) -> base::Result<Value> {
    const std::string ref = args.empty() ? "" : std::string(args[0].unbox().str());
    const SiteInfo* site = nullptr;
    const Page* current = nullptr;
    if (owner == 0) {  // a page: itself is the current page
      current = static_cast<const Page*>(self.object());
      site = current ? current->Site : nullptr;
    } else if (owner == 1) {  // a list node: no current page
      auto* n = static_cast<const Node*>(self.object());
      site = n ? n->Site : nullptr;
    } else {
      site = static_cast<const SiteInfo*>(self.object());
      if (args.size() > 1) {
        const Value p = args[1].unbox();
        // The second argument is declared as any type, so it is checked before the cast; anything
        // but a page reference leaves current null.
        if (p.type() == value::refTo(value::recordType<Page>())) {
          current = static_cast<const Page*>(p.object());
        }
      }
    }
    if (!site) return base::Error("no site to resolve references in");
    auto r = refLink(*site, ref, current, relative);
    if (!r.ok()) return r.error();
    return Value::string(r.value());
  };
  return m;
}

}  // namespace

void registerRefs() {
  // Adds both names to all three records. Page needs its own pair because methods of the embedded
  // node aren't promoted, and its version knows the current page.
  for (bool rel : {false, true}) {
    const std::string name = rel ? "RelRef" : "Ref";
    value::RecordBuilder<Page>().rawMethod(refMethod(name, rel, 0));
    value::RecordBuilder<Node>().rawMethod(refMethod(name, rel, 1));
    value::RecordBuilder<SiteInfo>().rawMethod(refMethod(name, rel, 2));
  }
}

}  // namespace vorn::vornlib
