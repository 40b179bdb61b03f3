// `vorn gen autocomplete|doc|man`: the bash completion script, Markdown pages
// and man pages of the program's own command tree.
#include <cctype>
#include <string>

#include "base/ascii.h"
#include "commands/commands.h"
#include "commands/fixedpath.h"
#include "commands/runs.h"
#include "gotime/gotime.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"

namespace vorn::commands {

namespace {

constexpr std::string_view kDefaultDocDir = "/tmp/vorndoc/";

std::string stripExt(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

void genAutocomplete(cmdtree::Command* cmd, const std::vector<std::string>&) {
  if (autocompleteType != "bash") notelog::FATAL.Fatalln("Only Bash is supported for now");
  base::Status st = cmd->Root()->GenBashCompletionFile(autocompleteTarget);
  if (!st.ok())
    notelog::FATAL.Fatalln("Failed to generate shell completion file:", st.error().message());
  notelog::FEEDBACK.Println("Bash completion file for Vorn saved to", autocompleteTarget);
}

void genDoc(cmdtree::Command* cmd, const std::vector<std::string>&) {
  // An empty name would become "/": the pages would land in the root directory.
  if (gendocdir.empty())
    notelog::FATAL.Fatalln("the directory to write the doc in (--dir) is empty");
  if (!gendocdir.ends_with('/')) gendocdir += "/";
  if (gendocdir == kDefaultDocDir) {
    // The default lies in the shared temporary directory: it must be a real
    // directory of this user, not one (or a link) another user put there.
    base::Status st = ensureOwnedDir(gendocdir);
    if (!st.ok()) notelog::FATAL.Fatalln(st.error().message());
  } else {
    // Made with its missing parents, as gen man makes man/.
    base::Status made = vornfs::OsFs()->MkdirAll(gendocdir, 0777);
    if (!made.ok()) notelog::FATAL.Fatalln(made.error().message());
  }
  const std::string now = gotime::Now().Format(gotime::RFC3339);
  notelog::FEEDBACK.Println("Generating Vorn command-line documentation in", gendocdir, "...");
  auto prepender = [now](const std::string& filename) {
    std::string name = filename;
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    const std::string base = stripExt(name);
    std::string title = base;
    for (char& c : title)
      if (c == '_') c = ' ';
    return "---\ndate: " + now + "\ntitle: \"" + title + "\"\nslug: " + base + "\nurl: /commands/" +
           base::AsciiLower(base) + "/\n---\n";
  };
  auto linkHandler = [](const std::string& name) {
    return "/commands/" + base::AsciiLower(stripExt(name)) + "/";
  };
  cmd->Root()->GenMarkdownTreeCustom(gendocdir, prepender, linkHandler);
  notelog::FEEDBACK.Println("Done.");
}

void genMan(cmdtree::Command* cmd, const std::vector<std::string>&) {
  cmdtree::Command* root = cmd->Root();
  root->DisableAutoGenTag = true;
  cmdtree::GenManHeader header;
  header.Section = "1";
  header.Manual = "Vorn Manual";
  header.Source = "Vorn " + helpers::VornVersion();
  notelog::FEEDBACK.Println("Generating Vorn man pages in", "man/", "...");
  // The generator writes into the directory; a fresh working directory has none yet.
  (void)vornfs::OsFs()->MkdirAll("man/", 0777);
  root->GenManTree(&header, "man/");
  notelog::FEEDBACK.Println("Done.");
}

}  // namespace vorn::commands
