/*
 * Gives back an ordered copy of a page list, made once for each operation name and list. get
 * hashes the page addresses, looks for an equal list under the reader lock and, on a miss, looks
 * again and stores a new pair under the writer lock. Its find lambda takes no lock itself, so it
 * may run only while mu_ is held.
 */
#include "vornlib/pagecache.h"

#include <mutex>

namespace vorn::vornlib {

namespace {

// A hash of the list's page references, to find candidate pairs quickly; a
// match is always confirmed by comparing every entry.
size_t hashPages(const Pages& p) {
  if (p.absent()) return 0x9e3779b9u;
  size_t h = 1469598103934665603ull ^ p.size();
  for (const auto& x : p) {
    h ^= reinterpret_cast<uintptr_t>(x.get());
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool equalPages(const Pages& a, const Pages& b) {
  if (a.absent() || b.absent()) return a.absent() && b.absent();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::pair<Pages, bool> pageCache::get(const std::string& name, const Pages& p,
                                      const std::function<void(Pages&)>& apply) {
  size_t h = hashPages(p);
  auto find = [&]() -> const Pages* {
    auto it = m_.find(name);
    if (it == m_.end()) return nullptr;
    auto [lo, hi] = it->second.equal_range(h);
    for (auto i = lo; i != hi; ++i) {
      if (equalPages(p, i->second.source)) return &i->second.sorted;
    }
    return nullptr;
  };
  {
    std::shared_lock<std::shared_mutex> rl(mu_);
    if (const Pages* hit = find()) return {*hit, true};
  }
  std::unique_lock<std::shared_mutex> wl(mu_);
  // Another thread may have stored the same list between the two locks; without this second look
  // it would be stored twice.
  if (const Pages* hit = find()) return {*hit, true};
  Pages source = p.absent() ? Pages() : Pages(p.items());
  // Kept apart from source, because sorting shared storage would change the stored key too. An
  // empty list comes back absent.
  Pages copy = p.isEmpty() ? Pages() : Pages(p.items());
  if (apply && !copy.absent()) apply(copy);
  m_[name].emplace(h, Pair{std::move(source), copy});
  return {copy, false};
}

void pageCache::clear() {
  std::unique_lock<std::shared_mutex> wl(mu_);
  m_.clear();
}

size_t pageCache::count(const std::string& name) const {
  std::shared_lock<std::shared_mutex> rl(mu_);
  auto it = m_.find(name);
  return it == m_.end() ? 0 : it->second.size();
}

pageCache& spc() {
  static pageCache* c = new pageCache();
  return *c;
}

}  // namespace vorn::vornlib
