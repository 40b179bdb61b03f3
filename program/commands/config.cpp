// Configuration start-up: the registry is filled in a fixed order (file, defaults, the flags
// the user gave, derived paths, cache directory, logging) and the theme is checked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "coerce/coerce.h"
#include "commands/commands.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/render.h"
#include "notelog/notelog.h"
#include "parser/parser.h"
#include "slashpath/slashpath.h"
#include "utils/utils.h"
#include "vfs/osfs.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"

namespace vorn::commands {

using value::Value;

namespace {

// Builds a map typed string to string, so an empty list, as the Permalinks default passes, still
// gives a map of that type rather than an untyped one.
Value stringMap(const std::vector<std::pair<std::string, std::string>>& entries) {
  Value m = Value::map(value::mapOf(value::stringType(), value::stringType()));
  for (const auto& [k, v] : entries) m.set(k, Value::string(v));
  return m;
}

// The sitemap defaults as a table, keyed as a configuration file writes them: no change
// frequency, priority -1 (unset).
Value sitemapDefault() {
  // The map has to accept any value type, because the change frequency is a string while the
  // priority is a floating-point number.
  Value m = Value::anyMap();
  m.set("changefreq", Value::string(""));
  m.set("priority", Value::float64(-1));
  return m;
}

// Tells whether the user wrote the flag, whatever value it then has. Only the root command's
// persistent flags are searched, and a name not found there counts as not given.
bool flagChanged(std::string_view name) {
  optset::FlagPtr f = vornCmdV->PersistentFlags()->Lookup(name);
  return f && f->Changed;
}

// Leaves the registry alone unless the flag was on the command line. So --buildDrafts=false
// overrides a file that says true, while leaving the flag out keeps the file's value; testing the
// variable alone could not tell these two apart.
void setWhenGiven(std::string_view flag, std::string_view key, const Value& v) {
  if (flagChanged(flag)) confreg::Set(key, v);
}

// Adds a slash only where none ends the text: "cache" becomes "cache/", "cache/" stays as it is,
// and an empty string becomes "/".
std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

// Registers fallback values through SetDefault, not Set. InitializeConfig calls this after the
// configuration file has been read and before the flags are applied, and the flags then go in
// through Set.
void LoadDefaultSettings() {
  using confreg::SetDefault;
  SetDefault("Watch", Value::boolean(false));
  SetDefault("MetaDataFormat", Value::string("toml"));
  SetDefault("DisableRSS", Value::boolean(false));
  SetDefault("DisableSitemap", Value::boolean(false));
  SetDefault("ContentDir", Value::string("content"));
  SetDefault("LayoutDir", Value::string("layouts"));
  SetDefault("StaticDir", Value::string("static"));
  SetDefault("ArchetypeDir", Value::string("archetypes"));
  SetDefault("PublishDir", Value::string("public"));
  SetDefault("DataDir", Value::string("data"));
  SetDefault("DefaultLayout", Value::string("post"));
  SetDefault("BuildDrafts", Value::boolean(false));
  SetDefault("BuildFuture", Value::boolean(false));
  SetDefault("UglyURLs", Value::boolean(false));
  SetDefault("Verbose", Value::boolean(false));
  SetDefault("IgnoreCache", Value::boolean(false));
  SetDefault("CanonifyURLs", Value::boolean(false));
  SetDefault("RelativeURLs", Value::boolean(false));
  SetDefault("RemovePathAccents", Value::boolean(false));
  // Each entry pairs a singular name with its plural, so a site that configures nothing gets tags
  // and categories.
  SetDefault("Taxonomies", stringMap({{"tag", "tags"}, {"category", "categories"}}));
  SetDefault("Permalinks", stringMap({}));
  SetDefault("Sitemap", sitemapDefault());
  SetDefault("DefaultExtension", Value::string("html"));
  SetDefault("PygmentsStyle", Value::string("monokai"));
  SetDefault("PygmentsUseClasses", Value::boolean(false));
  SetDefault("PygmentsCodeFences", Value::boolean(false));
  SetDefault("PygmentsOptions", Value::string(""));
  SetDefault("DisableLiveReload", Value::boolean(false));
  // The one switch here that starts as true. Turning it off from the command line takes an
  // explicit --pluralizeListTitles=false, which setWhenGiven passes on because the flag counts as
  // changed.
  SetDefault("PluralizeListTitles", Value::boolean(true));
  SetDefault("PreserveTaxonomyNames", Value::boolean(false));
  SetDefault("FootnoteAnchorPrefix", Value::string(""));
  SetDefault("FootnoteReturnLinkContents", Value::string(""));
  SetDefault("NewContentEditor", Value::string(""));
  SetDefault("Paginate", Value::integer(10));
  SetDefault("PaginatePath", Value::string("page"));
  SetDefault("Blackfriday", helpers::BlackfridayValue(helpers::NewBlackfriday()));
  SetDefault("RSSUri", Value::string("index.xml"));
  SetDefault("SectionPagesMenu", Value::string(""));
  SetDefault("DisablePathToLower", Value::boolean(false));
  SetDefault("HasCJKLanguage", Value::boolean(false));
}

// A cache directory only this user can write: the caches' files are read back as trusted
// HTML and data, so a directory another user controls (a link planted in its place, one they
// own, or one they may write) is refused and caching is turned off ("").
std::string chooseCacheDir(const std::string& cacheDirFlag) {
  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  // Without a flag the choice is left to the helper, and none of the checks below are applied to
  // its answer.
  if (cacheDirFlag.empty()) return helpers::GetCacheDir("", *fs);

  const std::string dir = withSlash(cacheDirFlag);
  auto isDir = helpers::DirExists(dir, *fs);
  if (!isDir.ok()) utils::CheckErr(isDir.error());
  // A failed look-up is treated like a missing directory, so creation is tried in both cases. Mode
  // 0700 gives a new directory to its owner alone, which also satisfies the permission test
  // further down.
  if (!isDir.ok() || !*isDir) {
    base::Status st = fs->MkdirAll(dir, 0700);
    if (!st.ok())
      notelog::FATAL.Fatalln("Unable to create the cache directory", dir + ":",
                             st.error().message());
  }
  // Ownership and mode bits are asked of the operating system, so they mean something only when
  // the source file system is the real one. For another kind of file system the directory is
  // accepted as it is.
  if (dynamic_cast<vfs::OsFs*>(fs.get()) == nullptr) return dir;

  // The trailing slashes must go before lstat: with "cache/" the system would follow a link named
  // cache and describe its target, while "cache" describes the link itself. The size test keeps
  // "/" from becoming empty.
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0) {
    notelog::ERROR.Printf("Unable to examine the cache directory %s; caching is off", dir);
    return "";
  }
  // Three conditions must hold: a real directory (a link fails here, since lstat does not follow
  // it), owned by the effective user, and without write permission for group or others. The mask
  // 022 covers those two bits: 0755 & 022 is 0 and passes, 0775 & 022 is 020 and is refused.
  if (!S_ISDIR(sb.st_mode) || sb.st_uid != ::geteuid() || (sb.st_mode & 022) != 0) {
    notelog::ERROR.Printf(
        "The cache directory %s is not a directory of this user's that only this user can "
        "write; caching is off",
        dir);
    return "";
  }
  return dir;
}

// Commands call this before they read settings, as printConfig and convertContents do. The order
// matters because later steps read what earlier ones stored: the base URL check needs both file
// and flag, and the log set-up needs LogFile from either. Some failures end the process here, so a
// caller gets no status back.
void InitializeConfig() {
  confreg::Confreg& reg = confreg::Global();
  if (!Source.empty()) {
    std::error_code ec;
    // Checked before the configuration search, so a mistyped --source is reported as such and not
    // as a missing configuration file.
    if (!std::filesystem::is_directory(Source, ec)) {
      notelog::ERROR.Printf(
          "source directory %s does not exist: give --source the directory of a site, or make "
          "one there with `vorn new site %s`",
          Source, Source);
      // A process status keeps only the low eight bits, so -1 reaches the shell as 255.
      utils::Exit(-1);
    }
  }
  if (!CfgFile.empty()) reg.SetConfigFile(CfgFile);
  reg.AddConfigPath(Source.empty() ? "." : Source);

  if (base::Status st = reg.ReadInConfig(); !st.ok()) {
    if (!CfgFile.empty()) {
      // A file the user named is never replaced by the defaults.
      if (st.error().is(confreg::kConfigParseError)) {
        notelog::ERROR.Println(st.error().message());
      } else if (st.error().is(confreg::kUnsupportedConfigError)) {
        notelog::ERROR.Printf(
            "Unable to read config file %s: its name must end in .toml, .yaml, .yml or .json",
            CfgFile);
      } else {
        notelog::ERROR.Printf("Unable to read config file %s: %s", CfgFile, st.error().message());
      }
      utils::Exit(-1);
    }
    // Without --config, only a file that was found but does not parse stops the program. Other
    // failures are reported and the run goes on with defaults and flags.
    if (st.error().is(confreg::kConfigParseError)) {
      // The registry's message names the file and the decoder's line. The
      // site's own settings (its theme, its base URL) are in that file: a
      // build with the defaults instead would publish a different site.
      notelog::ERROR.Println(st.error().message());
      utils::Exit(-1);
    } else {
      std::error_code ec;
      std::string dir =
          std::filesystem::absolute(Source.empty() ? "." : Source, ec).lexically_normal().string();
      // Making "." absolute and normal leaves a trailing slash: "/site/." becomes "/site/", and is
      // shown as "/site". The size test keeps the root directory "/" whole.
      if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      notelog::ERROR.Printf(
          "Unable to locate Config file. Perhaps you need to create a new site. Run `vorn help "
          "new` for details (there is no config.toml, config.yaml or config.json in %s)",
          dir);
    }
  }

  reg.RegisterAlias("indexes", "taxonomies");
  LoadDefaultSettings();

  setWhenGiven("buildDrafts", "BuildDrafts", Value::boolean(Draft));
  setWhenGiven("buildFuture", "BuildFuture", Value::boolean(Future));
  setWhenGiven("uglyURLs", "UglyURLs", Value::boolean(UglyURLs));
  setWhenGiven("canonifyURLs", "CanonifyURLs", Value::boolean(CanonifyURLs));
  setWhenGiven("disableRSS", "DisableRSS", Value::boolean(DisableRSS));
  setWhenGiven("disableSitemap", "DisableSitemap", Value::boolean(DisableSitemap));
  setWhenGiven("verbose", "Verbose", Value::boolean(Verbose));
  setWhenGiven("pluralizeListTitles", "PluralizeListTitles", Value::boolean(PluralizeListTitles));
  setWhenGiven("preserveTaxonomyNames", "PreserveTaxonomyNames",
               Value::boolean(PreserveTaxonomyNames));
  setWhenGiven("editor", "NewContentEditor", Value::string(Editor));
  setWhenGiven("logFile", "LogFile", Value::string(LogFile));
  // noTimes is looked up in Flags() because it is the root command's own flag and not a persistent
  // one; flagChanged would not find it.
  if (optset::FlagPtr f = vornCmdV->Flags()->Lookup("noTimes"); f && f->Changed)
    confreg::Set("NoTimes", Value::boolean(NoTimes));

  if (!BaseURL.empty()) {
    if (BaseURL.back() != '/') BaseURL += '/';
    confreg::Set("BaseURL", Value::string(BaseURL));
  }
  // Has to follow the step above, so that a base URL from the flag silences the message just as
  // one from the file does. Sites with relative URLs are not asked for one, and the run continues
  // either way.
  if (!confreg::GetBool("RelativeURLs") && confreg::GetString("BaseURL").empty()) {
    notelog::ERROR.Println(
        "No 'baseurl' set in configuration or as a flag. Features like page menus will not "
        "work without one.");
  }

  if (!Theme.empty()) confreg::Set("theme", Value::string(Theme));
  if (!Destination.empty()) confreg::Set("PublishDir", Value::string(Destination));

  if (!Source.empty()) {
    confreg::Set("WorkingDir", Value::string(Source));
  } else {
    // The error code overload keeps a failure, such as a current directory that was deleted, from
    // throwing; the setting is then an empty string.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    confreg::Set("WorkingDir", Value::string(ec ? "" : cwd));
  }

  setWhenGiven("ignoreCache", "IgnoreCache", Value::boolean(IgnoreCache));
  confreg::Set("CacheDir", Value::string(chooseCacheDir(CacheDir)));

  // Read from the registry rather than from the flag's variable, so a log file named in the
  // configuration counts too. It switches logging on by itself, while VerboseLog or Logging
  // without a name write to a temporary file.
  const std::string logFile = confreg::GetString("LogFile");
  if (VerboseLog || Logging || !logFile.empty()) {
    if (!logFile.empty()) {
      notelog::SetLogFile(logFile);
    } else {
      notelog::UseTempLogFile("vorn");
    }
  } else {
    notelog::DiscardLogging();
  }

  // The two thresholds are independent: the verbose setting lets INFO lines through to standard
  // output, VerboseLog lets them into the log. Both are set before the first INFO line below.
  if (confreg::GetBool("verbose")) notelog::SetStdoutThreshold(notelog::LevelInfo);
  if (VerboseLog) notelog::SetLogThreshold(notelog::LevelInfo);

  notelog::INFO.Println("Using config file:", reg.ConfigFileUsed());

  const std::string themeDir = helpers::GetThemeDir();
  if (!themeDir.empty()) {
    auto exists = helpers::Exists(themeDir, *vornfs::SourceFs());
    if (!exists.ok() || !*exists)
      notelog::FATAL.Fatalln("Unable to find theme Directory:", themeDir);
  }

  // A theme that asks for a newer program is only reported; nothing here stops the run.
  if (auto [mismatch, minVersion] = isThemeVsVornVersionMismatch(); mismatch) {
    notelog::ERROR.Printf(
        "Current theme does not support Vorn version %s. Minimum version required is %s\n",
        helpers::VornReleaseVersion(), minVersion);
  }
}

// Answers {true, minimum version} only when the theme clearly asks for more than this program
// offers. No theme, no theme.toml, and a file that cannot be read or decoded all give {false, ""},
// so a missing or damaged description never blocks a build.
std::pair<bool, std::string> isThemeVsVornVersionMismatch() {
  const std::string themeDir = helpers::GetThemeDir();
  if (themeDir.empty()) return {false, ""};

  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  const std::string path = slashpath::Join(themeDir, "theme.toml");
  auto exists = helpers::Exists(path, *fs);
  if (!exists.ok() || !*exists) return {false, ""};
  auto text = vfs::ReadFile(*fs, path);
  if (!text.ok()) return {false, ""};
  parser::Decoded d = parser::HandleTOMLMetaData(*text);
  if (!d.status.ok()) return {false, ""};

  // Only a floating-point min_version is compared. A missing key, a string or an integer gives no
  // mismatch.
  Value v = d.value.lookup("min_version").unbox();
  if (!v.isFloat()) return {false, ""};
  // The program's version read in the value's own width, so 0.15 equals 0.15 in both.
  const std::string ours = helpers::VornReleaseVersion();
  // The width matters because 0.15 as a float, widened to double, is about 0.150000006 and would
  // look newer than the double 0.15. Compared within one width the two are equal, and equal is not
  // newer.
  const bool newer = v.type()->kind() == value::Kind::Float32
                         ? static_cast<float>(v.floatValue()) > std::strtof(ours.c_str(), nullptr)
                         : v.floatValue() > std::strtod(ours.c_str(), nullptr);
  if (!newer) return {false, ""};
  return {true, gofmt::Sprintf("%v", v)};
}

}  // namespace vorn::commands
