// `vorn new`, `vorn new site` and `vorn new theme`: a content file from an
// archetype, and the skeletons of a site and of a theme.
#include <filesystem>
#include <string>

#include "commands/commands.h"
#include "commands/runs.h"
#include "confreg/confreg.h"
#include "create/create.h"
#include "gotime/gotime.h"
#include "helpers/path.h"
#include "helpers/reader.h"
#include "notelog/notelog.h"
#include "parser/parser.h"
#include "slashpath/slashpath.h"
#include "utils/utils.h"
#include "value/value.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"

namespace vorn::commands {

// The placeholder base URL of a new site: the user replaces it with their own.
const char* const kPlaceholderBaseURL = "http://replace-this-with-your-vorn-site.com/";

namespace {

// One list serves two steps of doNewSite: under force an existing entry stops the run, and
// afterwards each entry is created. A directory added here therefore joins both the collision
// check and the skeleton.
const char* const kSiteDirs[] = {"layouts", "content", "archetypes", "static", "data"};

// Pairs the unchanged path with a section, which NewContent falls back on as the content kind when
// no content type was given.
std::pair<std::string, std::string> newContentPathSection(const std::string& path) {
  std::string createpath = path;  // the separator is "/" already
  std::string section;
  // The search starts at index 1, so a leading slash alone does not count as a directory:
  // "post/a.md" gets a guessed section, while "a.md" and "/a.md" keep an empty one.
  if (createpath.size() > 1 && createpath.find('/', 1) != std::string::npos)
    section = helpers::GuessSection(createpath);
  return {createpath, section};
}

// Writes the bytes through the source file system; a failure is fatal.
void writeOrDie(const std::string& path, const std::string& bytes) {
  helpers::StringReader r(bytes);
  base::Status st = helpers::WriteToDisk(path, r, *vornfs::SourceFs());
  if (!st.ok()) notelog::FATAL.Fatalln(st.error().message());
}

// Creates missing parents as well, and a directory that is already there is no error, so NewTheme
// can ask for several paths below the same parent. It works on the disk directly, whereas
// writeOrDie goes through the source file system.
void mkdirOrDie(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) notelog::FATAL.Fatalln("mkdir " + path + ": " + ec.message());
}

// The parent directory is made first, so callers may list files in any order without preparing
// their directories.
void touchFile(const std::string& path) {
  mkdirOrDie(std::filesystem::path(path).parent_path().string());
  writeOrDie(path, "");
}

// Turns the argument into an absolute path without "." or ".." parts or a trailing slash. From
// /home/u, "sites/../blog/" becomes "/home/u/blog", an empty argument means the current directory,
// and "/" stays as it is. The clean-up is purely textual, so symbolic links are not resolved.
// std::filesystem::absolute can throw, which NewSite catches.
std::string absClean(const std::string& arg) {
  std::filesystem::path p = std::filesystem::absolute(arg.empty() ? "." : arg);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A lookup that fails counts as "not there", so callers go on and meet the problem in the step
// that creates something.
bool exists(const std::string& path) {
  auto ex = helpers::Exists(path, *vornfs::SourceFs());
  return ex.ok() && *ex;
}

// The sanitized format decides both the encoding, through its lead rune, and the file extension.
// doNewSite builds the same file name for its collision check, so the two must change together.
base::Status createConfig(const std::string& base, const std::string& format) {
  value::Value m = value::Value::anyMap();
  m.set("baseurl", value::Value::string(kPlaceholderBaseURL));
  m.set("title", value::Value::string("My New Vorn Site"));
  m.set("languageCode", value::Value::string("en-us"));
  const std::string kind = parser::FormatSanitize(format);
  auto by = parser::InterfaceToConfig(m, parser::FormatToLeadRune(kind));
  if (!by.ok()) return by.error();
  helpers::StringReader r(*by);
  return helpers::WriteToDisk(slashpath::Join(base, "config." + kind), r, *vornfs::SourceFs());
}

// Every check comes before the first write, so a refused target is left untouched. A missing base
// passes straight to creation, an existing one must be a directory, and one with content needs
// force.
base::Status doNewSite(const std::string& base, bool force) {
  vfs::Fs& fs = *vornfs::SourceFs();
  const std::string configPath =
      slashpath::Join(base, "config." + parser::FormatSanitize(configFormat));
  if (exists(base)) {
    auto dir = helpers::IsDir(base, fs);
    if (!dir.ok() || !*dir) return base::Error(base + " already exists but not a directory");
    auto empty = helpers::IsEmpty(base, fs);
    // If emptiness cannot be determined, the directory is treated as occupied and the stricter
    // path applies.
    const bool isEmpty = empty.ok() && *empty;
    if (!isEmpty && !force) return base::Error(base + " already exists and is not empty");
    if (!isEmpty) {
      // Force permits unrelated files, not replacing parts of a site: a directory holding only a
      // README passes, one that already has "content" is refused.
      for (const char* d : kSiteDirs) {
        std::string p = slashpath::Join(base, d);
        if (exists(p)) return base::Error(p + " already exists");
      }
      if (exists(configPath)) return base::Error(configPath + " already exists");
    }
  }
  // Failures are reported: a half-made skeleton must not pass for a site.
  for (const char* d : kSiteDirs) {
    std::string p = slashpath::Join(base, d);
    base::Status st = fs.MkdirAll(p, 0777);
    if (!st.ok()) {
      // The file system's message already names the operation and the path.
      const std::string msg = st.error().message();
      return msg.starts_with("mkdir ") ? st.error() : st.error().wrap("mkdir " + p);
    }
  }
  // The configuration comes last, so a failure while making the directories returns before any
  // config file is written.
  return createConfig(base, configFormat);
}

// Upper-cases the first letter of every word.
std::string titleWords(const std::string& s) {
  std::string out = s;
  bool start = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (start && std::isalpha(u)) c = static_cast<char>(std::toupper(u));
    // The next letter starts a word after whitespace or ASCII punctuation other than an
    // underscore. Digits and bytes from 0x80 up do not start one, so "my-new_theme 2go" becomes
    // "My-New_theme 2go" and UTF-8 sequences are not split into words.
    start = std::isspace(u) || (u < 0x80 && !std::isalnum(u) && c != '_');
  }
  return out;
}

base::Status createThemeMD(const std::string& inpath) {
  // filename() of a path ending in a slash is empty, which would leave the title blank, so
  // trailing slashes are trimmed from this copy first.
  std::string base = inpath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string title =
      titleWords(helpers::MakeTitle(std::filesystem::path(base).filename().string()));
  const std::string by =
      "# theme.toml template for a Vorn theme\n"
      "# See https://github.com/vornproject/vornThemes#themetoml for an example\n"
      "\n"
      "name = \"" +
      title +
      "\"\n"
      "license = \"MIT\"\n"
      "licenselink = \"https://github.com/yourname/yourtheme/blob/master/LICENSE.md\"\n"
      "description = \"\"\n"
      "homepage = \"http://yoursite.example.com/\"\n"
      "tags = [\"\", \"\"]\n"
      "features = [\"\", \"\"]\n"
      "min_version = 0.14\n"
      "\n"
      "[author]\n"
      "  name = \"\"\n"
      "  homepage = \"\"\n"
      "\n"
      "# If porting an existing theme\n"
      "[original]\n"
      "  name = \"\"\n"
      "  homepage = \"\"\n"
      "  repo = \"\"\n";
  helpers::StringReader r(by);
  return helpers::WriteToDisk(slashpath::Join(inpath, "theme.toml"), r, *vornfs::SourceFs());
}

std::string mitLicense(int year) {
  return "The MIT License (MIT)\n"
         "\n"
         "Copyright (c) " +
         std::to_string(year) +
         " YOUR_NAME_HERE\n"
         "\n"
         "Permission is hereby granted, free of charge, to any person obtaining a copy of\n"
         "this software and associated documentation files (the \"Software\"), to deal in\n"
         "the Software without restriction, including without limitation the rights to\n"
         "use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of\n"
         "the Software, and to permit persons to whom the Software is furnished to do so,\n"
         "subject to the following conditions:\n"
         "\n"
         "The above copyright notice and this permission notice shall be included in all\n"
         "copies or substantial portions of the Software.\n"
         "\n"
         "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
         "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS\n"
         "FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR\n"
         "COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER\n"
         "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN\n"
         "CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.\n";
}

}  // namespace

void NewContent(cmdtree::Command* cmd, const std::vector<std::string>& args) {
  InitializeConfig();
  // Only a flag given on the command line overrides MetaDataFormat; otherwise the configured value
  // stands.
  if (auto f = cmd->Flags()->Lookup("format"); f && f->Changed)
    confreg::Set("MetaDataFormat", value::Value::string(configFormat));
  if (args.empty() || args[0].empty()) {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln("path needs to be provided");
  }
  auto [createpath, section] = newContentPathSection(args[0]);
  // An explicit content type wins over the section. For a bare "a.md" without one, the kind passed
  // on is empty.
  const std::string kind = contentType.empty() ? section : contentType;
  base::Status st = create::NewContent(kind, createpath);
  if (!st.ok()) {
    notelog::ERROR.Println(st.error().message());
    utils::Exit(-1);
  }
}

// Unlike NewContent and NewTheme, this does not call InitializeConfig. Only a missing argument is
// rejected here; an empty string is accepted and resolves to the current directory.
void NewSite(cmdtree::Command* cmd, const std::vector<std::string>& args) {
  if (args.empty()) {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln("path needs to be provided");
  }
  std::string createpath;
  try {
    createpath = absClean(args[0]);
  } catch (const std::exception& e) {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln(e.what());
  }
  auto force = cmd->Flags()->GetBool("force");
  // A flag that cannot be read counts as not set, so the stricter checks apply.
  base::Status st = doNewSite(createpath, force.ok() && *force);
  if (!st.ok()) {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln(st.error().message());
  }
  notelog::FEEDBACK.Println("Congratulations! Your new Vorn site is created in", createpath);
}

// The name is checked before any path is touched: "../x" joins to "x", lacks the "themes/" prefix
// and is refused. Directories and files follow, with theme.toml last.
void NewTheme(cmdtree::Command* cmd, const std::vector<std::string>& args) {
  InitializeConfig();
  // A name that joins to the themes directory itself ("", ".") names no
  // theme: the skeleton would land in the themes directory.
  if (args.empty() || slashpath::Join("themes", args[0]) == "themes") {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln("theme name needs to be provided");
  }
  // The theme is made inside the themes directory, whatever the name holds.
  if (!slashpath::Join("themes", args[0]).starts_with("themes/"))
    notelog::FATAL.Fatalln("theme name", args[0], "leaves the themes directory");
  const std::string createpath = helpers::AbsPathify(slashpath::Join("themes", args[0]));
  notelog::INFO.Println("creating theme at", createpath);
  // Even an empty directory of that name ends the command; there is no force option as in NewSite.
  if (exists(createpath)) notelog::FATAL.Fatalln(createpath, "already exists");

  auto p = [&](std::string_view rel) { return slashpath::Join(createpath, rel); };
  mkdirOrDie(p("layouts/_default"));
  mkdirOrDie(p("layouts/partials"));
  for (const char* f : {"layouts/index.html", "layouts/404.html", "layouts/_default/list.html",
                        "layouts/_default/single.html", "layouts/partials/header.html",
                        "layouts/partials/footer.html"})
    touchFile(p(f));
  mkdirOrDie(p("archetypes"));
  // An opening and a closing front matter fence with no fields between them.
  writeOrDie(p("archetypes/default.md"), "+++\n+++\n");
  mkdirOrDie(p("static/js"));
  mkdirOrDie(p("static/css"));
  writeOrDie(p("LICENSE.md"), mitLicense(gotime::Now().Year()));
  // Reported, unlike the other steps' fatal ends: the skeleton exists by now.
  base::Status st = createThemeMD(createpath);
  if (!st.ok()) {
    notelog::ERROR.Println(st.error().message());
    utils::Exit(-1);
  }
  notelog::FEEDBACK.Println(createpath, "created");
}

}  // namespace vorn::commands
