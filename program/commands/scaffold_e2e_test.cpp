// End-to-end tests of the scaffolding, maintenance, listing and generator
// commands: the built program run on temporary sites.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "commands/fixture_util.h"
#include "commands/run_util.h"

using namespace vorn::commands::testutil;
namespace testkit = vorn::testkit;
namespace fs = std::filesystem;

namespace {

// The path of the program under test, fixed when the test is compiled. Child starts it with execv,
// which does not search the PATH.
const std::string kVorn = VORN_BINARY;

// Runs vorn without a shell, so blanks and special characters in an argument arrive as written.
// The deadline is the 20 seconds that run() has by default. A run that exceeds it is killed and
// fails the test here, yet its result is still returned so that the caller can show the output.
RunResult runVorn(const std::vector<std::string>& args, const std::string& dir) {
  RunResult r = run(kVorn, args, dir);
  EXPECT_FALSE(r.timedOut);
  return r;
}

// Every path below root, relative, "/"-separated, directories ending in "/".
std::set<std::string> tree(const std::string& root) {
  // A sorted set makes the comparison independent of the order in which the directory is read. A
  // file a/site/config.toml gives three entries: "a/", "a/site/" and "a/site/config.toml". A root
  // that does not exist makes the iterator throw, which fails the test.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

// Gives the permission bits alone, without the file type. The structure starts zeroed, so a path
// that cannot be read gives 0, which none of the expected modes equals.
int modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The full path of a program on PATH, or "".
std::string which(const std::string& program) {
  // Tests use the empty result to skip themselves when a tool is not installed. The full path is
  // needed because Child does not search the PATH itself. When the variable is unset, two usual
  // directories stand in for it.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');) {
    std::string full = d + "/" + program;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// A piece of a regular expression, joined into larger ones below. It matches 2015-01-02T10:00:00Z
// and 2015-01-02T10:00:00+02:00 but no fraction of a second; the one place that allows a fraction
// spells out its own pattern.
const std::string kRFC3339 = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))";

// The smallest site the tests build on: a configuration and one page template. It has no content
// directory on purpose, as some tests check that a refused command does not create one, and others
// what is reported when there is none.
const Files kSite = {
    {"config.toml", "baseurl = \"http://example.org/\"\ntitle = \"Fixture\"\n"},
    {"layouts/_default/single.html", "<h1>{{ .Title }}</h1>{{ .Content }}"},
};

}  // namespace

TEST(Version, PrintsVersionCommitAndBuildDate) {
  testkit::TempDir dir;
  RunResult r = runVorn({"version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The whole output has to match, so an extra line before or after the version fails the test.
  // The commit part is optional.
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex("Vorn Static Site Generator v0\\.15(-[0-9A-F]+)? BuildDate: " + kRFC3339 + "\n")))
      << r.out;
  // The year 0001 fits the digits of the pattern above, so a build date that was never set has to
  // be ruled out separately.
  EXPECT_EQ(r.out.find("0001-01-01"), std::string::npos);
}

TEST(NewSite, WritesTheSkeletonInEachFormat) {
  // The last two cases show how the format name is read: "yml" is taken as YAML and written to
  // config.yaml, while the unknown "xml" is no error and falls back to TOML, with the same bytes
  // as when no format is given.
  struct Case {
    std::vector<std::string> flags;
    std::string file, bytes;
  } cases[] = {
      {{},
       "config.toml",
       "baseurl = \"http://replace-this-with-your-vorn-site.com/\"\nlanguageCode = "
       "\"en-us\"\ntitle = \"My New Vorn Site\"\n"},
      {{"--format", "yml"},
       "config.yaml",
       "baseurl: http://replace-this-with-your-vorn-site.com/\nlanguageCode: en-us\ntitle: My "
       "New Vorn Site\n..."},
      {{"-f", "json"},
       "config.json",
       "{\n   \"baseurl\": \"http://replace-this-with-your-vorn-site.com/\",\n   "
       "\"languageCode\": \"en-us\",\n   \"title\": \"My New Vorn Site\"\n}\n"},
      {{"--format", "xml"},
       "config.toml",
       "baseurl = \"http://replace-this-with-your-vorn-site.com/\"\nlanguageCode = "
       "\"en-us\"\ntitle = \"My New Vorn Site\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testkit::TempDir dir;
    // The path has two levels and neither exists yet, so the command has to create the parent
    // directory as well.
    std::vector<std::string> args{"new", "site", "a/site"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = runVorn(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Congratulations! Your new Vorn site is created in " + dir.file("a/site") + "\n");
    // The complete tree is compared, so a stray file or a second configuration fails the test as
    // much as a missing folder does.
    EXPECT_EQ(tree(dir.file("a/site")), (std::set<std::string>{"archetypes/", "content/", "data/",
                                                               "layouts/", "static/", c.file}));
    // Compared byte for byte, down to the ending: the YAML file closes with "..." and no newline,
    // unlike the TOML and JSON files.
    EXPECT_EQ(testkit::readText(dir.file("a/site/" + c.file)), c.bytes);
  }
}

TEST(NewSite, RefusesNonEmptyDirectoriesUnlessForced) {
  testkit::TempDir dir;
  testkit::writeText(dir.file("s/notes.txt"), "mine");
  RunResult r = runVorn({"new", "site", "s"}, dir.path());
  EXPECT_EQ(r.status, 1);
  // dir.file() here joins the message to the directory, giving "<dir>/s already exists and is not
  // empty". The command was given the relative "s", so this also checks that the report uses the
  // full path.
  EXPECT_NE(r.out.find(dir.file("s already exists and is not empty")), std::string::npos) << r.out;
  // The refusal comes before any writing: the user's file is still alone in the directory.
  EXPECT_EQ(tree(dir.file("s")), std::set<std::string>{"notes.txt"});

  // With --force the skeleton is added around what is there: notes.txt keeps its text and
  // config.toml appears beside it.
  r = runVorn({"new", "site", "s", "--force"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::readText(dir.file("s/notes.txt")), "mine");
  EXPECT_TRUE(fs::exists(dir.file("s/config.toml")));

  // Forced, an existing configuration of the chosen format stops it untouched.
  testkit::writeText(dir.file("t/config.yaml"), "keep: me\n");
  // The format has to be the one of the existing file, since the check under --force is on the
  // configuration that would be written, here config.yaml.
  r = runVorn({"new", "site", "t", "--force", "-f", "yaml"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(dir.file("t/config.yaml already exists")), std::string::npos) << r.out;
  EXPECT_EQ(testkit::readText(dir.file("t/config.yaml")), "keep: me\n");

  testkit::writeText(dir.file("file"), "x");
  // A path that names a plain file has a message of its own, apart from the one for a directory
  // that is not empty.
  r = runVorn({"new", "site", "file"}, dir.path());
  EXPECT_NE(r.out.find(" already exists but not a directory"), std::string::npos);
}

TEST(NewSite, ReportsADirectoryItCannotCreate) {
  testkit::TempDir dir;
  testkit::writeText(dir.file("blocker"), "x");
  // "layouts" cannot be made inside a site path whose parent is a file.
  RunResult r = runVorn({"new", "site", "blocker/site"}, dir.path());
  // Failing to create a directory is fatal and gives status 1. Without the report the user would
  // be left to find out that no site was made.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("FATAL"), std::string::npos);
}

TEST(NewTheme, WritesTheSkeletonLicenceAndDescriptor) {
  testkit::TempDir dir;
  // The theme is created below the themes/ folder of a site, so the run needs a configuration in
  // its working directory.
  writeTree(dir.path(), kSite);
  RunResult r = runVorn({"new", "theme", "my-fine-theme"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string t = dir.file("themes/my-fine-theme");
  // The whole tree is listed, empty folders included, so a file added to the theme skeleton has to
  // be added here too.
  EXPECT_EQ(tree(t), (std::set<std::string>{
                         "LICENSE.md", "archetypes/", "archetypes/default.md", "layouts/",
                         "layouts/404.html", "layouts/_default/", "layouts/_default/list.html",
                         "layouts/_default/single.html", "layouts/index.html", "layouts/partials/",
                         "layouts/partials/footer.html", "layouts/partials/header.html", "static/",
                         "static/css/", "static/js/", "theme.toml"}));
  for (const char* f : {"layouts/index.html", "layouts/404.html", "layouts/_default/list.html",
                        "layouts/partials/header.html"})
    EXPECT_EQ(testkit::readText(t + "/" + f), "") << f;
  EXPECT_EQ(testkit::readText(t + "/archetypes/default.md"), "+++\n+++\n");
  const std::string licence = testkit::readText(t + "/LICENSE.md");
  EXPECT_TRUE(licence.starts_with("The MIT License (MIT)\n\nCopyright (c) "));
  // The year is the current one, so only its four digits are checked; a fixed year would make the
  // test fail later on.
  EXPECT_TRUE(std::regex_search(licence, std::regex("Copyright \\(c\\) \\d{4} YOUR_NAME_HERE\n")));
  EXPECT_TRUE(licence.ends_with("OTHER DEALINGS IN THE SOFTWARE.\n"));
  // The display name is derived from the folder name, with hyphens turned to blanks and each word
  // capitalised: my-fine-theme becomes "My Fine Theme". The rest of the descriptor is fixed text.
  EXPECT_EQ(testkit::readText(t + "/theme.toml"),
            "# theme.toml template for a Vorn theme\n"
            "# See https://github.com/vornproject/vornThemes#themetoml for an example\n"
            "\n"
            "name = \"My Fine Theme\"\n"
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
            "  repo = \"\"\n");

  // A second time: refused, nothing changed; the theme builds with the site.
  testkit::writeText(t + "/layouts/index.html", "home");
  // index.html was given some text just before, because it is created empty: without the edit, a
  // second run that wrote it again would leave no trace.
  r = runVorn({"new", "theme", "my-fine-theme"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(t + " already exists"), std::string::npos);
  EXPECT_EQ(testkit::readText(t + "/layouts/index.html"), "home");
}

TEST(NewTheme, ANameThatIsNoThemeIsFatal) {
  // Names are judged by where they lead. "." and "./" come down to the themes folder itself, so
  // they count as no name. "a/../../b" starts with an ordinary folder but resolves to "../b", one
  // level above themes/, and is refused like the plain "../escaped".
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"", "theme name needs to be provided"},
      {".", "theme name needs to be provided"},
      {"./", "theme name needs to be provided"},
      {"../escaped", "theme name ../escaped leaves the themes directory"},
      {"../../escaped", "theme name ../../escaped leaves the themes directory"},
      {"a/../../b", "theme name a/../../b leaves the themes directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // The site lies two levels down so that an escaping path would still land inside the temporary
    // directory: from a/site/themes, "../../escaped" leads to a/escaped. The tree of the whole
    // directory would show it there.
    writeTree(dir.file("a/site"), kSite);
    RunResult r = runVorn({"new", "theme", c.name}, dir.file("a/site"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The expected set is the bare fixture: not even the themes folder may be left behind by a
    // refused name.
    EXPECT_EQ(
        tree(dir.path()),
        (std::set<std::string>{"a/", "a/site/", "a/site/config.toml", "a/site/layouts/",
                               "a/site/layouts/_default/", "a/site/layouts/_default/single.html"}));
  }
}

TEST(NewContent, ChoosesArchetypesByKindAndNeverOverwrites) {
  struct Case {
    const char* name;
    Files extra;
    std::vector<std::string> args;
    std::string file;      // created, relative to the site
    std::string expected;  // regular expression of the whole file
  };
  // The pattern for the date line of a new TOML page. It is the time of the run, so only its form
  // can be checked.
  const std::string date = "date = \"" + kRFC3339 + "\"\n";
  // The cases fix the order of the search. The kind is the --kind flag or else the first folder of
  // the path, so post/my-first-post.md is a "post". The site's file for that kind comes first,
  // then the site's default.md, and only then the theme's file for the kind; with no archetype at
  // all, a built-in one supplies `draft = true`. The title comes from the file name,
  // "my-first-post" giving "my first post". The expected keys stand in sorted order.
  const Case cases[] = {
      {"built-in archetype",
       {},
       {"about.md"},
       "content/about.md",
       "\\+\\+\\+\n" + date + "draft = true\ntitle = \"about\"\n\n\\+\\+\\+\n\n"},
      {"site archetype of the section",
       {{"archetypes/post.md", "+++\ntags = [\"x\"]\ntitle = \"\"\n+++\nBody of a post.\n"},
        {"archetypes/default.md", "+++\ndefault = true\n+++\n"}},
       {"post/my-first-post.md"},
       "content/post/my-first-post.md",
       "\\+\\+\\+\n" + date +
           "tags = \\[ \"x\" \\]\ntitle = \"my first post\"\n\n\\+\\+\\+\n\nBody "
           "of a post\\.\n"},
      {"kind wins over the section; the site's default before the theme's kind",
       {{"archetypes/default.md", "+++\nsite = 1\n+++\n"},
        {"themes/t/archetypes/note.md", "+++\ntheme = 1\n+++\n"}},
       {"post/x.md", "--kind", "note", "--theme", "t"},
       "content/post/x.md",
       "\\+\\+\\+\n" + date + "site = 1\ntitle = \"x\"\n\n\\+\\+\\+\n\n"},
      {"theme archetype of the kind",
       {{"themes/t/archetypes/note.md", "+++\ntheme = 1\n+++\n"}},
       {"/note/y.md", "--theme", "t"},
       "content/note/y.md",
       "\\+\\+\\+\n" + date + "theme = 1\ntitle = \"y\"\n\n\\+\\+\\+\n\n"},
      {"yaml from the flag; a Date key keeps its own spelling",
       {{"archetypes/default.md", "---\nDate: 2001-01-01\n---\n"}},
       {"z.md", "-f", "yaml"},
       "content/z.md",
       "---\nDate: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?(Z|[+-]\\d\\d:\\d\\d)\ndate: "
       "\"?" +
           kRFC3339 + "\"?\ntitle: z\n---\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    writeTree(dir.path(), c.extra);
    // Some cases pass `--theme t` and the others do not need the folder. It is created for each of
    // them, and nothing happens where the case's own files have already made it.
    fs::create_directories(dir.file("themes/t"));
    std::vector<std::string> args{"new"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = runVorn(args, dir.path());
    EXPECT_EQ(r.status, 0);
    // The message carries the full path of the new file, even for "/note/y.md": a leading slash
    // still means a path below content/.
    EXPECT_NE(r.out.find(dir.file(c.file) + " created"), std::string::npos) << r.out;
    const std::string got = testkit::readText(dir.file(c.file));
    // regex_match covers the whole file, so the blank lines around the closing fence and the
    // archetype's body are checked along with the keys.
    EXPECT_TRUE(std::regex_match(got, std::regex(c.expected))) << got;

    // Twice: the first file stays as it is.
    testkit::writeText(dir.file(c.file), "edited");
    // The same arguments again, after the page was edited. If the command wrote the file a second
    // time, the text "edited" would be gone.
    r = runVorn(args, dir.path());
    EXPECT_NE(r.out.find("already exists"), std::string::npos) << r.out;
    EXPECT_EQ(testkit::readText(dir.file(c.file)), "edited");
  }
}

TEST(NewContent, ABadArchetypeIsNamedAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::string archetype, message;
  } cases[] = {
      {"front matter that does not parse", "+++\ntitle = \n+++\n", "default.md: toml: line 2"},
      {"no front matter", "just text\n", "Error processing archetype file:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    testkit::writeText(dir.file("archetypes/default.md"), c.archetype);
    RunResult r = runVorn({"new", "a.md"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The message names the archetype and not the page asked for, since the archetype is the file
    // that has to be corrected.
    EXPECT_NE(r.out.find(dir.file("archetypes/default.md")), std::string::npos) << r.out;
    // The archetype is read before the page is created, so a bad one leaves no half-made page that
    // would block the next try with "already exists".
    EXPECT_FALSE(fs::exists(dir.file("content/a.md")));
  }
}

// A directory where an archetype file is looked for is passed over.
TEST(NewContent, ArchetypeDirectoriesAreSkipped) {
  // Each case puts a directory where the search expects a file. In the first no other archetype is
  // left, and the built-in one gives `draft = true`. In the last, archetypes/post/ has a
  // default.md of its own, but the expected page takes its text from archetypes/default.md: the
  // folder named after the kind is not searched.
  struct Case {
    const char* name;
    std::vector<std::string> dirs;  // below archetypes/
    Files files;
    std::string holds;  // a text of the new content/post/x.md
  } cases[] = {
      {"default.md is a directory", {"default.md"}, {}, "draft = true\n"},
      {"the kind's file is a directory",
       {"post.md"},
       {{"archetypes/default.md", "+++\nfrom = \"default\"\n+++\n"}},
       "from = \"default\"\n"},
      {"a directory named after the kind hides default.md",
       {"post"},
       {{"archetypes/post/default.md", "+++\nfrom = \"inner\"\n+++\n"},
        {"archetypes/default.md", "+++\nfrom = \"default\"\n+++\n"}},
       "from = \"default\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    // The directories come before the files because the last case writes a file into one of them.
    for (const std::string& d : c.dirs) fs::create_directories(dir.file("archetypes/" + d));
    writeTree(dir.path(), c.files);
    RunResult r = runVorn({"new", "post/x.md"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Passing over a directory is part of the normal search, so it must not be logged as an error
    // either.
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const std::string got = testkit::readText(dir.file("content/post/x.md"));
    EXPECT_NE(got.find(c.holds), std::string::npos) << got;
  }
}

TEST(NewContent, APathOutsideTheContentDirectoryIsRefused) {
  // The paths differ in how they leave. "../../outside.md" does so at once,
  // "post/../../../outside.md" only after an ordinary folder, and "/../outside.md" behind a
  // leading slash. "post/.." stays inside but comes down to the content directory itself, so it
  // has a message of its own.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"../../outside.md", "ERROR: ../../outside.md is outside the content directory\n"},
      {"post/../../../outside.md",
       "ERROR: post/../../../outside.md is outside the content directory\n"},
      {"/../outside.md", "ERROR: /../outside.md is outside the content directory\n"},
      {"post/..", "ERROR: post/.. names no content file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testkit::TempDir dir;
    // Two levels of folders keep an escaped file within reach of the checks. From a/site/content,
    // "../../outside.md" would be a/outside.md and "/../outside.md" would be a/site/outside.md;
    // both places are looked at below.
    writeTree(dir.file("a/site"), kSite);
    RunResult r = runVorn({"new", c.path}, dir.file("a/site"));
    // undated() lets the level and the text of a log line be matched as one piece, up to its
    // newline.
    EXPECT_NE(undated(r.out).find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("created"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("a/outside.md")));
    EXPECT_FALSE(fs::exists(dir.file("a/site/outside.md")));
    // The path is refused before any directory is made, and the fixture has no content directory,
    // so none may exist now.
    EXPECT_FALSE(fs::exists(dir.file("a/site/content")));
  }
}

TEST(NewContent, RunsTheEditorWithTheFileAsItsOnlyArgument) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  testkit::writeText(dir.file("editor.sh"),
                     "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.args\"\n");
  // The script is started as a program of its own, so it needs the execute permission.
  fs::permissions(dir.file("editor.sh"), fs::perms::owner_all);
  RunResult r = runVorn({"new", "a b.md", "--editor", dir.file("editor.sh")}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Editing a b.md in " + (dir.file("editor.sh")) + "."), std::string::npos);
  // One bracketed line means one argument, and it is the full path, so the editor does not depend
  // on the directory it is started in.
  EXPECT_EQ(testkit::readText(dir.file("editor.sh.args")),
            "[" + (dir.file("content/a b.md")) + "]\n");

  // The editor setting names one program; a shell would have run the second command.
  r = runVorn({"new", "c.md", "--editor", "true; touch " + (dir.file("pwned"))}, dir.path());
  // The whole setting, blanks and semicolon included, is taken as the name of a program, and there
  // is none of that name. The error comes from that failed start.
  EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("pwned")));
  // The page is created before the editor is started, so it stays when the editor fails.
  EXPECT_TRUE(fs::exists(dir.file("content/c.md")));
}

TEST(NewContent, MissingPathIsFatal) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  RunResult r = runVorn({"new"}, dir.path());
  // A missing path is a fatal usage error with status 1, not the 255 of a path that was given and
  // could not be used.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("path needs to be provided"), std::string::npos);
}

TEST(Undraft, ADirectoryOrPipeIsRefusedByName) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  fs::create_directories(dir.file("content/d.md"));
  // Nothing ever writes to this pipe. Opening it in the ordinary way would wait for a writer, and
  // the run would only end at its deadline.
  ASSERT_EQ(::mkfifo(dir.file("content/f.md").c_str(), 0600), 0);
  RunResult r = runVorn({"undraft", "content/d.md"}, dir.path());
  // The file name ends in .md in both cases, so the refusal has to come from what the entry is and
  // not from its extension.
  EXPECT_NE(r.out.find("read content/d.md: is a directory"), std::string::npos) << r.out;
  r = runVorn({"undraft", "content/f.md"}, dir.path());
  EXPECT_FALSE(r.timedOut) << "a pipe is not waited on";
  EXPECT_NE(r.out.find("read content/f.md: not a regular file"), std::string::npos) << r.out;
}

TEST(Undraft, ChangesOnlyTheDraftAndDateLines) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // regular expression; "" means the file stays as it was
    std::string error;
  };
  // The inputs repeat the searched words where nothing may change. In the first, "draft" and
  // "true" also stand in the title and the body, and the old date is repeated in a note; only the
  // two key lines differ afterwards. A missing date is not added, and a TOML date without quotes
  // is left as it is. "Draft" with a capital is another key, and `yes`, though true in YAML, is
  // not the text `true` that would be replaced.
  const Case cases[] = {
      {"toml with a quoted date and a title about drafts",
       "+++\ntitle = \"draft is true\"\ndraft = true\ndate = \"2015-01-01T00:00:00Z\"\n"
       "note = \"date 2015-01-01T00:00:00Z\"\n+++\nBody draft true\n",
       "\\+\\+\\+\ntitle = \"draft is true\"\ndraft = false\ndate = \"" + kRFC3339 +
           "\"\nnote = \"date 2015-01-01T00:00:00Z\"\n\\+\\+\\+\n\nBody draft true\n",
       ""},
      {"yaml without a date", "---\ntitle: updated date\ndraft: true\n---\ntext\n",
       "---\ntitle: updated date\ndraft: false\n---\n\ntext\n", ""},
      {"date that is not text", "+++\ndraft = true\ndate = 2015-01-01T00:00:00Z\n+++\n",
       "\\+\\+\\+\ndraft = false\ndate = 2015-01-01T00:00:00Z\n\\+\\+\\+\n\n", ""},
      {"not a draft", "+++\ndraft = false\n+++\n", "", "not a Draft: nothing was done"},
      {"key spelled Draft", "+++\nDraft = true\n+++\n", "", "not a Draft: nothing was done"},
      {"no front matter", "just text\n", "", "no front matter was found"},
      {"yaml true spelled yes", "---\ndraft: yes\n---\nx\n", "",
       "the draft value is not written as true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    testkit::writeText(dir.file("content/p.md"), c.input);
    // The mode is narrowed on purpose: the file is replaced by a newly written one, and only an
    // unusual mode shows that it was carried over.
    fs::permissions(dir.file("content/p.md"), fs::perms::owner_read | fs::perms::owner_write);
    RunResult r = runVorn({"undraft", "content/p.md"}, dir.path());
    // An empty pattern marks a case that must fail. The command then ends with 255 and the file
    // keeps each byte.
    EXPECT_EQ(r.status, c.expected.empty() ? 255 : 0);
    const std::string got = testkit::readText(dir.file("content/p.md"));
    if (c.expected.empty()) {
      EXPECT_EQ(got, c.input);
      EXPECT_NE(r.out.find("an error occurred while undrafting \"content/p.md\": " + c.error),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_TRUE(std::regex_match(got, std::regex(c.expected))) << got;
      // On success this one line is the entire output, so no warning may come with it.
      EXPECT_EQ(r.out, "content/p.md undrafted\n");
      EXPECT_EQ(modeOf(dir.file("content/p.md")), 0600);
      // Written beside and renamed over: no temporary file stays.
      EXPECT_EQ(tree(dir.file("content")), std::set<std::string>{"p.md"});
    }
  }
}

TEST(Undraft, PathsThatAreNotContentFiles) {
  struct Case {
    const char* name;
    std::string path, message;
  } cases[] = {
      {"missing file", "content/none.md", "open content/none.md: no such file or directory"},
      {"a directory", "content", "read content: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    // The directory is given one valid draft, so that refusing "content" is due to the argument
    // and not to a lack of drafts.
    testkit::writeText(dir.file("content/p.md"), "+++\ndraft = true\n+++\n");
    RunResult r = runVorn({"undraft", c.path}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // A file that could not be read must not also be reported as lacking front matter, which would
    // send the user after the wrong problem.
    EXPECT_EQ(r.out.find("front matter"), std::string::npos) << r.out;
  }
}

// A file that cannot be replaced by a new one renamed over it is rewritten in place: one with
// other names (hard links), one in a directory the user cannot write. Its mode stays.
TEST(Undraft, RewritesInPlaceWhereNoFileCanBeRenamedOverIt) {
  // Both commands that rewrite pages are tried against both obstacles. `convert` is given --unsafe
  // because only then does it write over the page itself.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool lockedDirectory;  // else: a hard link
    std::string holds;     // a text the rewritten file holds
  } cases[] = {
      {"undraft, hard link", {"undraft", "content/post/p.md"}, false, "draft = false\n"},
      {"undraft, directory the user cannot write",
       {"undraft", "content/post/p.md"},
       true,
       "draft = false\n"},
      {"convert, hard link", {"convert", "toYAML", "--unsafe"}, false, "draft: true\n"},
      {"convert, directory the user cannot write",
       {"convert", "toYAML", "--unsafe"},
       true,
       "draft: true\n"},
  };
  // Looked up once ahead of the loop; it matters only when the test runs as root.
  const std::string setpriv = which("setpriv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    const std::string page = dir.file("content/post/p.md");
    testkit::writeText(page, "+++\ntitle = \"p\"\ndraft = true\n+++\nBody.\n");
    ::chmod(page.c_str(), 0640);
    std::string program = kVorn;
    std::vector<std::string> args = c.args;
    if (c.lockedDirectory) {
      // Permission bits do not hold root back, so a read-only directory would prove nothing. The
      // command is run under another user id instead. Any other user simply takes the write
      // permission off the directory.
      if (::geteuid() == 0) {
        // Root writes every directory: the command runs as another user, who owns the file.
        if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
        ::chmod(dir.path().c_str(), 0755);
        // The page is handed to the same id that the command will run under. That user may then
        // write the file but cannot create or rename anything in the directory around it.
        ASSERT_EQ(::chown(page.c_str(), 65534, 65534), 0);
        program = setpriv;
        // setpriv takes its own options up to "--" and then the program to start. The inserted
        // part goes in front, which leaves the page command as the arguments of vorn.
        args.insert(args.begin(),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "--", kVorn});
      } else {
        ::chmod(dir.file("content/post").c_str(), 0555);
      }
    } else {
      // A second name for the same file. Renaming a new file over the page would leave this name
      // on the old text, and the two would drift apart.
      ASSERT_EQ(::link(page.c_str(), dir.file("other-name.md").c_str()), 0);
    }
    // The state before the run, kept for its inode number.
    struct stat before {};
    ::stat(page.c_str(), &before);
    // run() is called directly because the program may be setpriv; runVorn() would start vorn
    // itself.
    RunResult r = run(program, args, dir.path());
    ::chmod(dir.file("content/post").c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("save"), std::string::npos) << r.out;
    EXPECT_NE(testkit::readText(page).find(c.holds), std::string::npos) << testkit::readText(page);
    EXPECT_NE(testkit::readText(page).find("\nBody.\n"), std::string::npos);
    struct stat after {};
    ::stat(page.c_str(), &after);
    // A file renamed over the page would have an inode of its own. The same number before and
    // after shows that the existing file was rewritten.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    // An attempt to write beside the page first may have left a temporary file; nothing but the
    // page may be found.
    EXPECT_EQ(tree(dir.file("content/post")), std::set<std::string>{"p.md"});
    if (!c.lockedDirectory) {
      // Both names still show one file, so the new text has to be readable through the other name
      // as well.
      EXPECT_EQ(testkit::readText(dir.file("other-name.md")), testkit::readText(page));
    }
  }
}

// Every content path is resolved once, against the source directory: a relative --source
// converts the site's own files, and a save that fails is reported.
TEST(Convert, WritesTheFilesItReadFromARelativeSource) {
  testkit::TempDir dir;
  writeTree(dir.file("mysite"), kSite);
  const std::string page = "+++\ntitle = \"x\"\n+++\nbody\n";
  testkit::writeText(dir.file("mysite/content/post/x.md"), page);
  // The command runs one level above the site, so each relative content path has to be joined to
  // "mysite" to be found at all.
  RunResult r = runVorn({"-s", "mysite", "convert", "toYAML", "--unsafe"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::readText(dir.file("mysite/content/post/x.md")),
            "---\ntitle: x\n---\n\nbody\n");
  // Joining the source directory twice would write to mysite/mysite/content and leave the original
  // as it was. The check above would notice the unchanged page, and this one the stray copy.
  EXPECT_FALSE(fs::exists(dir.file("mysite/mysite")));

  // The output directory's place is taken by a file: nothing can be saved there.
  testkit::writeText(dir.file("mysite/blocker"), "x");
  // The relative output directory is taken below the source, where "blocker" is a plain file.
  r = runVorn({"-s", "mysite", "convert", "toTOML", "-o", "blocker"}, dir.path());
  EXPECT_NE(undated(r.out).find("ERROR: 1 content files could not be saved\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(testkit::readText(dir.file("mysite/blocker")), "x");
}

TEST(Convert, ToEachFormatAndBackWithoutLoss) {
  // The page gathers what is easily lost on the way: a date without quotes, a list, a whole number
  // and a table nested in another.
  const std::string page =
      "+++\ntitle = \"A\"\ndate = 2015-01-02T10:00:00Z\ntags = [\"x\", \"y\"]\n"
      "[params]\n  n = 3\n  [params.deep]\n    k = \"v\"\n+++\nThe *body* stays.\n";
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  testkit::writeText(dir.file("content/post/a.md"), page);
  // An image among the pages, with a first byte that is not text. A conversion must pass it by,
  // which is checked after the last round.
  testkit::writeText(dir.file("content/img.png"), "\x89PNG");
  fs::permissions(dir.file("content/post/a.md"), fs::perms::owner_read | fs::perms::owner_write);

  // Without --output or --unsafe nothing is written.
  RunResult r = runVorn({"convert", "toYAML"}, dir.path());
  // The default is to refuse, because a conversion in place replaces the user's own files.
  EXPECT_NE(r.out.find("Unsafe operation not allowed"), std::string::npos);
  EXPECT_EQ(testkit::readText(dir.file("content/post/a.md")), page);

  // With -o the original must stay as it is; the converted page goes below out/.
  r = runVorn({"convert", "toYAML", "-o", "out"}, dir.path());
  EXPECT_EQ(testkit::readText(dir.file("content/post/a.md")), page);
  const std::string yaml =
      "---\ndate: \"2015-01-02T10:00:00Z\"\nparams:\n  deep:\n    k: v\n  \"n\": 3\ntags:\n"
      "  - x\n  - \"y\"\ntitle: A\n---\n\nThe *body* stays.\n";
  // The full path of the page is kept below the output directory, so for a site in /tmp/x the copy
  // is out/tmp/x/content/post/a.md.
  const std::string copied = testkit::readText(dir.file("out" + dir.path() + "/content/post/a.md"));
  EXPECT_TRUE(copied.starts_with("---\n")) << copied;
  EXPECT_TRUE(copied.ends_with("---\n\nThe *body* stays.\n")) << copied;

  // The page is TOML at the start. The chain goes through YAML and JSON back to TOML, then from
  // TOML to YAML and back again, so each round works on the result of the one before. It ends in
  // TOML so that the text can be compared with the original keys.
  for (const char* to : {"toYAML", "toJSON", "toTOML", "toYAML", "toTOML"}) {
    SCOPED_TRACE(to);
    r = runVorn({"convert", to, "--unsafe"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    // Checked in each round, since every conversion replaces the file and could widen the
    // permissions.
    EXPECT_EQ(modeOf(dir.file("content/post/a.md")), 0600);
  }
  EXPECT_EQ(testkit::readText(dir.file("content/img.png")), "\x89PNG");
  const std::string back = testkit::readText(dir.file("content/post/a.md"));
  // The parts are looked for one by one because the layout of the file may change. The date is
  // expected in quotes: it has become a text on its way through the other formats.
  for (const char* part :
       {"title = \"A\"", "date = \"2015-01-02T10:00:00Z\"", "tags = [ \"x\", \"y\" ]", "k = \"v\"",
        "n = 3\n", "\nThe *body* stays.\n"})
    EXPECT_NE(back.find(part), std::string::npos) << part << " in\n" << back;
  // The site still builds from the converted page.
  r = runVorn({}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // The template puts the title in a heading, so finding it shows that the front matter is still
  // read correctly by a build.
  EXPECT_NE(testkit::readText(dir.file("public/post/a/index.html")).find("<h1>A</h1>"),
            std::string::npos);
}

TEST(Convert, AValueTheTargetFormatCannotHoldNamesTheFile) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  // TOML can write an infinite number and JSON cannot, so reading the page works and only writing
  // it fails.
  const std::string page = "+++\ntitle = \"x\"\nbig = inf\n+++\nbody\n";
  testkit::writeText(dir.file("content/post/inf.md"), page);
  RunResult r = runVorn({"convert", "toJSON", "--unsafe"}, dir.path());
  EXPECT_EQ(r.status, 255);
  const std::string out = undated(r.out);
  // The file is named by its path below content/, and a second line gives the reason. Without the
  // name the user would have to search the whole site for the value.
  EXPECT_NE(out.find("ERROR: Error processing file: post/inf.md"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: json: unsupported value: +Inf"), std::string::npos) << out;
  // Even with --unsafe the page is written only once it has been converted completely.
  EXPECT_EQ(testkit::readText(dir.file("content/post/inf.md")), page);
}

TEST(Convert, EmptyContentDirectory) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  fs::create_directories(dir.file("content"));
  RunResult r = runVorn({"convert", "toJSON", "--unsafe"}, dir.path());
  EXPECT_EQ(r.status, 255);
  // The directory exists but holds nothing, which is reported as an error and not passed off as a
  // finished conversion.
  EXPECT_NE(undated(r.out).find("ERROR: No source files found"), std::string::npos) << r.out;
}

TEST(List, DraftsAndFuture) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  // Each page tests one property: a.md and d.md are drafts, b.md is neither draft nor future, and
  // c.md lies in the future by its publishdate alone. The year 2999 keeps it there however late
  // the test is run.
  writeTree(dir.path(),
            {{"content/post/a.md", "+++\ntitle = \"a\"\ndraft = true\n+++\n"},
             {"content/post/b.md", "+++\ntitle = \"b\"\n+++\n"},
             {"content/c.md", "+++\ntitle = \"c\"\npublishdate = \"2999-01-01T00:00:00Z\"\n+++\n"},
             {"content/d.md", "+++\ntitle = \"d\"\ndraft = true\n+++\n"}});
  RunResult r = runVorn({"list", "drafts"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The complete output is compared, so the order counts too, and no heading or log line may be
  // mixed in with the paths.
  EXPECT_EQ(r.out, "post/a.md\nd.md\n");
  r = runVorn({"list", "future"}, dir.path());
  EXPECT_EQ(r.out, "c.md\n");
  testkit::TempDir none;
  writeTree(none.path(), kSite);
  testkit::writeText(none.file("content/x.md"), "+++\ntitle = \"x\"\n+++\n");
  // A site without drafts prints nothing at all, so the output can be handed on to another
  // program.
  EXPECT_EQ(runVorn({"list", "drafts"}, none.path()).out, "");
}

TEST(ConfigDump, SortedKeysInTheFormatsNotation) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  RunResult r = runVorn({"config"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\ncontentdir = \"content\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\npaginate = 10\n"), std::string::npos);
  EXPECT_LT(r.out.find("baseurl = "), r.out.find("builddrafts = false"));
  std::istringstream lines(r.out);
  std::string prev;
  // Each line has to be one "key = value" pair, so a value spread over several lines would fail
  // here. The key is the text up to the first blank and must be greater than the one before. Since
  // equal keys fail as well, no setting may be printed twice.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.find(" = "), std::string::npos) << line;
    std::string key = line.substr(0, line.find(' '));
    EXPECT_LT(prev, key);
    prev = key;
  }
  // MetaDataFormat chooses the notation of the dump, not of the file it stands in: the
  // configuration itself stays TOML while the output changes to "key: value".
  testkit::writeText(dir.file("config.toml"),
                     "baseurl = \"http://example.org/\"\nMetaDataFormat = \"yaml\"\n");
  r = runVorn({"config"}, dir.path());
  EXPECT_NE(r.out.find("\ncontentdir: \"content\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" = "), std::string::npos);
}

TEST(Check, PrintsTheBuildPlan) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  // The two pages take different ways. a.md has front matter, two aliases and a section, "post".
  // raw.md begins with HTML and has no front matter, so it gets no renderer; as it lies at the top
  // level, its layouts are looked for under "page".
  writeTree(dir.path(), {{"content/post/a.md",
                          "+++\ntitle = \"a\"\naliases = [\"/one/\", \"/two/\"]\n+++\nx\n"},
                         {"content/raw.md", "  <p>html</p>\n"}});
  RunResult r = runVorn({"check"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The layouts in the order they are tried: the section's, the default, then the same two from
  // the theme. Only _default/single.html is in the fixture, so only that one exists. The text is
  // shared by the two runs below.
  const std::string layouts =
      " (layout: post/single.html, exists: false) (layout: _default/single.html, exists: true)"
      " (layout: theme/post/single.html, exists: false) (layout: theme/_default/single.html, "
      "exists: false)\n";
  // Only pages: the publishers are not made yet.
  // The page without a title sorts first.
  EXPECT_EQ(r.out,
            "raw.md (renderer: n/a) (layout: page/single.html, exists: false) (layout: "
            "_default/single.html, exists: true) (layout: theme/page/single.html, exists: "
            "false) (layout: theme/_default/single.html, exists: false)\n canonical => !no "
            "target specified!\n\n"
            "post/a.md (renderer: markdown)" +
                layouts + " canonical => !no target specified!\n\n");
  // Checking only describes a build and writes no page.
  EXPECT_FALSE(fs::exists(dir.file("public/post")));

  // A copied file makes the publishers: output paths and aliases.
  testkit::writeText(dir.file("content/pic.png"), "png");
  // With raw.md gone the plan has one entry, and the whole output can be compared again.
  fs::remove(dir.file("content/raw.md"));
  r = runVorn({"check"}, dir.path());
  // The same page now has its targets: the canonical file and one index.html per alias, "/one/"
  // leading to public/one/index.html.
  EXPECT_EQ(r.out, "post/a.md (renderer: markdown)" + layouts + " canonical => " +
                       (dir.file("public/post/a/index.html")) + "\n /one/ => " +
                       (dir.file("public/one/index.html")) + "\n /two/ => " +
                       (dir.file("public/two/index.html")) + "\n\n");

  testkit::TempDir empty;
  writeTree(empty.path(), kSite);
  fs::create_directories(empty.file("content"));
  // An empty content directory is no error here: the command says so in one line.
  EXPECT_EQ(runVorn({"check"}, empty.path()).out, "No source files provided.\n");
}

TEST(Gen, DocAndManPages) {
  testkit::TempDir dir;
  // The directory holds no site, so this also shows that the generators work without a
  // configuration.
  RunResult r = runVorn({"gen", "doc", "--dir", "docs"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The directory was given as "docs"; the message shows it with the slash that was added.
  EXPECT_NE(r.out.find("Generating Vorn command-line documentation in docs/ ..."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(dir.file("docs/vorn_new_site.md")));
  const std::string page = testkit::readText(dir.file("docs/vorn_server.md"));
  // The front matter ties the names together: the words of the command joined by underscores make
  // the slug, and the url is /commands/ plus that slug. Only the date varies and is matched by its
  // form.
  EXPECT_TRUE(std::regex_search(
      page, std::regex("^---\ndate: " + kRFC3339 +
                       "\ntitle: \"vorn server\"\nslug: vorn_server\nurl: /commands/vorn_server/\n"
                       "---\n")))
      << page;
  // Links between the pages use the url from the front matter and not the file name, so they work
  // once the pages are published as part of a site.
  EXPECT_NE(testkit::readText(dir.file("docs/vorn_new.md")).find("(/commands/vorn_new_site/)"),
            std::string::npos);

  r = runVorn({"gen", "man"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // Man pages join the words of a command with hyphens, where the Markdown files use underscores.
  for (const char* f : {"man/vorn.1", "man/vorn-server.1", "man/vorn-new-site.1"})
    EXPECT_TRUE(fs::exists(dir.file(f))) << f;
  EXPECT_NE(testkit::readText(dir.file("man/vorn-server.1")).find("\"Vorn 0.15\" \"Vorn Manual\""),
            std::string::npos);
}

TEST(Gen, DocMakesItsDirectoryAndRefusesAnEmptyOne) {
  // The first case needs two new directories and succeeds. The empty name is refused instead of
  // falling back to the default directory. In the last, the parent is a file, so the directory
  // cannot be made.
  struct Case {
    std::string dir;
    int status;
    std::string message;  // a line of the output
    std::string page;     // a page written, below the run's directory; "" for none
  } cases[] = {
      {"a/b", 0, "Generating Vorn command-line documentation in a/b/ ...\n", "a/b/vorn_server.md"},
      {"", 1, "FATAL: the directory to write the doc in (--dir) is empty\n", ""},
      {"blocker/docs", 1, "FATAL: mkdir blocker/docs: not a directory\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    testkit::TempDir dir;
    testkit::writeText(dir.file("blocker"), "x");
    RunResult r = runVorn({"gen", "doc", "--dir", c.dir}, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(undated(r.out).find(c.message), std::string::npos) << r.out;
    if (!c.page.empty()) {
      EXPECT_TRUE(fs::exists(dir.file(c.page))) << c.page;
    } else {
      // The announcement may only appear once the directory is there; a failed run must not claim
      // to be generating anything.
      EXPECT_EQ(r.out.find("Generating"), std::string::npos) << r.out;
    }
  }
}

TEST(Gen, AutocompleteWorksInBash) {
  testkit::TempDir dir;
  RunResult r =
      runVorn({"gen", "autocomplete", "--type", "zsh", "--completionfile", "c.sh"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Only Bash is supported for now"), std::string::npos);
  // The type is checked before the file is opened, so a refused run leaves nothing behind.
  EXPECT_FALSE(fs::exists(dir.file("c.sh")));

  r = runVorn({"gen", "autocomplete", "--completionfile", dir.file("c.sh")}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Bash completion file for Vorn saved to " + (dir.file("c.sh"))),
            std::string::npos);
  // The generated script relies on helper functions of the bash-completion package, so that file
  // is sourced first.
  const char* completion = "/usr/share/bash-completion/bash_completion";
  const std::string bash = which("bash");
  if (!fs::exists(completion) || bash.empty())
    GTEST_SKIP() << "bash or bash-completion is not installed (scripts/install-deps)";
  // The completion function called for a few command lines, as bash would.
  testkit::writeText(dir.file("drive.sh"),
                     std::string("source ") + completion + "\nsource " + (dir.file("c.sh")) +
                         "\ncomplete_line() {\n  COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}\n"
                         "  read -ra COMP_WORDS <<< \"$1\"\n"
                         "  [[ \"$1\" == *' ' ]] && COMP_WORDS+=('')\n"
                         "  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n  COMPREPLY=()\n"
                         "  __start_vorn vorn\n  echo \"$1|${COMPREPLY[*]}\"\n}\n"
                         "complete_line 'vorn ser'\ncomplete_line 'vorn new '\n"
                         "complete_line 'vorn convert to'\ncomplete_line 'vorn server --port'\n");
  // The driver sets the variables that bash sets when Tab is pressed, calls the completion
  // function and prints "line|candidates". For 'vorn new ' the words are "vorn" and "new"; the
  // trailing blank adds an empty third one, which makes COMP_CWORD 2 and asks for what may follow
  // `new`.
  r = run(bash, {dir.file("drive.sh")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vorn ser|server\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vorn new |site theme\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("vorn convert to|toJSON toTOML toYAML\n"), std::string::npos) << r.out;
  // No newline is expected after --port, so another flag beginning with the same letters would not
  // fail the test.
  EXPECT_NE(r.out.find("vorn server --port|--port"), std::string::npos) << r.out;
}

TEST(Benchmark, WritesACpuProfileThatPprofReads) {
  testkit::TempDir dir;
  writeTree(dir.path(), kSite);
  testkit::writeText(dir.file("content/a.md"), "+++\ntitle = \"a\"\n+++\nx\n");
  // Enough samples for a profile with entries, however fast the builds are and however busy
  // the machine is: the workers take the samples, so give them twenty builds' worth of work.
  ::setenv("CPUPROFILE_FREQUENCY", "4000", 1);
  RunResult r =
      runVorn({"benchmark", "-n", "20", "--cpuprofile", dir.file("cpu.prof")}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  size_t builds = 0;
  // Each build prints one line ending in " ms", so counting those endings counts the builds.
  // Moving one character on after a match keeps the search from finding the same one again.
  for (size_t at = 0; (at = r.out.find(" ms\n", at)) != std::string::npos; ++at) ++builds;
  EXPECT_EQ(builds, 20u);
  ASSERT_TRUE(fs::exists(dir.file("cpu.prof")));
  std::string pprof = which("google-pprof");
  // The tool goes by either name depending on how it was installed.
  if (pprof.empty()) pprof = which("pprof");
  if (pprof.empty()) GTEST_SKIP() << "pprof is not installed (google-perftools)";
  // pprof symbolises through the whole debug information of the binary, which under the
  // sanitizers is large: give it more than the usual twenty seconds on a busy machine.
  RunResult p = run(pprof, {"--text", kVorn, dir.file("cpu.prof")}, dir.path(),
                    std::chrono::milliseconds(180000));
  EXPECT_EQ(p.status, 0) << p.err;
  // The profiler's own header: a zero word, three header words, version 0, the sampling
  // period in microseconds, a zero word. How many samples follow depends on how busy the
  // machine is, so only a non-empty listing is checked for its total.
  const std::string prof = testkit::readText(dir.file("cpu.prof"));
  // The size is checked first, because the copy below would otherwise read past the end of a short
  // file.
  ASSERT_GE(prof.size(), 5 * sizeof(uintptr_t));
  // The header consists of machine words, so it is read into uintptr_t; test and program have to
  // be built for the same word size. Copying the bytes avoids reading words from an address that
  // may not be aligned for them.
  uintptr_t header[5];
  std::memcpy(header, prof.data(), sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);
  EXPECT_EQ(header[2], 0u);
  EXPECT_GT(header[3], 0u);
  EXPECT_EQ(header[4], 0u);
  if (!p.out.empty()) {
    EXPECT_NE(p.out.find("Total: "), std::string::npos) << p.out << p.err;
  }

  // A profile file that cannot be created: no build.
  r = runVorn({"benchmark", "--cpuprofile", dir.file("no/such/dir/p")}, dir.path());
  // The profile file is opened before the first build, so a bad path costs no building time, and
  // no line with a time appears.
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out.find(" ms\n"), std::string::npos);
}

// ---- Jekyll import ---------------------------------------------------------------------------

TEST(ImportJekyll, ConvertsPostsDraftsConfigurationAndStaticFiles) {
  // One Jekyll site with a sample of each thing an import treats differently: dated posts, drafts
  // with and without a date, files to copy, files to leave out, and symbolic links of several
  // kinds. A single run converts it, and the rest of the test reads the results one by one.
  testkit::TempDir dir;
  writeTree(dir.file("jk"),
            {{"_config.yml", "URL: http://blog.example.com/\ntitle: Old blog\n"},
             {"_posts/2014-05-01-hello.md",
              "---\nlayout: post\ncategory: news\ndate: 2014-05-01 10:20:30 +0200\n"
              "title: Hello\n---\nFirst\r\n<!-- more -->\r\n{% highlight ruby %}\nputs 1\n"
              "{% endhighlight %}\n{% raw %}{{ x }}{% endraw %}\n"},
             {"_posts/2014-06-02-my.post.md",
              "---\npermalink: /custom/\nExcerpt_Separator: \"<!--cut-->\"\n---\nA <!--cut--> B\n"},
             {"_drafts/2015-01-01-idea.md",
              "---\ntitle: Idea\ncategories: jekyll update\nTags: \" one\\ttwo \"\n---\nsoon\n"},
             {"_drafts/undated.md", "---\ntitle: Undated\n---\nlater\n"},
             {"notes/2014-07-01-kept.md", "---\ntitle: Kept\n---\nthrough a link\n"},
             {"README.md", "r"},
             {"index.html", "i"},
             {"Gemfile.lock", "g"},
             {".gitignore", "x"},
             {"robots.txt", "ok"},
             {"images/.hidden", "h"},
             {"images/a.md", "a"},
             {"_site/x", "x"},
             {".git/x", "x"}});
  // This folder lies beside the Jekyll site, so whatever leads to it leads out of the import. Its
  // text must not turn up in the new site.
  testkit::writeText(dir.file("outside/secret"), "secret");
  fs::create_symlink(dir.file("outside"), dir.file("jk/linked"));
  fs::create_symlink(dir.file("outside/secret"), dir.file("jk/images/secret"));
  // A link back to the root of the site: a walk that followed it would never come to an end.
  fs::create_directory_symlink(dir.file("jk"), dir.file("jk/images/loop"));
  fs::create_symlink(dir.file("jk/robots.txt"), dir.file("jk/images/robots-link.txt"));
  // Posts that are links: read through when they lead to a file inside the Jekyll site.
  fs::create_symlink("../notes/2014-07-01-kept.md", dir.file("jk/_posts/2014-07-01-kept.md"));
  // The two links that must be skipped: one leads to a file outside the site, the other to a
  // directory, although its name has the form of a post's.
  fs::create_symlink(dir.file("outside/secret"), dir.file("jk/_posts/2014-07-02-out.md"));
  fs::create_directory_symlink(dir.file("jk/notes"), dir.file("jk/_posts/2014-07-03-dir.md"));

  // Jekyll names drafts without a date: one is dated the day it was last changed.
  const struct utimbuf changed = {1454500800, 1454500800};  // 2016-02-03 12:00 UTC
  ASSERT_EQ(::utime(dir.file("jk/_drafts/undated.md").c_str(), &changed), 0);

  RunResult r = runVorn({"import", "jekyll", "jk", "site"}, dir.path());
  EXPECT_EQ(r.status, 0);
  // The five are the two plain posts, the link to notes/2014-07-01-kept.md and the two drafts. The
  // two skipped are the links named in the warnings checked next.
  EXPECT_NE(r.out.find("Congratulations! 5 posts imported! 2 files skipped.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(undated(r.out).find("WARN: Skipping symbolic link out of the Jekyll site: " +
                                dir.file("jk/_posts/2014-07-02-out.md") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(undated(r.out).find("WARN: Skipping symbolic link to a directory: " +
                                dir.file("jk/_posts/2014-07-03-dir.md") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("$ cd site\n$ vorn server -w --theme="), std::string::npos);

  const std::string s = dir.file("site");
  // The Jekyll key "URL" becomes baseurl and the title is carried over; the other two keys are
  // added by the import.
  EXPECT_EQ(testkit::readText(s + "/config.yaml"),
            "baseurl: http://blog.example.com/\ndisablePathToLower: true\nlanguageCode: en-us\n"
            "title: Old blog\n...");
  // What is expected of a post: `layout` is dropped, the single category becomes a list, and the
  // url is made from the date and name of the file. In the body, the spaced "more" marker takes
  // its tight form, the line ends lose their carriage returns, the highlight tags become
  // shortcodes, and the raw tags vanish around a text that stays.
  EXPECT_EQ(testkit::readText(s + "/content/post/2014-05-01-hello.md"),
            "---\ncategories:\n  - news\ndate: 2014-05-01T10:20:30Z\ntitle: Hello\n"
            "url: /2014/05/01/hello/\n---\n\nFirst\n<!--more-->\n{{< highlight ruby >}}\nputs 1\n"
            "{{< / highlight >}}\n{{ x }}\n");
  // This post sets its own values: the permalink becomes the url in place of one made from the
  // name. Its front matter has no date, so the file name supplies it, at midnight. The separator
  // given there is the one replaced in the body.
  EXPECT_EQ(testkit::readText(s + "/content/post/2014-06-02-my.post.md"),
            "---\ndate: 2014-06-02T00:00:00Z\nexcerpt_separator: <!--cut-->\nurl: /custom/\n"
            "---\n\nA <!--more--> B\n");
  const std::string draft = testkit::readText(s + "/content/draft/2015-01-01-idea.md");
  // The drafts go to a folder of their own and are marked, since in Jekyll it is the folder alone
  // that makes them drafts.
  EXPECT_NE(draft.find("draft: true\n"), std::string::npos) << draft;
  EXPECT_NE(draft.find("url: /2015/01/01/idea/\n"), std::string::npos);
  // A text of categories or tags holds words separated by blanks.
  EXPECT_NE(draft.find("categories:\n  - jekyll\n  - update\n"), std::string::npos) << draft;
  // The text " one\ttwo " has a tab and outer blanks, and neither may produce an empty tag.
  EXPECT_NE(draft.find("Tags:\n  - one\n  - two\n"), std::string::npos) << draft;
  // With no date in the name, the day of the last change serves for both the date and the url.
  EXPECT_EQ(testkit::readText(s + "/content/draft/undated.md"),
            "---\ndate: 2016-02-03T00:00:00Z\ndraft: true\ntitle: Undated\nurl: "
            "/2016/02/03/undated/\n---\n\nlater\n");
  EXPECT_NE(testkit::readText(s + "/content/post/2014-07-01-kept.md").find("through a link"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(s + "/content/post/2014-07-02-out.md"));
  EXPECT_FALSE(fs::exists(s + "/content/post/2014-07-03-dir.md"));

  // The filter differs by level. At the top, README.md, index.html, Gemfile.lock and .gitignore
  // are left out, as are the _site and .git folders. Inside an ordinary folder the same kinds of
  // names are copied: images/.hidden and images/a.md are there.
  std::set<std::string> statics = tree(s + "/static");
  // Links out of the tree and to directories are skipped; a file link inside is copied.
  EXPECT_EQ(statics, (std::set<std::string>{"images/", "images/.hidden", "images/a.md",
                                            "images/robots-link.txt", "notes/",
                                            "notes/2014-07-01-kept.md", "robots.txt"}));
  // The copy holds the text of the linked file, so it does not depend on the Jekyll site remaining
  // in place.
  EXPECT_EQ(testkit::readText(s + "/static/images/robots-link.txt"), "ok");
  EXPECT_NE(r.out.find("Skipping symbolic link out of the Jekyll site:"), std::string::npos);

  // The imported site builds.
  testkit::writeText(s + "/layouts/_default/single.html", "{{ .Title }}");
  r = runVorn({}, s);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

TEST(ImportJekyll, SkipsFilesThatAreNoPostsAndStopsAtABrokenOne) {
  // The first three files have names that do not tell a date, which costs only the file itself.
  // The last is named correctly but cannot be parsed, and there the import stops, as a post would
  // otherwise be lost.
  struct Case {
    const char* name;
    std::string bad, text;
    std::string message;  // a line of the output, "<dir>" standing for the Jekyll root
    bool stops;
  } cases[] = {
      {"no date prefix", "_posts/README.md", "Posts go here.\n",
       "WARN: Skipping a file without a date prefix in its name: <dir>/_posts/README.md (the names "
       "of Jekyll posts",
       false},
      {"one-digit month", "_posts/2014-5-01-x.md", "---\ntitle: bad\n---\n",
       "WARN: Skipping a file without a date prefix in its name: <dir>/_posts/2014-5-01-x.md (the "
       "names of Jekyll posts",
       false},
      {"draft without a date or an extension", "_drafts/idea", "---\ntitle: idea\n---\n",
       "WARN: Skipping a file without a date prefix in its name: <dir>/_drafts/idea (the names "
       "of Jekyll posts",
       false},
      {"front matter that does not parse", "_posts/2014-01-03-c.md", "---\ntitle: [\n---\n",
       "ERROR: Processing file error: <dir>/_posts/2014-01-03-c.md\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // The good posts lie around the bad file: a and b sort before it, and the one in zz/ after it.
    // The last therefore shows whether the import went on.
    writeTree(dir.file("jk"), {{"_posts/2014-01-01-a.md", "---\ntitle: a\n---\n"},
                               {"_posts/2014-01-02-b.md", "---\ntitle: b\n---\n"},
                               {"_posts/zz/2014-01-04-d.md", "---\ntitle: d\n---\n"},
                               {c.bad, c.text}});
    RunResult r = runVorn({"import", "jekyll", "jk", "site"}, dir.path());
    // A skipped file is a warning; a post that cannot be read stops the import.
    EXPECT_EQ(r.status, c.stops ? 255 : 0) << r.out;
    std::string message = c.message;
    // The placeholder is five characters long and occurs in every message of the table; without
    // it, find() would give npos and replace() would throw.
    message.replace(message.find("<dir>"), 5, dir.file("jk"));
    EXPECT_NE(undated(r.out).find(message), std::string::npos) << r.out;
    // Holds in all the cases: an import that stops does not take back the posts it has already
    // written.
    EXPECT_TRUE(fs::exists(dir.file("site/content/post/2014-01-01-a.md")));
    if (c.stops) {
      EXPECT_EQ(r.out.find("Congratulations"), std::string::npos) << r.out;
    } else {
      // The posts after the skipped file are imported all the same.
      EXPECT_NE(r.out.find("Congratulations! 3 posts imported! 1 files skipped.\n"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(fs::exists(dir.file("site/content/post/zz/2014-01-04-d.md")));
    }
  }
  testkit::TempDir dir;
  // With only one path there is no target, and the command stops before it touches either.
  RunResult r = runVorn({"import", "jekyll", "only-one"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("Import from Jekyll requires two paths"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("only-one")));
}

TEST(ImportJekyll, RefusesARootThatIsNotADirectory) {
  // The two ways a root can be unusable are told apart: a missing one fails when it is looked up,
  // a file only when its type is checked.
  struct Case {
    const char* name;
    bool makeFile;
    std::string message;
  } cases[] = {
      {"missing root", false, "stat "},
      {"root is a file", true, " is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    if (c.makeFile) testkit::writeText(dir.file("jk"), "not a site\n");
    RunResult r = runVorn({"import", "jekyll", "jk", "site"}, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("ERROR"), std::string::npos) << r.out;
    // The root was given as "jk" but is reported with its full path, which shows the user where it
    // was looked for.
    EXPECT_NE(r.out.find(dir.file("jk")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Congratulations"), std::string::npos) << r.out;
    // The root is checked before the target is created, so a mistyped name leaves no empty site.
    EXPECT_FALSE(fs::exists(dir.file("site")));
  }
}

TEST(ImportJekyll, TheNewSiteIsNeverCopiedIntoItself) {
  // Each target is the Jekyll site itself or lies inside it, so copying the static files could
  // pick up what the import is just writing. "jk/a/b/site" also gets the folders a/ and a/b/ among
  // its static files: they lead to the target and are copied, but the target itself is not.
  // "alias/new" only proves to be inside jk once the link has been resolved.
  struct Case {
    const char* name;
    std::string from, to, cwd;    // the two arguments, and the directory run in below the fixture
    std::string site;             // the new site, below the fixture
    std::set<std::string> extra;  // static entries besides the Jekyll site's own
  } cases[] = {
      {"same directory", "jk", "jk", "", "jk", {}},
      {"dot for both, in the Jekyll site", ".", ".", "jk", "jk", {}},
      {"target inside", "jk/", "jk/out/site/", "", "jk/out/site", {}},
      {"target several levels inside", "jk", "jk/a/b/site", "", "jk/a/b/site", {"a/", "a/b/"}},
      {"target reached through a link", "jk", "alias/new", "", "jk/new", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // out/old.txt is there because one target is out/site: leaving out the new site must not leave
    // out the rest of the folder it lies in.
    writeTree(dir.file("jk"), {{"_posts/2014-01-01-a.md", "---\ntitle: a\n---\n"},
                               {"images/a.png", "png"},
                               {"out/old.txt", "an earlier folder of the Jekyll site"}});
    fs::create_directory_symlink(dir.file("jk"), dir.file("alias"));
    RunResult r =
        runVorn({"import", "jekyll", c.from, c.to}, c.cwd.empty() ? dir.path() : dir.file(c.cwd));
    EXPECT_EQ(r.status, 0);
    // No count of skipped files follows the first sentence, so leaving out the new site is not
    // reported as skipping something.
    EXPECT_NE(r.out.find("Congratulations! 1 posts imported!\n"), std::string::npos) << r.out;
    // The output is cut to 400 characters because a copy that ran into itself could report a great
    // many errors.
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out.substr(0, 400);
    std::set<std::string> want{"images/", "images/a.png", "out/", "out/old.txt"};
    want.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(tree(dir.file(c.site + "/static")), want);
    EXPECT_TRUE(fs::exists(dir.file(c.site + "/content/post/2014-01-01-a.md")));
    EXPECT_TRUE(fs::exists(dir.file(c.site + "/config.yaml")));
    // When source and target are the same directory, the original image has to survive its own
    // import.
    EXPECT_EQ(testkit::readText(dir.file("jk/images/a.png")), "png");
  }
}

TEST(ImportJekyll, ATargetWithAnotherConfigurationIsRefused) {
  // What decides is whether another configuration would compete with the new config.yaml. A TOML
  // or JSON one stops the import, while a config.yaml from an earlier import is written again and
  // other files do no harm.
  struct Case {
    const char* name;
    Files target;         // what the target holds before the import
    std::string refused;  // the file named in the refusal; "" when the import goes ahead
  } cases[] = {
      {"a site made with new site", {{"config.toml", "title = \"mine\"\n"}}, "config.toml"},
      {"a json configuration", {{"config.json", "{}\n"}}, "config.json"},
      {"an earlier import", {{"config.yaml", "title: old\n"}}, ""},
      {"other files only", {{"notes.txt", "mine"}}, ""},
      {"an empty directory", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.file("jk"), {{"_config.yml", "title: Old blog\n"},
                               {"_posts/2014-01-01-a.md", "---\ntitle: a\n---\n"}});
    // Created for every case, so that the one without files really tests an empty directory and
    // not a missing one.
    fs::create_directories(dir.file("site"));
    writeTree(dir.file("site"), c.target);
    RunResult r = runVorn({"import", "jekyll", "jk", "site"}, dir.path());
    if (c.refused.empty()) {
      EXPECT_NE(r.out.find("Congratulations! 1 posts imported!"), std::string::npos) << r.out;
      // For the earlier import this also shows that the old title has been replaced.
      EXPECT_NE(testkit::readText(dir.file("site/config.yaml")).find("title: Old blog"),
                std::string::npos);
    } else {
      EXPECT_NE(undated(r.out).find("ERROR: The target already holds a site configuration: " +
                                    dir.file("site/" + c.refused) + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("Congratulations"), std::string::npos) << r.out;
      // A refused import adds nothing: the configuration is still the only file.
      EXPECT_EQ(tree(dir.file("site")), std::set<std::string>{c.refused});
    }
  }
}

TEST(ImportJekyll, RealJekyllSite) {
  const std::string jekyll = which("jekyll");
  if (jekyll.empty()) GTEST_SKIP() << "jekyll is not installed (scripts/install-deps)";
  testkit::TempDir dir;
  // Run against the site that an installed Jekyll makes, so its layout is not one written for this
  // test. --skip-bundle leaves out the installation of its libraries, and a minute is allowed for
  // the slower start.
  RunResult made = run(jekyll, {"new", "--skip-bundle", dir.file("jk")}, dir.path(),
                       std::chrono::milliseconds(60000));
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  RunResult r = runVorn({"import", "jekyll", "jk", "site"}, dir.path());
  // A new Jekyll site comes with one sample post, which is the one counted here.
  EXPECT_NE(r.out.find("Congratulations! 1 posts imported!"), std::string::npos) << r.out;
  testkit::writeText(dir.file("site/layouts/_default/single.html"), "{{ .Title }}{{ .Content }}");
  r = runVorn({"--baseURL", "http://example.org/"}, dir.file("site"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  // The count shows that the imported post was really built; an empty site would also end without
  // an error.
  EXPECT_NE(r.out.find("1 pages created"), std::string::npos) << r.out;
}

// What each command prints first and how it ends, when it gives up and when it succeeds: a
// command that logs an ERROR and stops exits non-zero; one that makes or changes a file says
// which.
TEST(Commands, ExitStatusesAndMessages) {
  struct Case {
    const char* name;
    Files extra;  // on top of kSite
    std::vector<std::string> args;
    int status;
    std::string outFirst;  // the first line of standard output starts with it ("<dir>": the site)
    // Optional: a case that leaves it out gets an empty text, which is found in any output, so the
    // last check then always holds.
    std::string outHas = {};  // and standard output holds it somewhere
  };
  const Files jekyllBadName = {{"jk/_posts/2014-5-01-x.md", "---\ntitle: x\n---\n"}};
  // In this table a FATAL line goes with status 1, and an ERROR or CRITICAL one with 255. Skipping
  // a single Jekyll post is only a warning, so that import still ends with 0. Several cases depend
  // on what the fixture lacks: with no content directory, the benchmark and `list drafts` have
  // nothing to read.
  const Case cases[] = {
      {"new of a file that exists",
       {{"content/a.md", "+++\n+++\n"}},
       {"new", "a.md"},
       255,
       "ERROR: <dir>/content/a.md already exists"},
      {"new with an editor that fails",
       {},
       {"new", "b.md", "--editor", "false"},
       255,
       "<dir>/content/b.md created",
       "ERROR: the editor \"false\" failed on <dir>/content/b.md (exit status 1); the file is "
       "there: edit it with another editor, or set one with --editor or NewContentEditor\n"},
      {"new from an archetype without front matter",
       {{"archetypes/default.md", "just text\n"}},
       {"new", "c.md"},
       255,
       "ERROR: Error processing archetype file: <dir>/archetypes/default.md has no front matter; "
       "begin it with a front matter block"},
      {"new site",
       {},
       {"new", "site", "fresh"},
       0,
       "Congratulations! Your new Vorn site is created in <dir>/fresh"},
      {"new site inside a file",
       {{"blocker", "x"}},
       {"new", "site", "blocker/site"},
       1,
       "FATAL: mkdir <dir>/blocker/site/layouts: not a directory"},
      {"new theme", {}, {"new", "theme", "fresh"}, 0, "<dir>/themes/fresh created"},
      {"undraft of a draft",
       {{"content/d.md", "+++\ndraft = true\n+++\n"}},
       {"undraft", "content/d.md"},
       0,
       "content/d.md undrafted"},
      {"undraft of a missing file",
       {},
       {"undraft", "content/none.md"},
       255,
       "ERROR: open content/none.md: no such file or directory"},
      {"undraft of a file that is not a draft",
       {{"content/d.md", "+++\ndraft = false\n+++\n"}},
       {"undraft", "content/d.md"},
       255,
       "ERROR: an error occurred while undrafting \"content/d.md\": not a Draft: nothing was done"},
      {"convert into a directory",
       {{"content/post/a.md", "+++\ntitle = \"A\"\n+++\nA\n"}},
       {"convert", "toYAML", "-o", "<dir>/out"},
       0,
       "processing 1 content files",
       "\n<dir>/out<dir>/content/post/a.md converted\n"},
      {"convert with neither --unsafe nor --output",
       {{"content/post/a.md", "+++\ntitle = \"A\"\n+++\nA\n"}},
       {"convert", "toYAML"},
       255,
       "processing 1 content files",
       "ERROR: 1 content files were not converted: --unsafe rewrites them in place (back them up "
       "first), --output DIR writes the converted copies below DIR\n"},
      {"convert that stops on a file",
       {{"content/post/inf.md", "+++\ntitle = \"x\"\nbig = inf\n+++\nbody\n"}},
       {"convert", "toJSON", "--unsafe"},
       255,
       "processing 1 content files",
       "ERROR: Error processing file: post/inf.md\n"},
      {"import jekyll with one path",
       {},
       {"import", "jekyll", "jk"},
       255,
       "ERROR: Import from Jekyll requires two paths"},
      {"import jekyll of a post whose name has no YYYY-MM-DD date",
       jekyllBadName,
       {"import", "jekyll", "jk", "site"},
       0,
       "Importing...",
       "WARN: Skipping a file without a date prefix in its name: <dir>/jk/_posts/2014-5-01-x.md "
       "(the names of Jekyll posts start with their date as YYYY-MM-DD, such as "
       "2014-05-01-my-post.md)"},
      {"benchmark whose builds fail",
       {},
       {"benchmark", "-n", "3", "--cpuprofile", "<dir>/cpu.prof"},
       255,
       "CRITICAL: No source directory found, expecting to find it at <dir>/content"},
      {"gen doc that cannot write",
       {{"blocker", "x"}},
       {"gen", "doc", "--dir", "<dir>/blocker/docs"},
       1,
       "FATAL: mkdir <dir>/blocker/docs: not a directory",
       "not a directory\n"},
      {"gen man that cannot write",
       {{"man", "x"}},
       {"gen", "man"},
       1,
       "Generating Vorn man pages in man/ ...",
       ": not a directory\n"},
      {"list drafts of a site without content",
       {},
       {"list", "drafts"},
       255,
       "Error Processing Source Content No source directory found, expecting to find it at "
       "<dir>/content"},
      {"--log without --logFile says where the log goes",
       {{"content/post/a.md", "+++\ntitle = \"A\"\n+++\nA\n"}},
       {"--log"},
       0,
       "Logging to /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    writeTree(dir.path(), kSite);
    writeTree(dir.path(), c.extra);
    // Puts the directory of the run in place of each "<dir>", and there may be several: the
    // converted copy is at <dir>/out<dir>/content/post/a.md. The search starts over after each
    // replacement, so the inserted path must not contain the placeholder itself.
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find("<dir>")) != std::string::npos;) s.replace(at, 5, dir.path());
      return s;
    };
    std::vector<std::string> args;
    // The arguments hold the placeholder too, for the cases that pass a full path.
    for (const auto& a : c.args) args.push_back(fill(a));
    RunResult r = runVorn(args, dir.path());
    const std::string out = undated(r.out);
    EXPECT_EQ(r.status, c.status) << out << r.err;
    // Only the beginning of the first line is compared, as some messages go on with advice that
    // the case does not repeat.
    EXPECT_TRUE(firstLine(out).starts_with(fill(c.outFirst))) << out;
    EXPECT_NE(out.find(fill(c.outHas)), std::string::npos) << out;
  }
}
