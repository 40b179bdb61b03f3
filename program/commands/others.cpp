// The commands other than the root and `server`: their texts, flags and links.
#include <iostream>

#include "commands/commands.h"
#include "commands/runs.h"
#include "utils/utils.h"

namespace vorn::commands {

// These records carry neither texts nor run operations until initOthersBeforeRoot has filled them.
// The command tree is linked through their addresses, so they are namespace-scope objects that
// live as long as the program.
cmdtree::Command version, config, check, benchmark;
cmdtree::Command convertCmd, toJSONCmd, toTOMLCmd, toYAMLCmd;
cmdtree::Command newCmd, newSiteCmd, newThemeCmd;
cmdtree::Command listCmd, listDraftsCmd, listFutureCmd, undraftCmd;
cmdtree::Command importCmd, importJekyllCmd;
cmdtree::Command genCmd, genautocompleteCmd, gendocCmd, genmanCmd;

// The variables from here to gendocdir are bound to flags by address in the two functions below.
// Where one starts with a value, that value is written again as the flag's default (13 builds,
// "toml", "bash", the two paths), so change both places together.
std::string cpuProfilefile, memProfilefile;
int32_t benchmarkTimes = 13;
std::string outputDir;
bool unsafe = false;
// configFormat is the target of two flags, the --format of `new` and that of `new site`.
std::string configFormat = "toml", contentType;
std::string autocompleteTarget = "/etc/bash_completion.d/vorn.sh", autocompleteType = "bash";
std::string gendocdir = "/tmp/vorndoc/";

namespace {

// The parameters are taken by value and moved, so the literals passed in are turned into strings
// once. The first word of `use` is what is typed: "undraft path/to/content" answers to `vorn
// undraft content/p.md`.
void set(cmdtree::Command& c, std::string use, std::string shortText, std::string longText) {
  c.Use = std::move(use);
  c.Short = std::move(shortText);
  c.Long = std::move(longText);
}

// Fills in texts only. convertCmd, listCmd and importCmd get no run operation below, because they
// serve to hold subcommands; their long texts therefore point the user to those.
void initTexts() {
  set(version, "version", "Print the version number of Vorn",
      "All software has versions. This is Vorn's.");
  set(config, "config", "Print the site configuration",
      "Print the site configuration, both default and custom settings.");
  set(check, "check", "Check content in the source directory",
      "Vorn will perform some basic analysis on the content provided\n"
      "and will give feedback.");
  set(benchmark, "benchmark", "Benchmark vorn by building a site a number of times.",
      "Vorn can build a site many times over and analyze the running process,\n"
      "creating a benchmark.");
  set(convertCmd, "convert", "Convert your content to different formats",
      "Convert your content (e.g. front matter) to different formats.\n"
      "\n"
      "See convert's subcommands toJSON, toTOML and toYAML for more information.");
  set(toJSONCmd, "toJSON", "Convert front matter to JSON",
      "toJSON converts all front matter in the content directory\n"
      "to use JSON for the front matter.");
  set(toTOMLCmd, "toTOML", "Convert front matter to TOML",
      "toTOML converts all front matter in the content directory\n"
      "to use TOML for the front matter.");
  set(toYAMLCmd, "toYAML", "Convert front matter to YAML",
      "toYAML converts all front matter in the content directory\n"
      "to use YAML for the front matter.");
  set(newCmd, "new [path]", "Create new content for your site",
      "Create a new content file and automatically set the date and title.\n"
      "It will guess which kind of file to create based on the path provided.\n"
      "You can also specify the kind with `-k KIND`.\n"
      "If archetypes are provided in your theme or site, they will be used.");
  set(newSiteCmd, "site [path]", "Create a new site (skeleton)",
      "Create a new site in the provided directory.\n"
      "The new site will have the correct structure, but no content or theme yet.\n"
      "Use `vorn new [contentPath]` to create new content.");
  set(newThemeCmd, "theme [name]", "Create a new theme",
      "Create a new theme (skeleton) called [name] in the current directory.\n"
      "New theme is a skeleton. Please add content to the touched files. Add your\n"
      "name to the copyright line in the license and adjust the theme.toml file\n"
      "as you see fit.");
  set(listCmd, "list", "Listing out various types of content",
      "Listing out various types of content.\n"
      "\n"
      "List requires a subcommand, e.g. `vorn list drafts`.");
  set(listDraftsCmd, "drafts", "List all drafts",
      "List all of the drafts in your content directory.");
  set(listFutureCmd, "future", "List all posts dated in the future",
      "List all of the posts in your content directory which will be\n"
      "posted in the future.");
  set(undraftCmd, "undraft path/to/content",
      "Undraft changes the content's draft status from 'True' to 'False'",
      "Undraft changes the content's draft status from 'True' to 'False'\n"
      "and updates the date to the current date and time.\n"
      "If the content's draft status is 'False', nothing is done.");
  set(importCmd, "import", "Import your site from others.",
      "Import your site from other web site generators like Jekyll.\n"
      "\n"
      "Import requires a subcommand, e.g. `vorn import jekyll jekyll_root_path target_path`.");
  set(importJekyllCmd, "jekyll", "vorn import from Jekyll",
      "vorn import from Jekyll.\n"
      "\n"
      "Import from Jekyll requires two paths, e.g. `vorn import jekyll jekyll_root_path "
      "target_path`.");
  set(genCmd, "gen", "A collection of several useful generators.", "");
  set(genautocompleteCmd, "autocomplete", "Generate shell autocompletion script for Vorn",
      "Generates a shell autocompletion script for Vorn.\n"
      "\n"
      "NOTE: The current version supports Bash only.\n"
      "      This should work for *nix systems with Bash installed.\n"
      "\n"
      "By default, the file is written directly to /etc/bash_completion.d\n"
      "for convenience, and the command may need superuser rights, e.g.:\n"
      "\n"
      "\t$ sudo vorn gen autocomplete\n"
      "\n"
      "Add `--completionfile=/path/to/file` flag to set alternative\n"
      "file-path and name.\n"
      "\n"
      "Logout and in again to reload the completion scripts,\n"
      "or just source them in directly:\n"
      "\n"
      "\t$ . /etc/bash_completion");
  set(gendocCmd, "doc", "Generate Markdown documentation for the Vorn CLI.",
      "Generate Markdown documentation for the Vorn CLI.\n"
      "\n"
      "This command is, mostly, used to create up-to-date documentation\n"
      "of Vorn's command-line interface.\n"
      "\n"
      "It creates one Markdown file per command with front matter suitable\n"
      "for rendering in Vorn.");
  set(genmanCmd, "man", "Generate man pages for the Vorn CLI",
      "This command automatically generates up-to-date man pages of Vorn's\n"
      "command-line interface. By default, it creates the man page files\n"
      "in the \"man\" directory under the current directory.");
}

}  // namespace

// Steps 1 to 5: run operations, the flags of benchmark, convert, gen autocomplete and gen doc.
void initOthersBeforeRoot() {
  // Texts and run operations are set ahead of the AddCommand calls, so a command linked to its
  // parent is already complete.
  initTexts();
  // Each function assigned here is declared in runs.h with the same parameters, the command and
  // its arguments; a new command needs that shape too.
  benchmark.Run = bench;
  check.Run = checkSite;
  toJSONCmd.Run = convertToJSON;
  toTOMLCmd.Run = convertToTOML;
  toYAMLCmd.Run = convertToYAML;
  genautocompleteCmd.Run = genAutocomplete;
  gendocCmd.Run = genDoc;
  genmanCmd.Run = genMan;
  listDraftsCmd.Run = listDrafts;
  listFutureCmd.Run = listFuture;
  config.Run = printConfig;
  version.Run = printVersion;
  // The five commands whose run operation belongs to their record.
  newCmd.Run = NewContent;
  newSiteCmd.Run = NewSite;
  newThemeCmd.Run = NewTheme;
  undraftCmd.Run = Undraft;
  importJekyllCmd.Run = importFromJekyll;

  // `benchmark` has no subcommands, so its flags are its own and not persistent ones.
  optset::FlagSet* b = benchmark.Flags();
  b->StringVar(&cpuProfilefile, "cpuprofile", "", "path/filename for the CPU profile file");
  b->StringVar(&memProfilefile, "memprofile", "", "path/filename for the memory profile file");
  b->IntVarP(&benchmarkTimes, "count", "n", 13, "number of times to build the site");

  // The three conversions hang below `convert`, which makes the persistent flags registered next
  // available to each of them.
  convertCmd.AddCommand({&toJSONCmd, &toTOMLCmd, &toYAMLCmd});
  // Persistent flags are accepted after the subcommand, as in `vorn convert toYAML -o out`.
  // Registered with Flags() they would belong to the bare `convert`, which runs nothing.
  optset::FlagSet* c = convertCmd.PersistentFlags();
  // An empty outputDir means that no output directory was given; the conversion then goes ahead
  // only with --unsafe, which rewrites the files in place.
  c->StringVarP(&outputDir, "output", "o", "", "filesystem path to write files to");
  c->BoolVar(&unsafe, "unsafe", false, "enable less safe operations, please backup first");

  optset::FlagSet* a = genautocompleteCmd.PersistentFlags();
  a->StringVar(&autocompleteTarget, "completionfile", "/etc/bash_completion.d/vorn.sh",
               "Autocompletion file");
  // The flag takes any text; the value is judged when the command runs, where `--type zsh` ends in
  // an error and no file.
  a->StringVar(&autocompleteType, "type", "bash",
               "Autocompletion type (currently only bash supported)");

  // The default applies only when the flag is left out. An explicit `--dir ""` reaches genDoc as
  // an empty string and is refused there.
  gendocCmd.PersistentFlags()->StringVar(&gendocdir, "dir", "/tmp/vorndoc/",
                                         "the directory to write the doc.");
}

// Steps 7 to 9: import, list and new.
void initOthersAfterRoot() {
  // Only links and flags are set from here on: the texts and run operations of these commands come
  // from initOthersBeforeRoot.
  importCmd.AddCommand(&importJekyllCmd);
  listCmd.AddCommand({&listDraftsCmd, &listFutureCmd});

  // `new` registers its flags as local ones, so `new site` needs its own --format. Both write
  // configFormat and must keep the same default, since the two registrations share that one
  // variable.
  newSiteCmd.Flags()->StringVarP(&configFormat, "format", "f", "toml",
                                 "config & frontmatter format");
  // No variable is bound to this flag, so its value has to be looked up by the name "force";
  // renaming it here means renaming it at the lookup.
  newSiteCmd.Flags()->Bool("force", false, "Init inside non-empty directory");
  newCmd.Flags()->StringVarP(&configFormat, "format", "f", "toml", "frontmatter format");
  // Empty means that no kind was asked for, and the section in the path decides: `new post/x.md`
  // looks for a post archetype, while `--kind note` wins over that section.
  newCmd.Flags()->StringVarP(&contentType, "kind", "k", "", "Content type to create");
  // newThemeCmd has no flags of its own; `vorn new theme NAME` takes just the name.
  newCmd.AddCommand({&newSiteCmd, &newThemeCmd});
}

}  // namespace vorn::commands
