// A record's rarely set parts, kept in one block made on the first write. Until then readers see
// an empty T shared by all. The block is made at most once and never replaced, so a reader on
// another thread sees either no block or the one that stays; writing its fields is the owner's
// business, as it was for plain members.
#pragma once

#include <atomic>

namespace vorn::vornlib {

template <typename T>
class OnDemand {
 public:
  OnDemand() = default;
  OnDemand(const OnDemand&) = delete;
  OnDemand& operator=(const OnDemand&) = delete;
  ~OnDemand() { delete p_.load(std::memory_order_relaxed); }

  bool made() const { return p_.load(std::memory_order_acquire) != nullptr; }
  // The block, or the shared empty one when none was made.
  const T& get() const {
    const T* p = p_.load(std::memory_order_acquire);
    return p ? *p : empty();
  }
  // The block for writing, made on first use.
  T& make() {
    T* p = p_.load(std::memory_order_acquire);
    if (p) return *p;
    T* fresh = new T();
    if (p_.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;  // another thread made it first
    return *p;
  }

 private:
  static const T& empty() {
    static const T* e = new T();
    return *e;
  }
  std::atomic<T*> p_{nullptr};
};

}  // namespace vorn::vornlib
