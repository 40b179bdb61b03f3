// commands: the vorn command set, its configuration start-up and the build
// driver.
//
// Every command is one process-wide `cmdtree::Command` record; `Execute`
// wires the tree (once), installs the flag-name normaliser and runs it on the
// process arguments. Each flag writes into one process-wide variable below.
//
//   vorn.cpp     the root command, its flags, the tree and Execute
//   server.cpp   the `server` command (its flags and texts; its run operation)
//   others.cpp   the remaining commands: their texts, flags and links
//   config.cpp   InitializeConfig, LoadDefaultSettings and the theme checks
//   build.cpp    the build driver: static mirror, site build, configuration watch
//   watch.cpp    the watch and rebuild loop
//
// Everything here runs on the main thread except the configuration-change
// callback, which runs on the registry's watch thread; every static copy and
// site build holds the process-wide rebuild lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cmdtree/cmdtree.h"
#include "inotify/inotify.h"

namespace vorn::commands {

// ---- Command records ----------------------------------------------------------------------

extern cmdtree::Command VornCmd;
// The root again: the one through which start-up asks which root flags were given.
extern cmdtree::Command* vornCmdV;
extern cmdtree::Command serverCmd, version, config, check, benchmark;
extern cmdtree::Command convertCmd, toJSONCmd, toTOMLCmd, toYAMLCmd;
extern cmdtree::Command newCmd, newSiteCmd, newThemeCmd;
extern cmdtree::Command listCmd, listDraftsCmd, listFutureCmd, undraftCmd;
extern cmdtree::Command importCmd, importJekyllCmd;
extern cmdtree::Command genCmd, genautocompleteCmd, gendocCmd, genmanCmd;

// ---- Flag variables -----------------------------------------------------------------------

// Persistent flags of the root.
extern bool Draft, Future, DisableRSS, DisableSitemap;
extern std::string Source, CacheDir;
extern bool IgnoreCache;
extern std::string Destination, Theme;
extern bool Verbose, UglyURLs, CanonifyURLs;
extern std::string BaseURL, CfgFile, Editor;
extern bool Logging;
extern std::string LogFile;
extern bool VerboseLog, PluralizeListTitles, PreserveTaxonomyNames;
// Local flags of the root (`NoTimes` is also the variable of server's --noTimes).
extern bool BuildWatch, NoTimes;

// server
extern int32_t serverPort;
extern std::string serverInterface;
extern bool serverWatch, serverAppend, disableLiveReload, renderToDisk;
// benchmark
extern std::string cpuProfilefile, memProfilefile;
extern int32_t benchmarkTimes;
// convert
extern std::string outputDir;
extern bool unsafe;
// new, new site
extern std::string configFormat, contentType;
// gen autocomplete, gen doc
extern std::string autocompleteTarget, autocompleteType, gendocdir;

// ---- Entry --------------------------------------------------------------------------------

// Wires the tree (once per process), installs NormalizeVornFlags on it and
// runs it; an error ends the process with status 255.
void Execute();
// Attaches the top-level commands to the root, and autocomplete, doc and man to gen.
void AddCommands();
// The package initialisation: run operations, flags and the fixed links of
// the tree. Runs once; later calls do nothing.
void Init();

// Defined in server.cpp: the server command's flags and run operation.
void initServer();
// The run operation of `server`.
void server(cmdtree::Command* cmd, const std::vector<std::string>& args);

// ---- Configuration start-up ----------------------------------------------------------------

// Fills the process-wide registry: the configuration file, the defaults, the
// flags the user gave, the derived paths, the cache directory, the log
// set-up and the theme checks. A missing theme directory or an uncreatable
// cache directory ends the process with status 1.
void InitializeConfig();
// Registers every configuration default, in a fixed order.
void LoadDefaultSettings();
// Whether the theme's theme.toml asks for a newer version than this
// program's, and the version it asks for.
std::pair<bool, std::string> isThemeVsVornVersionMismatch();
// The cache directory for "CacheDir", private to this user: see config.cpp.
std::string chooseCacheDir(const std::string& cacheDirFlag);

// ---- Build driver --------------------------------------------------------------------------

// Held by every static copy and site build of the driver, of the
// configuration-change callback and of the watch loop.
std::mutex& rebuildLock();

// The root command's run operation: start-up, the configuration watch, a build.
void buildRoot(cmdtree::Command* cmd, const std::vector<std::string>& args);
// Mirrors the static trees, builds the site and, with --watch or `watch`, watches.
// A failed copy or build ends the process with status 255; so does a build that wrote what
// it could but logged errors, unless the server is `serving` what it built.
void build(bool watch = false, bool serving = false);
// Mirrors the theme's and then the site's static tree into the publish directory.
base::Status copyStatic();
// One build with a fresh site; prints the statistics, "in N ms" and, when anything was logged
// at ERROR since `errorsSince` (this call's start when negative), the line counting those
// errors, whose number goes to `errors` when given.
base::Status buildSite(bool watching = false, int64_t errorsSince = -1, int64_t* errors = nullptr);
// "N errors in this build; see the ERROR lines above".
std::string errorCountLine(int64_t errors);
// Starts the configuration-file watch with the change callback below.
void watchConfig();
// The configuration-change callback (runs on the registry's watch thread).
void configChanged(const inotify::Event& ev);
// The whole milliseconds in a duration given in seconds (truncated toward zero).
int64_t wholeMilliseconds(double seconds);

// Called once at the end of the program: waits for a rebuild under way and
// makes later configuration changes do nothing, so the process can end.
void shutdown();

// ---- Watch loop (watch.cpp) ---------------------------------------------------------------

// Starts watching the site's directories and, with a port above 0, serving;
// does not return while watching works.
base::Status NewWatcher(int32_t port);

}  // namespace vorn::commands
