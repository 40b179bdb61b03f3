// The root command, its flags, the tree and the entry.
#include <mutex>

#include "commands/commands.h"
#include "helpers/helpers.h"
#include "stopwatch/stopwatch.h"
#include "utils/utils.h"

namespace vorn::commands {

// Starts out bare: Init gives it texts, flags and Run, and AddCommands gives it children. Both
// have to run before Execute is called on it.
cmdtree::Command VornCmd;
// Null until initRootFlags points it at VornCmd, so it can be used only after Init.
cmdtree::Command* vornCmdV = nullptr;

// The variables behind the root's flags. initRootFlags passes their addresses to the flag sets, so
// they must live as long as those sets do, which namespace scope ensures. The starting values here
// are repeated as flag defaults there; change both together, as with PluralizeListTitles, which is
// true in both places.
bool Draft = false, Future = false, DisableRSS = false, DisableSitemap = false;
std::string Source, CacheDir;
bool IgnoreCache = false;
std::string Destination, Theme;
bool Verbose = false, UglyURLs = false, CanonifyURLs = false;
std::string BaseURL, CfgFile, Editor;
bool Logging = false;
std::string LogFile;
bool VerboseLog = false, PluralizeListTitles = true, PreserveTaxonomyNames = false;
bool BuildWatch = false, NoTimes = false;

namespace {

void initRootTexts() {
  VornCmd.Use = "vorn";
  VornCmd.Short = "vorn builds your site";
  VornCmd.Long =
      "vorn is the main command, used to build your vorn site.\n"
      "\n"
      "Vorn is a fast and flexible static site generator: it turns a directory of\n"
      "content, layouts and static files into a complete website.\n"
      "\n"
      "Complete documentation is available at http://vorn.example.org/doc/.";
}

// Binds each flag to its variable in one of two sets: the persistent set, and the root's own set
// for watch and noTimes. The annotations come last because they look up "config" and "theme" by
// name, so both flags must be defined by then. Their results are dropped, so a renamed flag would
// lose its completion hint without a message.
void initRootFlags() {
  optset::FlagSet* p = VornCmd.PersistentFlags();
  p->BoolVarP(&Draft, "buildDrafts", "D", false, "include content marked as draft");
  p->BoolVarP(&Future, "buildFuture", "F", false, "include content with publishdate in the future");
  p->BoolVar(&DisableRSS, "disableRSS", false, "Do not build RSS files");
  p->BoolVar(&DisableSitemap, "disableSitemap", false, "Do not build Sitemap file");
  p->StringVarP(&Source, "source", "s", "", "filesystem path to read files relative from");
  // The default is the empty string, so without the flag CacheDir stays "" and the directory in
  // the help text is not stored here.
  p->StringVar(&CacheDir, "cacheDir", "",
               "filesystem path to cache directory. Defaults: $TMPDIR/vorn_cache/");
  p->BoolVar(&IgnoreCache, "ignoreCache", false,
             "Ignores the cache directory for reading but still writes to it");
  p->StringVarP(&Destination, "destination", "d", "", "filesystem path to write files to");
  p->StringVarP(&Theme, "theme", "t", "", "theme to use (located in /themes/THEMENAME/)");
  p->BoolVarP(&Verbose, "verbose", "v", false, "verbose output");
  p->BoolVar(&UglyURLs, "uglyURLs", false, "if true, use /filename.html instead of /filename/");
  p->BoolVar(&CanonifyURLs, "canonifyURLs", false,
             "if true, all relative URLs will be canonicalized using baseURL");
  p->StringVarP(&BaseURL, "baseURL", "b", "",
                "hostname (and path) to the root, e.g. http://example.org/site/");
  p->StringVar(&CfgFile, "config", "", "config file (default is path/config.yaml|json|toml)");
  p->StringVar(&Editor, "editor", "", "edit new content with this editor, if provided");
  p->BoolVar(&Logging, "log", false, "Enable Logging");
  p->StringVar(&LogFile, "logFile", "", "Log File path (if set, logging enabled automatically)");
  p->BoolVar(&VerboseLog, "verboseLog", false, "verbose logging");
  // This flag writes straight into the stopwatch module's variable; no copy is kept in this
  // namespace.
  p->BoolVar(&stopwatch::AnalysisOn, "stepAnalysis", false,
             "display memory and timing of different steps of the program");
  p->BoolVar(&PluralizeListTitles, "pluralizeListTitles", true,
             "Pluralize titles in lists using inflect");
  p->BoolVar(&PreserveTaxonomyNames, "preserveTaxonomyNames", false,
             "Preserve taxonomy names as written (\"Crème Brûlée\" vs \"creme-brulee\")");

  optset::FlagSet* f = VornCmd.Flags();
  f->BoolVarP(&BuildWatch, "watch", "w", false,
              "watch filesystem for changes and recreate as needed");
  f->BoolVar(&NoTimes, "noTimes", false, "Don't sync modification time of files");

  vornCmdV = &VornCmd;

  // Completion hints: configuration files by extension, themes by directory.
  (void)p->SetAnnotation("config", cmdtree::BashCompFilenameExt,
                         {"json", "js", "yaml", "yml", "toml", "tml"});
  (void)p->SetAnnotation("theme", cmdtree::BashCompSubdirsInDir, {"themes"});
}

}  // namespace

// The texts and links of the other commands (others.cpp): the initialisation's steps before
// and after the root's own flags.
void initOthersBeforeRoot();
void initOthersAfterRoot();

// Safe to call repeatedly: call_once runs the steps a single time, and a concurrent caller waits
// until they are done. The order matters to the other commands, whose setup is split into a part
// before the root's flags exist and a part after.
void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    initRootTexts();
    VornCmd.Run = buildRoot;
    initOthersBeforeRoot();
    initRootFlags();
    initOthersAfterRoot();
    initServer();
  });
}

// Links the commands by address, so they must outlive the tree. There is no once guard as in Init;
// Execute makes the call. The last three commands hang under genCmd, one level below the root.
void AddCommands() {
  VornCmd.AddCommand({&serverCmd, &version, &config, &check, &benchmark, &convertCmd, &newCmd,
                      &listCmd, &undraftCmd, &importCmd, &genCmd});
  genCmd.AddCommand({&genautocompleteCmd, &gendocCmd, &genmanCmd});
}

// Init comes first so that the flags are defined before names are normalised and arguments parsed.
// The status is held in st so that shutdown runs after a failed command too, before Exit ends the
// process; on success the function simply returns.
void Execute() {
  Init();
  VornCmd.SetGlobalNormalizationFunc(helpers::NormalizeVornFlags);
  AddCommands();
  base::Status st = VornCmd.Execute();
  shutdown();
  if (!st.ok()) utils::Exit(-1);
}

}  // namespace vorn::commands
