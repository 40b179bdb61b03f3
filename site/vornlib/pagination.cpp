/*
 * Splits a list of pages, or of page groups, into chunks of a fixed size and gives templates a
 * Pager for each. nodePaginator and nodePaginate both go through firstRequest, which builds a
 * single Paginator for a node and keeps it, or its error, for later requests. A Pager is a number
 * and a pointer back to its Paginator, which holds the chunks and URLs. The forEachLaterPager
 * functions write the pagers after the first, each through a new node. registerPagination offers
 * the same calls to layouts.
 */
#include "vornlib/pagination.h"
#include "slashpath/slashpath.h"

#include <atomic>
#include <optional>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "value/record.h"
#include "vornfs/vornfs.h"
#include "vornlib/node.h"
#include "vornlib/page.h"
#include "vornlib/records.h"
#include "vornlib/render.h"
#include "vornlib/site.h"
#include "vornlib/taxonomy.h"

namespace vorn::vornlib {

using value::Value;

const char kContentPagePaginatorError[] = "Paginators not supported for content pages.";

// ---- Pager ------------------------------------------------------------------------------------

std::shared_ptr<Pager> Paginator::pager(size_t i) const {
  // The returned pointer shares ownership of the whole Paginator but points at one entry of
  // pagers, so a pager held by a node or a template keeps its chunks and neighbours alive. The
  // index is not checked here.
  auto self = std::const_pointer_cast<Paginator>(shared_from_this());
  return std::shared_ptr<Pager>(self, &self->pagers[i]);
}

std::string Pager::URL() const {
  if (const std::string* kept = keptURL()) return *kept;
  return paginator->paginationURLFactory(number);
}

const std::string* Pager::keptURL() const {
  // Pagers count from 1 and the vectors from 0. A number of 0 would become a very large index and
  // fail the range check.
  const size_t i = static_cast<size_t>(number - 1);
  if (!paginator->urlMade || i >= paginator->urls.size()) return nullptr;
  // Each URL is made once, on first use. urls is not resized after newPaginator, so the returned
  // pointer stays good as long as the Paginator does.
  paginator->urlMade[i].call([&] { paginator->urls[i] = paginator->paginationURLFactory(number); });
  return &paginator->urls[i];
}

Pages Pager::Pages() const {
  const size_t i = static_cast<size_t>(number - 1);
  // A grouped paginator has no plain chunks, and the one pager of an empty list has no chunk at
  // all; both get a present list without entries.
  if (paginator->groups || i >= paginator->pageChunks.size()) return Pages::empty();
  return paginator->pageChunks[i];
}

PagesGroup Pager::PageGroups() const {
  const size_t i = static_cast<size_t>(number - 1);
  if (!paginator->groups || i >= paginator->groupChunks.size()) return {};
  return paginator->groupChunks[i];
}

int32_t Pager::NumberOfElements() const {
  const size_t i = static_cast<size_t>(number - 1);
  if (i >= paginator->chunks()) return 0;
  return paginator->groups ? paginator->groupChunks[i].Len() : paginator->pageChunks[i].Len();
}

std::shared_ptr<Pager> Pager::Prev() const {
  // Pager n sits at index n - 1, so its predecessor is at n - 2 and its successor at n: from pager
  // 3, Prev reads index 1 and Next index 3.
  return HasPrev() ? paginator->pager(static_cast<size_t>(number - 2)) : nullptr;
}

bool Pager::HasNext() const { return static_cast<size_t>(number) < paginator->chunks(); }

std::shared_ptr<Pager> Pager::Next() const {
  return HasNext() ? paginator->pager(static_cast<size_t>(number)) : nullptr;
}

std::shared_ptr<Pager> Pager::First() const { return paginator->pager(0); }
std::shared_ptr<Pager> Pager::Last() const {
  // newPaginator makes at least one pager, so size() - 1 cannot wrap around.
  return paginator->pager(paginator->pagers.size() - 1);
}

std::vector<std::shared_ptr<Pager>> Pager::Pagers() const {
  std::vector<std::shared_ptr<Pager>> out;
  for (size_t i = 0; i < paginator->pagers.size(); ++i) out.push_back(paginator->pager(i));
  return out;
}

int32_t Pager::PageSize() const { return paginator->size; }
int32_t Pager::TotalPages() const { return static_cast<int32_t>(paginator->chunks()); }
int32_t Pager::TotalNumberOfElements() const { return paginator->total; }

PagePtr Pager::page(size_t index) const {
  const size_t i = static_cast<size_t>(number - 1);
  if (i >= paginator->chunks()) return nullptr;
  if (!paginator->groups) {
    const auto& c = paginator->pageChunks[i];
    return index < c.size() ? c[index] : nullptr;
  }
  // Walks the groups as one run of pages, taking off the size of each group passed. With groups of
  // 2 and 3 pages, index 3 becomes 1 in the second group and gives its second page.
  for (const auto& g : paginator->groupChunks[i]) {
    if (index < g.Pages.size()) return g.Pages[index];
    index -= g.Pages.size();
  }
  return nullptr;
}

// ---- Building ---------------------------------------------------------------------------------

URLFactory newPaginationURLFactory(std::string_view path) {
  // The setting and the cleaned path are copied into the function, so it does not depend on the
  // caller's string. With /post and a setting of page, number 1 leads to the list's own address
  // /post/ and number 3 to /post/page/3/.
  const std::string pathElem = confreg::GetString("paginatePath");
  const std::string base = slashpath::Clean(path);
  return [pathElem, base](int32_t n) {
    // base begins with "/", so "/%s/" gives a doubled slash that URLizeAndPrep collapses.
    std::string rel =
        n == 1 ? gofmt::Sprintf("/%s/", base) : gofmt::Sprintf("/%s/%s/%d/", base, pathElem, n);
    return helpers::URLizeAndPrep(rel);
  };
}

namespace {

std::shared_ptr<Paginator> newPaginator(int32_t total, int32_t size, URLFactory f,
                                        std::shared_ptr<Paginator> p) {
  p->total = total;
  p->size = size;
  p->paginationURLFactory = std::move(f);
  // The chunks must be in place before this call, as they decide the number of pagers. An empty
  // list still gets one pager, so First, Last and the node's own pager exist.
  const size_t n = std::max<size_t>(1, p->chunks());
  p->pagers.resize(n);
  // A plain pointer back to the owner: a shared one would form a cycle and keep the Paginator
  // alive for good.
  for (size_t i = 0; i < n; ++i) p->pagers[i] = Pager{static_cast<int32_t>(i + 1), p.get()};
  p->urls.assign(n, std::string());
  p->urlMade = std::make_unique<base::Once[]>(n);
  return p;
}

std::vector<Pages> splitPages(const Pages& list, int32_t size) {
  std::vector<Pages> out;
  const auto& items = list.items();
  // size must be positive, since a step of 0 would never end; paginatePages checks that first.
  // Seven pages at size 3 give chunks of 3, 3 and 1, and an empty list gives none.
  for (size_t i = 0; i < items.size(); i += static_cast<size_t>(size)) {
    const size_t end = std::min(items.size(), i + static_cast<size_t>(size));
    out.emplace_back(std::vector<PagePtr>(items.begin() + static_cast<ptrdiff_t>(i),
                                          items.begin() + static_cast<ptrdiff_t>(end)));
  }
  return out;
}

bool sameKey(const Value& a, const Value& b) {
  return a.type() == b.type() && value::deepEqual(a, b);
}

std::vector<PagesGroup> splitPageGroups(const PagesGroup& groups, int32_t size) {
  // Pages are laid out flat with their group's key, cut, and grouped again inside each chunk.
  // Group A with 3 pages and B with 2, at size 2, give A with 2, then A with 1 and B with 1, then
  // B with 1. A group without pages leaves no trace.
  std::vector<std::pair<Value, PagePtr>> flat;
  for (const auto& g : groups)
    for (const auto& p : g.Pages) flat.emplace_back(g.Key, p);
  std::vector<PagesGroup> out;
  for (size_t i = 0; i < flat.size(); i += static_cast<size_t>(size)) {
    const size_t end = std::min(flat.size(), i + static_cast<size_t>(size));
    PagesGroup chunk;
    for (size_t j = i; j < end; ++j) {
      // The first page of a chunk starts a group even if its key continues from the chunk before;
      // this also makes sure that back() below has an entry.
      if (j == i || !sameKey(flat[j].first, flat[j - 1].first)) {
        chunk.push_back(PageGroup{flat[j].first, Pages::empty()});
      }
      chunk.back().Pages.push_back(flat[j].second);
    }
    out.push_back(std::move(chunk));
  }
  return out;
}

bool isPagesGroup(const Value& v) { return v.unbox().type() == pagesGroupType(); }

}  // namespace

base::Result<Pages> toPages(const Value& seq) {
  registerRecords();
  Value u = seq.unbox();
  const Value pagesProbe = pagesValue(Pages::empty());
  if (u.kind() == value::Kind::Reference && !u.isNull()) {
    const Value target = u.deref().unbox();
    if (target.type() == pagesProbe.type()) u = target;
  }
  if (u.type() == pagesProbe.type()) return pagesFromValue(u);
  if (u.type() == weightedPagesType()) {
    auto w = weightedPagesFromValue(u);
    if (!w.ok()) return w.error();
    return w->Pages();
  }
  // A null group reference fails the second test and falls through to the error.
  if (u.type() == value::refTo(pageGroupType()) && u.object()) {
    return static_cast<const PageGroup*>(u.object())->Pages;
  }
  return base::Error(gofmt::Sprintf("unsupported type in paginate, got %s", u.typeName()));
}

base::Result<std::shared_ptr<Paginator>> paginatePages(const Value& seq, int32_t size,
                                                       std::string_view nodeURL) {
  // Guards the chunk loops; resolvePagerSize passes the configured value on without checking its
  // sign.
  if (size <= 0)
    return base::Error("'paginate' configuration setting must be positive to paginate");
  std::string_view path = nodeURL;
  // /post.html is cut to /post, so the later pages go below /post and not below a name with an
  // ending.
  if (path.ends_with(".html")) path.remove_suffix(5);
  URLFactory f = newPaginationURLFactory(path);
  auto p = std::make_shared<Paginator>();
  // Tested before toPages, which does not accept a list of groups.
  if (isPagesGroup(seq)) {
    auto groups = pagesGroupFromValue(seq);
    if (!groups.ok()) return groups.error();
    p->groups = true;
    p->groupChunks = splitPageGroups(groups.value(), size);
    return newPaginator(groups.value().Len(), size, std::move(f), p);
  }
  auto pages = toPages(seq);
  if (!pages.ok()) return pages.error();
  p->pageChunks = splitPages(pages.value(), size);
  return newPaginator(pages.value().Len(), size, std::move(f), p);
}

base::Result<int32_t> resolvePagerSize(std::span<const Value> options) {
  if (options.empty()) return confreg::GetInt("paginate");
  if (options.size() > 1) {
    return base::Error("too many arguments, 'pager size' is currently the only option");
  }
  auto c = coerce::ToIntE(options[0]);
  if (!c.ok() || c.value <= 0) return base::Error("'pager size' must be a positive integer");
  return c.value;
}

namespace {

// Runs the first request on the node once; later requests find its pager or its error.
base::Status firstRequest(Node& n, const Value& seq, bool fromPaginator, int32_t size,
                          std::span<const Value> options) {
  NodeExtras& x = n.mutableNodeExtras();
  // A failure is kept as well as a success, so later requests get the same error and nothing is
  // built again.
  x.paginatorInit.call([&] {
    if (x.paginator) return;  // a later pager page: it came with its pager
    auto p = paginatePages(seq, size, x.URLPath.URL);
    if (!p.ok()) {
      x.paginatorError = p.error();
      return;
    }
    p.value()->sourceIsPaginator = fromPaginator;
    // The request is kept for nodePaginate to compare with later calls. A paginator made from the
    // node's own list has no source, just the flag.
    if (!fromPaginator) p.value()->source = seq;
    p.value()->options.assign(options.begin(), options.end());
    x.paginator = p.value()->pager(0);
    // Inside the once block, so a node's chunks are added to the site's count a single time.
    if (n.Site) n.Site->addToPaginationPageCount(static_cast<uint64_t>(p.value()->chunks()));
  });
  if (!x.paginatorError.ok()) return x.paginatorError;
  if (!x.paginator) return base::Error("no paginator could be built for this node");
  return {};
}

bool sameOptions(const std::vector<Value>& a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  // Options are compared by type and value without converting: the integer 5 and the text 5 are
  // different.
  for (size_t i = 0; i < a.size(); ++i) {
    const Value x = a[i].unbox(), y = b[i].unbox();
    if (x.type() != y.type() || !value::deepEqual(x, y)) return false;
  }
  return true;
}

bool probablyEqualPageLists(const Value& a, const Value& b) {
  // Compares the type, the number of entries and the first page, not each entry. Two lists of
  // equal length that begin with the same page therefore count as the same, whatever follows.
  if (a.absent() || b.absent()) return a.absent() && b.absent();
  if (a.unbox().type() != b.unbox().type()) return false;
  if (isPagesGroup(a)) {
    auto ga = pagesGroupFromValue(a), gb = pagesGroupFromValue(b);
    if (!ga.ok() || !gb.ok()) return false;
    if (ga.value().size() != gb.value().size()) return false;
    if (ga.value().empty()) return true;
    if (ga.value().Len() != gb.value().Len()) return false;
    const auto& fa = ga.value().front().Pages;
    const auto& fb = gb.value().front().Pages;
    if (fa.isEmpty() || fb.isEmpty()) return fa.isEmpty() && fb.isEmpty();
    return fa[0] == fb[0];
  }
  auto pa = toPages(a), pb = toPages(b);
  if (!pa.ok() && !pb.ok()) return true;
  if (!pa.ok() || !pb.ok()) return false;
  if (pa.value().size() != pb.value().size()) return false;
  if (pa.value().isEmpty()) return true;
  return pa.value()[0] == pb.value()[0];
}

}  // namespace

base::Result<std::shared_ptr<Pager>> nodePaginator(Node& n, std::span<const Value> options) {
  auto size = resolvePagerSize(options);
  if (!size.ok()) return size.error();
  // The options are not compared with those of the first request: once a paginator exists, its
  // pager is returned whatever valid size is asked for now.
  VORN_RETURN_IF_ERROR(firstRequest(n, n.data().lookup("Pages"), true, size.value(), options));
  return n.paginator();
}

base::Result<std::shared_ptr<Pager>> nodePaginate(Node& n, const Value& seq,
                                                  std::span<const Value> options) {
  auto size = resolvePagerSize(options);
  if (!size.ok()) return size.error();
  VORN_RETURN_IF_ERROR(firstRequest(n, seq, false, size.value(), options));
  // On a later pager page the node holds a pager of the first node's Paginator, so the same call
  // in the layout is compared with the first node's arguments and gets that page's own pager.
  const Paginator& p = *n.paginator()->paginator;
  if (p.sourceIsPaginator) {
    return base::Error(
        "a Paginator was previously built for this Node without filters; look for earlier "
        ".Paginator usage");
  }
  if (!sameOptions(p.options, options) || !probablyEqualPageLists(p.source, seq)) {
    return base::Error("invoked multiple times with different arguments");
  }
  return n.paginator();
}

// ---- List stages ------------------------------------------------------------------------------

std::string pagerDestination(std::string_view base, int32_t n) {
  // The same path text the pagers' URLs are made of (newPaginationURLFactory), unescaped.
  const std::string pathElem = helpers::MakePathSanitized(confreg::GetString("paginatePath"));
  // The root has no base to put in front: with a setting of page, number 2 gives /page/2, while
  // base post gives /post/page/2.
  if (base.empty() || base == "/") return gofmt::Sprintf("/%s/%d", pathElem, n);
  return gofmt::Sprintf("/%s/%s/%d", base, pathElem, n);
}

base::Status forEachLaterPager(const Node& first,
                               const std::function<std::shared_ptr<Node>()>& fresh,
                               const std::function<base::Status(Node&, int32_t)>& write) {
  if (!first.paginator()) return {};
  const auto pagers = first.paginator()->Pagers();
  for (size_t i = 1; i < pagers.size(); ++i) {
    auto n = fresh();
    // Set before write, so a paginator request from the layout finds this pager and firstRequest
    // builds nothing.
    n->mutableNodeExtras().paginator = pagers[i];
    if (PagePtr p = pagers[i]->page(0)) {
      n->Date = p->Date;
      n->Lastmod = p->Lastmod;
    }
    VORN_RETURN_IF_ERROR(write(*n, pagers[i]->number));
  }
  return {};
}

PagerDirs::PagerDirs(std::function<std::vector<std::string>()> dirs) {
  if (auto fs = vornfs::DestinationFS()) {
    maker_ = std::make_unique<publish::DirectoryMaker>(std::move(fs), std::move(dirs));
  }
}

// Covers a scope that is left early. After an explicit finish this is a second call, with keep set
// to true.
PagerDirs::~PagerDirs() { finish(true); }

void PagerDirs::finish(bool keep) {
  if (maker_) maker_->finish(keep);
}

base::Status forEachLaterPagerInParallel(const Node& first,
                                         const std::function<std::shared_ptr<Node>()>& fresh,
                                         const std::function<base::Status(Node&, int32_t)>& write,
                                         int workers,
                                         const std::function<std::string(int32_t)>& dirOf) {
  if (!first.paginator()) return {};
  const auto pagers = first.paginator()->Pagers();
  if (pagers.size() < 2) return {};
  std::optional<PagerDirs> dirs;
  if (dirOf) {
    // The function reads pagers and dirOf by reference. dirs is declared after pagers and so
    // destroyed before it, which keeps the list there as long as the maker exists.
    dirs.emplace([&] {
      std::vector<std::string> out;
      out.reserve(pagers.size() - 1);
      for (size_t i = 1; i < pagers.size(); ++i) {
        if (std::string d = dirOf(pagers[i]->number); !d.empty()) out.push_back(std::move(d));
      }
      return out;
    });
  }
  // One slot for each pager, with slot 0 unused. A task writes just its own slot, so the slots
  // need no lock.
  std::vector<base::Status> results(pagers.size());
  // Pagers are claimed in order, so all those before the first failure run to their end.
  std::atomic<size_t> firstFailed{pagers.size()};
  (void)runRenderPool(
      pagers.size() - 1, workers,
      [&](size_t k) -> base::Status {
        const size_t i = k + 1;
        // Skips pagers after a known failure but never one before it, so the lowest failing pager
        // is run and its error is the one returned.
        if (i > firstFailed.load()) return {};
        auto n = fresh();
        n->mutableNodeExtras().paginator = pagers[i];
        if (PagePtr p = pagers[i]->page(0)) {
          n->Date = p->Date;
          n->Lastmod = p->Lastmod;
        }
        results[i] = write(*n, pagers[i]->number);
        if (!results[i].ok()) {
          // Lowers firstFailed to i unless a smaller index is there already; a failed exchange
          // reloads cur. If index 5 fails and then 3, the result is 3; in the other order 5
          // changes nothing.
          size_t cur = firstFailed.load();
          while (i < cur && !firstFailed.compare_exchange_weak(cur, i)) {
          }
        }
        return {};
      },
      nullptr);
  if (dirs) dirs->finish(firstFailed.load() == pagers.size());
  if (firstFailed.load() < pagers.size()) return results[firstFailed.load()];
  return {};
}

// ---- Template interface -----------------------------------------------------------------------

namespace {

const value::Type* pagerRefType() { return value::refTo(value::recordType<Pager>()); }

value::Method requestMethod(bool withSeq, bool onPage) {
  // Builds the layout method Paginator, or Paginate with the list as its first argument. On a
  // content page the name exists but gives a fixed error.
  value::Method m;
  m.name = withSeq ? "Paginate" : "Paginator";
  if (withSeq) m.params.push_back(value::anyType());
  m.params.push_back(value::listOf(value::anyType()));
  m.variadic = true;
  m.results = {pagerRefType(), value::errorType()};
  m.call = [withSeq, onPage](const Value& self,
                             std::span<const Value> args) -> base::Result<Value> {
    if (onPage) return base::Error(kContentPagePaginatorError);
    auto* n = static_cast<Node*>(self.object());
    if (!n) return base::Error("method called on a nil value");
    std::vector<Value> rest;
    // Trailing arguments may come one by one or packed into a list; a packed list is opened, so an
    // option of 10 is found in both forms.
    for (size_t i = withSeq ? 1 : 0; i < args.size(); ++i) {
      const Value u = args[i].unbox();
      if (u.kind() == value::Kind::List && u.type() == value::listOf(value::anyType())) {
        for (size_t j = 0; j < u.len(); ++j) rest.push_back(u.index(j).unbox());
      } else {
        rest.push_back(u);
      }
    }
    auto r = withSeq ? nodePaginate(*n, args.empty() ? Value() : args[0], rest)
                     : nodePaginator(*n, rest);
    if (!r.ok()) return r.error();
    return value::refOf<Pager>(r.value());
  };
  return m;
}

}  // namespace

void registerPagination(const value::Type* pagesT) {
  value::declareRecord<Pager>("vornlib.Pager");
  value::RecordBuilder<Pager>()
      // Hidden from layouts; tells two pagers of one paginator apart in comparisons.
      .computed("number", [](const Pager& p) { return p.PageNumber(); })
      .method("PageNumber", [](const Pager& p) { return p.PageNumber(); })
      .method("NumberOfElements", [](const Pager& p) { return p.NumberOfElements(); })
      .method("HasPrev", [](const Pager& p) { return p.HasPrev(); })
      .method("Prev", [](const Pager& p) { return p.Prev(); })
      .method("HasNext", [](const Pager& p) { return p.HasNext(); })
      .method("Next", [](const Pager& p) { return p.Next(); })
      .method("First", [](const Pager& p) { return p.First(); })
      .method("Last", [](const Pager& p) { return p.Last(); })
      .method("Pagers", [](const Pager& p) { return p.Pagers(); })
      .method("PageSize", [](const Pager& p) { return p.PageSize(); })
      .method("TotalPages", [](const Pager& p) { return p.TotalPages(); })
      .method("TotalNumberOfElements", [](const Pager& p) { return p.TotalNumberOfElements(); });
  // fn gets the pager and what owns it (the value it was called on holds that).
  auto raw = [](std::string name, const value::Type* result,
                std::function<Value(const Pager&, const std::shared_ptr<void>&)> fn) {
    value::Method m;
    m.name = std::move(name);
    m.results = {result};
    m.call = [fn](const Value& self, std::span<const Value>) -> base::Result<Value> {
      auto* p = static_cast<const Pager*>(self.object());
      if (!p) return base::Error("method called on a nil value");
      return fn(*p, self.objectPtr());
    };
    value::RecordBuilder<Pager>().rawMethod(std::move(m));
  };
  // Every pager page asks for its neighbours' URLs: the kept text is read in place.
  raw("URL", value::htmlType(), [](const Pager& p, const std::shared_ptr<void>& owner) {
    // The text is not copied: owner goes with the value and holds the Paginator whose urls entry
    // it refers to. Without a kept entry the URL is made for this call.
    if (const std::string* kept = p.keptURL()) {
      return Value::sharedText(value::htmlType(), *kept, owner);
    }
    return Value::html(p.URL());
  });
  // The chunk is read by the one thread rendering its page, and its pages by many at once.
  raw("Pages", pagesT,
      [](const Pager& p, const std::shared_ptr<void>&) { return pagesValueOverList(p.Pages()); });
  raw("PageGroups", pagesGroupType(),
      [](const Pager& p, const std::shared_ptr<void>&) { return pagesGroupValue(p.PageGroups()); });
  value::RecordBuilder<Node>().rawMethod(requestMethod(false, false));
  value::RecordBuilder<Node>().rawMethod(requestMethod(true, false));
  value::RecordBuilder<Page>().rawMethod(requestMethod(false, true));
  value::RecordBuilder<Page>().rawMethod(requestMethod(true, true));
}

}  // namespace vorn::vornlib
