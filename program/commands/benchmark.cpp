// `vorn benchmark`: the site built a number of times under the CPU profiler,
// or with a heap profile written at the end.
#include <dlfcn.h>
#include <fcntl.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "commands/commands.h"
#include "commands/fixedpath.h"
#include "commands/runs.h"
#include "utils/utils.h"

namespace vorn::commands {

namespace {

constexpr const char* kDefaultCPUProfile = "/tmp/vorn-cpuprofile";

// The profile file: the default one in the shared temporary directory is
// opened without following links and must be this user's; one the user named
// is opened as named.
base::Result<int> createProfile(const std::string& path, bool isDefault) {
  if (isDefault) return openOwnedFile(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::Error("open " + path + ": " + std::strerror(errno));
  return fd;
}

// Each build's failure is reported; a benchmark whose builds failed or logged errors measured
// a broken site, which the exit status says.
bool runBuilds() {
  bool failed = false;
  for (int32_t i = 0; i < benchmarkTimes; ++i) {
    int64_t errors = 0;
    base::Status st = buildSite(false, -1, &errors);
    if (!st.ok()) {
      utils::CheckErr(st);  // the next builds would fail alike
      return false;
    }
    failed = failed || errors > 0;
  }
  return !failed;
}

[[noreturn]] void failProfile(const base::Error& e) {
  std::cerr << "Error: " << e.message() << "\n";
  utils::Exit(1);
}

}  // namespace

void bench(cmdtree::Command*, const std::vector<std::string>&) {
  InitializeConfig();
  if (!memProfilefile.empty()) {
    // Heap profiles come from the profiling allocator, which the program
    // does not link (it would replace the sanitizers' allocator); it is
    // found when the process was started with it preloaded.
    using StartFn = void (*)(const char*);
    using GetFn = char* (*)();
    using StopFn = void (*)();
    auto start = reinterpret_cast<StartFn>(::dlsym(RTLD_DEFAULT, "HeapProfilerStart"));
    auto get = reinterpret_cast<GetFn>(::dlsym(RTLD_DEFAULT, "GetHeapProfile"));
    auto stop = reinterpret_cast<StopFn>(::dlsym(RTLD_DEFAULT, "HeapProfilerStop"));
    if (!start || !get || !stop)
      failProfile(
          base::Error("heap profiles need the profiling allocator: run with "
                      "LD_PRELOAD=libtcmalloc.so.4 (Debian's libgoogle-perftools4)"));
    auto fd = createProfile(memProfilefile, false);
    if (!fd.ok()) failProfile(fd.error());
    const std::string prefix = memProfilefile + ".part";
    start(prefix.c_str());
    const bool ok = runBuilds();
    std::string profile;
    if (char* p = get()) {
      profile = p;
      std::free(p);
    }
    stop();
    if (::write(*fd, profile.data(), profile.size()) != static_cast<ssize_t>(profile.size()))
      std::cerr << "Error: writing " << memProfilefile << ": " << std::strerror(errno) << "\n";
    ::close(*fd);
    if (!ok) utils::Exit(-1);
    return;
  }
  const bool isDefault = cpuProfilefile.empty();
  if (isDefault) cpuProfilefile = kDefaultCPUProfile;
  auto fd = createProfile(cpuProfilefile, isDefault);
  if (!fd.ok()) failProfile(fd.error());
  // The profiler opens by name; the descriptor's own name reaches the file
  // just checked, whatever happens to the path meanwhile.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(*fd);
  if (!ProfilerStart(byDescriptor.c_str())) {
    ::close(*fd);
    failProfile(base::Error("could not start the CPU profiler on " + cpuProfilefile));
  }
  bool ok = false;
  {
    struct Stop {
      int fd;
      ~Stop() {
        ProfilerStop();
        ::close(fd);
      }
    } stop{*fd};
    ok = runBuilds();
  }
  if (!ok) utils::Exit(-1);
}

}  // namespace vorn::commands
