#include "vornfs/vornfs.h"

#include <mutex>
#include <shared_mutex>

#include "vfs/osfs.h"

namespace vorn::vornfs {

namespace {

struct Handles {
  std::shared_mutex mu;
  std::shared_ptr<vfs::Fs> source = std::make_shared<vfs::OsFs>();
  std::shared_ptr<vfs::Fs> destination = std::make_shared<vfs::OsFs>();
  std::shared_ptr<vfs::Fs> os = std::make_shared<vfs::OsFs>();
};

// Made on first use and never destroyed, so the handles stay valid in other
// objects' static destructors too.
Handles& handles() {
  static Handles* h = new Handles;
  return *h;
}

std::shared_ptr<vfs::Fs> get(std::shared_ptr<vfs::Fs> Handles::*slot) {
  Handles& h = handles();
  std::shared_lock lock(h.mu);
  return h.*slot;
}

void set(std::shared_ptr<vfs::Fs> Handles::*slot, std::shared_ptr<vfs::Fs> fs) {
  if (!fs) fs = std::make_shared<vfs::OsFs>();
  Handles& h = handles();
  std::unique_lock lock(h.mu);
  // The old file system leaves with the parameter, after the lock is gone.
  (h.*slot).swap(fs);
}

}  // namespace

std::shared_ptr<vfs::Fs> SourceFs() { return get(&Handles::source); }
std::shared_ptr<vfs::Fs> DestinationFS() { return get(&Handles::destination); }
std::shared_ptr<vfs::Fs> OsFs() { return get(&Handles::os); }

void SetSourceFs(std::shared_ptr<vfs::Fs> fs) { set(&Handles::source, std::move(fs)); }
void SetDestinationFS(std::shared_ptr<vfs::Fs> fs) { set(&Handles::destination, std::move(fs)); }
void SetOsFs(std::shared_ptr<vfs::Fs> fs) { set(&Handles::os, std::move(fs)); }

}  // namespace vorn::vornfs
