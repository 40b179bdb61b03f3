// The sorted-list cache: for each ordering operation, the sorted copies made
// so far, so that templates asking the same list for the same order get one
// shared copy. Lists are compared whole (every page reference), so one
// list's copy is never handed to another. The build empties the cache when
// it starts, so watch-mode rebuilds do not keep old pages alive.
//
// Threads: lookups share a reader lock; a miss makes, sorts and stores its
// copy under the writer lock.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "vornlib/pages.h"

namespace vorn::vornlib {

class pageCache {
 public:
  // The stored copy for a list equal to p under entry name, or a new copy of
  // p sorted by `apply` (may be empty) and stored. The flag tells whether the
  // copy came from the table.
  std::pair<Pages, bool> get(const std::string& name, const Pages& p,
                             const std::function<void(Pages&)>& apply);
  // Forgets every stored list.
  void clear();
  // Number of pairs stored under the name (tests).
  size_t count(const std::string& name) const;

 private:
  struct Pair {
    Pages source;  // a copy of the caller's entries at the time of asking
    Pages sorted;
  };
  mutable std::shared_mutex mu_;
  std::map<std::string, std::multimap<size_t, Pair>, std::less<>> m_;
};

// Whole-list equality: both absent, or both present with the same page
// references at every position.
bool equalPages(const Pages& a, const Pages& b);

// The process-wide cache.
pageCache& spc();

}  // namespace vorn::vornlib
