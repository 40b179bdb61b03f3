// The three process-wide file-system handles through which the program
// reaches files:
//   SourceFs       the site's sources (and scaffolding, caches, archetypes);
//   DestinationFS  the published site;
//   OsFs           everything else (templates, highlight cache, docs).
// Each starts as its own operating-system file system. The server may put a
// fresh in-memory file system in place of DestinationFS before its first
// build. Reading and replacing a handle are safe from any thread; users read
// the handle each time they need it and keep the returned pointer only for
// the operation at hand.
#pragma once

#include <memory>

#include "vfs/vfs.h"

namespace vorn::vornfs {

std::shared_ptr<vfs::Fs> SourceFs();
std::shared_ptr<vfs::Fs> DestinationFS();
std::shared_ptr<vfs::Fs> OsFs();

// Replace a handle; a null pointer puts a new operating-system file system
// back.
void SetSourceFs(std::shared_ptr<vfs::Fs> fs);
void SetDestinationFS(std::shared_ptr<vfs::Fs> fs);
void SetOsFs(std::shared_ptr<vfs::Fs> fs);

}  // namespace vorn::vornfs
