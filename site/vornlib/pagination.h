// Pagination: a list node's pages cut into chunks of the page size, one
// Pager per chunk. The first Paginator or Paginate request on a node builds
// the pagers; the list stages then render one more output page per later
// pager on a fresh node that carries it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>
#include "base/once.h"

#include "base/result.h"
#include "publish/dirs.h"
#include "value/value.h"
#include "vornlib/grouping.h"
#include "vornlib/pages.h"

namespace vorn::vornlib {

class Node;
class Page;
struct Paginator;

// One page of a paginated list. Pagers live inside their paginator; a
// reference to one keeps the whole paginator alive.
struct Pager {
  int32_t number = 1;
  const Paginator* paginator = nullptr;

  int32_t PageNumber() const { return number; }
  std::string URL() const;
  // The URL the paginator keeps for this pager, made on the first request; null when it keeps
  // none (URL() then makes it on each call).
  const std::string* keptURL() const;
  // The chunk as a page list (empty when it holds groups or there is none).
  vornlib::Pages Pages() const;
  // The chunk as groups (empty when it holds a page list or there is none).
  PagesGroup PageGroups() const;
  int32_t NumberOfElements() const;
  bool HasPrev() const { return number > 1; }
  std::shared_ptr<Pager> Prev() const;
  bool HasNext() const;
  std::shared_ptr<Pager> Next() const;
  std::shared_ptr<Pager> First() const;
  std::shared_ptr<Pager> Last() const;
  std::vector<std::shared_ptr<Pager>> Pagers() const;
  int32_t PageSize() const;
  int32_t TotalPages() const;
  int32_t TotalNumberOfElements() const;
  // The index-th page of the chunk (counting through its groups); null past the end.
  PagePtr page(size_t index) const;
};

using URLFactory = std::function<std::string(int32_t)>;

struct Paginator : std::enable_shared_from_this<Paginator> {
  bool groups = false;  // chunks are group lists
  std::vector<vornlib::Pages> pageChunks;
  std::vector<PagesGroup> groupChunks;
  std::vector<Pager> pagers;  // numbered from 1; one when there are no chunks
  URLFactory paginationURLFactory;
  int32_t total = 0;
  int32_t size = 1;
  bool sourceIsPaginator = false;     // the first request was Paginator
  value::Value source;                // what Paginate was given
  std::vector<value::Value> options;  // the first request's options
  // Each pager's URL, made from the factory the first time it is asked for: every pager page
  // asks for its neighbours'. Set up with the pagers (the factory is used directly without).
  mutable std::vector<std::string> urls;
  mutable std::unique_ptr<base::Once[]> urlMade;

  size_t chunks() const { return groups ? groupChunks.size() : pageChunks.size(); }
  std::shared_ptr<Pager> pager(size_t i) const;
};

// The URL of pager n of the list at path, after the `paginatePath` setting
// (read once, here) and the URL style.
URLFactory newPaginationURLFactory(std::string_view path);

// Pagers of a page list or a group list, cut by size; errors as below.
base::Result<std::shared_ptr<Paginator>> paginatePages(const value::Value& seq, int32_t size,
                                                       std::string_view nodeURL);
// A page list from a template value: pages, a reference to them, weighted
// pages or a single group; "unsupported type in paginate, got %T" otherwise.
base::Result<vornlib::Pages> toPages(const value::Value& seq);
base::Result<int32_t> resolvePagerSize(std::span<const value::Value> options);

// The two requests of a list node. A failed first request keeps its error
// and every later request on the node returns it again.
base::Result<std::shared_ptr<Pager>> nodePaginator(Node& n, std::span<const value::Value> options);
base::Result<std::shared_ptr<Pager>> nodePaginate(Node& n, const value::Value& seq,
                                                  std::span<const value::Value> options);
// "Paginators not supported for content pages."
extern const char kContentPagePaginatorError[];

// For every pager after the first of the node's paginator: a fresh node from
// `fresh` that carries it, dated by the pager's first page, handed to `write`
// with the pager's number. Stops at the first error `write` returns.
base::Status forEachLaterPager(const Node& first,
                               const std::function<std::shared_ptr<Node>()>& fresh,
                               const std::function<base::Status(Node&, int32_t)>& write);
// The same on `workers` tasks. Every pager before the first failing one is written, and that
// one's error is returned, as a run in order would; later pagers may be written too. `dirOf`
// (pager number -> directory of its page), when given, has the directories made ahead of the
// writers (see PagerDirs).
base::Status forEachLaterPagerInParallel(
    const Node& first, const std::function<std::shared_ptr<Node>()>& fresh,
    const std::function<base::Status(Node&, int32_t)>& write, int workers,
    const std::function<std::string(int32_t)>& dirOf = nullptr);

// Makes the directories of pager pages, in the order given, on a thread of its own while the
// pages render. Pager pages of one list go into directories under one parent, which the kernel
// makes one at a time: writers that make them themselves queue on each other. A writer that
// gets ahead of the thread makes its directory itself. `finish(false)` (after a failure)
// removes those made here that are still empty, as no page went there.
class PagerDirs {
 public:
  // `dirs` runs on the thread (it must be safe there while the pages render); nothing is made
  // without a destination file system.
  explicit PagerDirs(std::function<std::vector<std::string>()> dirs);
  ~PagerDirs();
  PagerDirs(const PagerDirs&) = delete;
  PagerDirs& operator=(const PagerDirs&) = delete;
  void finish(bool keep);

 private:
  std::unique_ptr<publish::DirectoryMaker> maker_;
};
// Where pager n of the list at base is written ("/base/<paginatePath>/n"; the home page's
// base is empty).
std::string pagerDestination(std::string_view base, int32_t n);

// Registers the Pager record and the requests on Node and Page (from registerRecords).
void registerPagination(const value::Type* pagesType);

}  // namespace vorn::vornlib
