// The `server` command: its texts, its flags and its run operation.
#include "commands/server.h"
#include "slashpath/slashpath.h"

#include <malloc.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "commands/commands.h"
#include "commands/outputs.h"
#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/urlparse.h"
#include "notelog/notelog.h"
#include "vfs/httpfs.h"
#include "vfs/memmapfs.h"
#include "vornfs/vornfs.h"

namespace vorn::commands {

// Runs a development web server: it opens a listening port, points the configuration at that
// address, builds the site into memory or onto disk, and answers requests from the result.
// initServer binds the flags to shared variables, and server then does the work in a fixed order:
// configuration, port, base URL, output target, build, watcher, serve. The port comes early
// because fixURL writes it into the base URL, which must be in the configuration before the build.
// The listener and the router live in function statics shared by these steps, and serve ends the
// process instead of returning.
cmdtree::Command serverCmd;

// Holds the requested port at first; server() overwrites it with the port actually bound, so later
// readers such as fixURL see the real one.
int32_t serverPort = 1313;
std::string serverInterface = "127.0.0.1";
// renderToDisk is not purely a flag: server() also turns it on when Destination is set.
bool serverWatch = true, serverAppend = true, disableLiveReload = false, renderToDisk = false;

namespace {

using confreg::Value;

// The listener opened by the port probe; serve answers on it, so no other
// program can take the port between the probe and serving.
std::unique_ptr<httpserver::Server>& listener() {
  // The unique_ptr is itself on the heap and never deleted, so no static destructor closes the
  // listener while std::exit runs.
  static auto* l = new std::unique_ptr<httpserver::Server>();  // lives until the process ends
  return *l;
}

// Tells a flag given by the user from one left at its default, so that a default does not override
// the configuration. An unknown name counts as not changed.
bool serverFlagChanged(std::string_view name) {
  optset::FlagPtr f = serverCmd.Flags()->Lookup(name);
  return f && f->Changed;
}

// Reads by name the flags that have no bound variable, memstats and meminterval; an unknown name
// gives an empty string.
std::string serverFlagValue(std::string_view name) {
  optset::FlagPtr f = serverCmd.Flags()->Lookup(name);
  return f ? f->Value->String() : std::string();
}

// Reads the configuration at each call, so it follows server() changing PublishDir to "/" for
// in-memory rendering.
std::string absPublishDir() { return helpers::AbsPathify(confreg::GetString("PublishDir")); }

// host[:port] split as the network layer splits addresses; "[::1]:80" too.
base::Result<std::pair<std::string, std::string>> splitHostPort(const std::string& hostport) {
  auto fail = [&](const char* why) { return base::Error("address " + hostport + ": " + why); };
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 >= hostport.size() || hostport[end + 1] != ':')
      return fail("missing port in address");
    // For "[::1]:80" the bracket is at index 4, so the host is "::1" and the port text "80"; the
    // brackets are dropped and joinHostPort puts them back.
    return std::make_pair(hostport.substr(1, end - 1), hostport.substr(end + 2));
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  // The first and last colon must be the same one; an unbracketed "::1:80" is refused because its
  // host and port cannot be told apart.
  if (hostport.find(':') != colon) return fail("too many colons in address");
  return std::make_pair(hostport.substr(0, colon), hostport.substr(colon + 1));
}

std::string joinHostPort(const std::string& host, int32_t port) {
  // A colon in the host means an IPv6 address, which needs brackets to keep its colons apart from
  // the port: "::1" and 1313 give "[::1]:1313".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

}  // namespace

base::Result<std::string> fixURL(std::string s) {
  bool useLocalhost = false;
  if (s.empty()) {
    s = confreg::GetString("BaseURL");
    // Only a configured URL has its host replaced by localhost; a host passed in by the caller is
    // kept.
    useLocalhost = true;
  }
  if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) s = "http://" + s;
  if (s.empty() || s.back() != '/') s += "/";
  VORN_ASSIGN_OR_RETURN(helpers::URL u, helpers::ParseURL(s));
  // "http:///" (nothing configured) is the root path of an empty host.
  if (u.path.empty() && u.opaque.empty()) u.path = "/";
  if (serverAppend) {
    if (useLocalhost) {
      u.host = "localhost:" + std::to_string(serverPort);
      u.scheme = "http";
    } else {
      std::string host = u.host;
      if (host.find(':') != std::string::npos) {
        auto split = splitHostPort(host);
        if (!split.ok()) {
          return base::Error("Failed to split BaseURL hostpost: " + split.error().message());
        }
        // The old port is discarded here, since the port being served replaces it.
        host = split->first;
      }
      u.host = joinHostPort(host, serverPort);
    }
  } else if (useLocalhost) {
    u.host = "localhost";
  }
  return u.String();
}

// Builds the function the file server calls to open a path below root. Directories come back as
// entries with isDir set and no reader. With confine set, paths that resolve outside root are
// reported as not existing.
httpserver::FileOpener filesOnlyFs(std::shared_ptr<vfs::Fs> fs, std::string root, bool confine) {
  vfs::HttpDir dir = vfs::HttpFs(fs).Dir(root);
  std::string realRoot;
  if (confine) {
    char buf[PATH_MAX];
    // Links in root itself are resolved once, here, so that both sides of the later prefix test
    // are real paths. A root that cannot be resolved is used as given.
    realRoot = ::realpath(root.c_str(), buf) ? std::string(buf) : root;
    // The closing slash stops a sibling from matching: "/srv/public/" is no prefix of
    // "/srv/public-old/".
    if (realRoot.empty() || realRoot.back() != '/') realRoot += "/";
  }
  return [dir, root, confine,
          realRoot](const std::string& path) -> base::Result<httpserver::FileEntry> {
    // A name no file system could hold is not there, on disk as in memory.
    if (path.size() >= PATH_MAX) return base::Error("open: name too long", base::kNotExist);
    // Checks each component between slashes: "a/bb" yields lengths 1 and 2. The min turns a failed
    // find into the end of the path, so the last component is measured too.
    for (size_t start = 0; start < path.size();) {
      size_t end = std::min(path.find('/', start), path.size());
      if (end - start > NAME_MAX) return base::Error("open: name too long", base::kNotExist);
      start = end + 1;
    }
    if (confine) {
      // The file server never opens what a link leads to outside the tree.
      std::string joined = slashpath::Join(root, path);
      char buf[PATH_MAX];
      if (::realpath(joined.c_str(), buf)) {
        // The added slash lets the root directory itself pass the prefix test.
        std::string real = std::string(buf) + "/";
        if (real.rfind(realRoot, 0) != 0) {
          return base::Error("open " + path + ": outside the served tree", base::kNotExist);
        }
      }
    }
    VORN_ASSIGN_OR_RETURN(vfs::FilePtr opened, dir.Open(path));
    // Shared ownership lets the readAt closure keep the file open after this function has
    // returned.
    std::shared_ptr<vfs::File> f(std::move(opened));
    VORN_ASSIGN_OR_RETURN(vfs::FileInfo info, f->Stat());
    httpserver::FileEntry e;
    e.isDir = info.IsDir();
    e.modTime = info.ModTime();
    if (e.isDir) {
      (void)f->Close();
      return e;
    }
    // Read as it is sent, a piece at a time; the file closes with the last
    // holder of the reader.
    e.size = info.Size();
    e.readAt = [f](std::span<char> buf, int64_t off) -> base::Result<size_t> {
      auto n = f->ReadAt(buf, off);
      // Reading at the end of the file is reported as zero bytes, not as a failure.
      if (!n.ok() && n.error().is(vfs::kEOF)) return size_t{0};
      return n;
    };
    return e;
  };
}

// Starts the memory log if --memstats names a file, and otherwise succeeds without doing anything.
// Failure to open the file is returned to the caller.
base::Status memStats() {
  std::string file = serverFlagValue("memstats");
  if (file.empty()) return base::OkStatus();
  long interval = std::strtol(serverFlagValue("meminterval").c_str(), nullptr, 10);
  // Zero, negative and non-numeric intervals become 100 milliseconds, which also keeps the loop
  // from spinning without a pause.
  if (interval < 1) interval = 100;
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return base::Error("open " + file + ": " + std::strerror(errno));
  std::fputs("# Time\tHeapSys\tHeapAlloc\tHeapIdle\tHeapReleased\n", out);
  std::fflush(out);
  // The thread outlives this call, so it captures the file and interval by value. It is detached
  // and loops until the process ends, which is why the file is not closed here.
  std::thread([out, interval] {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      // The allocator's view of the heap: obtained from the system (arena and
      // mapped blocks), in use, free within the arena; glibc keeps no count of
      // what it gave back, so that column stays 0.
      struct mallinfo2 mi = mallinfo2();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      // Mapped blocks lie outside the arena and count as both obtained and in use. With arena
      // 1000, mapped 500, used 700 and free 300, the row shows 1500, 1200 and 300.
      std::fprintf(out, "%lld\t%zu\t%zu\t%zu\t%d\n", static_cast<long long>(ms),
                   mi.arena + mi.hblkhd, mi.uordblks + mi.hblkhd, mi.fordblks, 0);
      // Flushing per row keeps the rows already written when a signal such as Ctrl+C kills the
      // process, since that skips the stdio flush.
      std::fflush(out);
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
  }).detach();
  return base::OkStatus();
}

// Hands out the same router at each call, created on first use and kept until the process ends.
std::shared_ptr<httpserver::Router> defaultRouter() {
  static auto* r = new std::shared_ptr<httpserver::Router>(std::make_shared<httpserver::Router>());
  return *r;
}

void server(cmdtree::Command*, const std::vector<std::string>&) {
  InitializeConfig();

  // Copied only when given on the command line, so a value from the configuration survives the
  // flag's default.
  if (serverFlagChanged("disableLiveReload")) {
    confreg::Set("DisableLiveReload", Value::boolean(disableLiveReload));
  }
  if (serverFlagChanged("noTimes")) confreg::Set("NoTimes", Value::boolean(NoTimes));

  // Only true is written: with --watch=false the configuration's own setting still decides.
  if (serverWatch) confreg::Set("Watch", Value::boolean(true));
  bool watching = false;
  if (confreg::GetBool("watch")) {
    watching = true;
    watchConfig();
  }

  // The probe is the listener itself: the port it found is the port served.
  // A port outside 0-65535 cannot be listened on; it must not wrap round to
  // some other port.
  const bool portInRange = serverPort >= 0 && serverPort <= 65535;
  auto probed = portInRange
                    ? httpserver::Server::Listen(serverInterface, static_cast<uint16_t>(serverPort))
                    : base::Result<std::unique_ptr<httpserver::Server>>(
                          base::Error("invalid port " + std::to_string(serverPort)));
  if (!probed.ok()) {
    notelog::ERROR.Println("port", serverPort,
                           "already in use, attempting to use an available port");
    // Another port on the same interface: --bind stays the only address served.
    probed = httpserver::Server::Listen(serverInterface, 0);
    if (!probed.ok()) {
      notelog::ERROR.Println("Unable to find alternative port to use");
      notelog::ERROR.Println(probed.error().message());
      std::exit(1);
    }
  }
  listener() = std::move(probed).value();
  serverPort = listener()->Port();

  confreg::Set("port", Value::integer(serverPort));

  auto baseURL = fixURL(BaseURL);
  if (!baseURL.ok()) {
    notelog::ERROR.Println(baseURL.error().message());
    std::exit(1);
  }
  confreg::Set("BaseURL", Value::string(*baseURL));

  // A failed memory log is reported but does not stop the server.
  if (auto st = memStats(); !st.ok())
    notelog::ERROR.Println("memstats error:", st.error().message());

  if (!Destination.empty()) renderToDisk = true;
  if (!renderToDisk) {
    // The site in memory lasts as long as the server: what a rebuild no
    // longer writes is taken out of it.
    outputTracker() = std::make_shared<OutputTracker>(std::make_shared<vfs::MemMapFs>());
    // Must come before build, so that the pages are written to memory; serve later reads from the
    // same file system, with "/" as its root.
    vornfs::SetDestinationFS(outputTracker());
    confreg::Set("PublishDir", Value::string("/"));
  }

  build(watching, true);

  if (watching) {
    std::string workingDir = helpers::AbsPathify(confreg::GetString("WorkingDir"));
    std::vector<std::string> rel;
    for (const auto& d : getDirList()) {
      auto r = helpers::GetRelativePath(d, workingDir);
      // A directory with no relative path adds an empty entry instead of ending the loop; the list
      // serves only the message below.
      rel.push_back(r.ok() ? *r : std::string());
    }
    std::string roots;
    for (const auto& r : helpers::UniqueStrings(helpers::ExtractRootPaths(rel))) {
      if (!roots.empty()) roots += ",";
      roots += r;
    }
    notelog::FEEDBACK.Printf("Watching for changes in %s/{%s}\n", workingDir, roots);
    // If the watcher cannot start, the site is still served, without rebuilding on changes.
    if (auto st = NewWatcher(serverPort); !st.ok()) std::cout << st.error().message() << std::endl;
  }

  serve(serverPort);
}

// The port argument is unused because the listener is already bound. This function does not
// return: each path ends in std::exit.
void serve(int32_t) {
  if (renderToDisk) {
    notelog::FEEDBACK.Println("Serving pages from " + absPublishDir());
  } else {
    notelog::FEEDBACK.Println("Serving pages from memory");
  }
  // Confinement is tied to disk rendering, where links can lead out of the published tree.
  auto files = filesOnlyFs(vornfs::DestinationFS(), absPublishDir(), renderToDisk);

  auto u = helpers::ParseURL(confreg::GetString("BaseURL"));
  if (!u.ok()) {
    notelog::ERROR.Printf("Invalid BaseURL: %s", u.error().message());
    std::exit(1);
  }
  std::string path = u->Path();
  auto router = defaultRouter();
  if (path.empty() || path == "/") {
    router->Handle("/", httpserver::FileServer(files));
  } else {
    // A base URL with a path is served under that path: "/docs" becomes "/docs/", used both as the
    // route and as the prefix given to the file server.
    if (path.back() != '/') path += "/";
    router->Handle(path, httpserver::FileServer(files, path));
  }

  // Changes just this parsed copy, for the printed address; the configured BaseURL keeps its
  // scheme.
  u->scheme = "http";
  notelog::FEEDBACK.Printf("Web Server is available at %s (bind address %s)\n", u->String(),
                           serverInterface);
  std::cout << "Press Ctrl+C to stop" << std::endl;

  auto st = listener()->Serve(router);
  if (!st.ok()) {
    notelog::ERROR.Printf("Error: %s\n", st.error().message());
    std::exit(1);
  }
  // Serving ends only with the process; should it end otherwise, so does the program.
  std::exit(0);
}

// Must run before the command is used, since the flag lookups by name depend on the flags
// registered here.
void initServer() {
  serverCmd.Use = "server";
  serverCmd.Aliases = {"serve"};
  serverCmd.Short = "A high performance webserver";
  serverCmd.Long =
      "Vorn provides its own webserver which builds and serves the site.\n"
      "While vorn server is high performance, it is a webserver with limited options.\n"
      "It is meant for development; in production a more full featured web server\n"
      "is the usual choice.\n"
      "\n"
      "'vorn server' will avoid writing the rendered and served content to disk,\n"
      "preferring to store it in memory.\n"
      "\n"
      "By default vorn will also watch your files for any changes you make and\n"
      "automatically rebuild the site. It will then live reload any open browser pages\n"
      "and push the latest content to them. As most Vorn sites are built in a fraction\n"
      "of a second, you will be able to save and see your changes nearly instantly.";

  optset::FlagSet* f = serverCmd.Flags();
  // The defaults given here repeat the initial values of the bound variables; change both
  // together.
  f->IntVarP(&serverPort, "port", "p", 1313, "port on which the server will listen");
  f->StringVar(&serverInterface, "bind", "127.0.0.1", "interface to which the server will bind");
  f->BoolVarP(&serverWatch, "watch", "w", true,
              "watch filesystem for changes and recreate as needed");
  f->BoolVar(&serverAppend, "appendPort", true, "append port to baseurl");
  f->BoolVar(&disableLiveReload, "disableLiveReload", false,
             "watch without enabling live browser reload on rebuild");
  f->BoolVar(&renderToDisk, "renderToDisk", false,
             "render to Destination path (default is render to memory & serve from there)");
  f->BoolVar(&NoTimes, "noTimes", false, "Don't sync modification time of files");
  // These two have no variable; memStats fetches them by name, so a rename must be made there as
  // well.
  f->String("memstats", "", "log memory usage to this file");
  f->Int("meminterval", 100, "interval to poll memory usage (requires --memstats)");
  serverCmd.Run = server;
}

}  // namespace vorn::commands
