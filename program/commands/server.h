// The server command's and the watch loop's parts, for each other and for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "httpserver/httpserver.h"
#include "vfs/vfs.h"

namespace vorn::commands {

// The base URL the server announces: `baseURL` (the --baseURL text, or ""
// for the configured BaseURL, whose host becomes localhost) with a scheme
// and a trailing "/", and the server's port put in when --appendPort is on.
base::Result<std::string> fixURL(std::string baseURL);

// The published tree under `root` of `fs` as the file server reads it:
// files and directories, never a directory's entries. With `confine`, a
// path whose real location (symbolic links resolved) lies outside the real
// root is not found, so links cannot lead out of a disk tree.
httpserver::FileOpener filesOnlyFs(std::shared_ptr<vfs::Fs> fs, std::string root, bool confine);

// Starts sampling heap statistics into the --memstats file.
base::Status memStats();

// The directories to watch: data, content, layouts, static and the theme,
// absolute, and every directory below them (watch.cpp).
std::vector<std::string> getDirList();

// The process-wide router the server and the live-reload routes are registered on.
std::shared_ptr<httpserver::Router> defaultRouter();

// Answers requests on the probed listener; does not return unless the process ends.
void serve(int32_t port);

}  // namespace vorn::commands
