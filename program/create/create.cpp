/*
 * Creates a content file from an archetype and, if an editor is configured, opens the result in
 * it. NewContent drives the work: it checks the name, takes a template from FindArchetype or the
 * built-in text, parses it, fills in date and title, and passes front matter and body to a page
 * that saves them. The save comes only after the name and front matter have passed their checks,
 * and runEditor starts only after the save, so an editor failure leaves the new file in place.
 * Directories, theme, format and editor come from confreg, which must be loaded first.
 */
#include "create/create.h"
#include "base/ascii.h"
#include "gofmt/gofmt.h"
#include "slashpath/slashpath.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "gotime/gotime.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "osfile/osfile.h"
#include "parser/parser.h"
#include "value/timeval.h"
#include "value/value.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/page.h"

// POSIX leaves this declaration to the program; runEditor passes it on so that the editor inherits
// the environment.
extern char** environ;

namespace vorn::create {

namespace {

// Used when no archetype is found or the found one cannot be read. It goes through the same
// parsing and checks as a user's file, so it must keep valid front matter.
constexpr std::string_view kBuiltinArchetype = "+++\n title = \"title\"\n draft = true \n+++\n";

// Compares in ASCII lower case, so "Title" matches "title". A value that is not a map has no
// entries and gives false.
bool hasKeyInsensitive(const value::Value& m, std::string_view key) {
  if (const value::MapEntries* es = m.entries()) {
    for (const auto& [k, v] : *es)
      if (base::AsciiLower(k.str()) == base::AsciiLower(key)) return true;
  }
  return false;
}

// Text of whitespace only returns early, since npos would break the length sum. For "  a b ", b is
// 2 and e is 4, so 3 characters are kept: "a b".
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Directories form the outer loop and names the inner one, so the site's default.md wins over a
// theme's post.md. For kind "post" each directory is tried with post.md, post, default.md,
// default.
std::string FindArchetype(const std::string& kind) {
  std::vector<std::string> search{helpers::AbsPathify(confreg::GetString("archetypeDir"))};
  const std::string theme = confreg::GetString("theme");
  if (!theme.empty()) {
    std::string themeDir = slashpath::Join(helpers::AbsPathify("themes/" + theme), "/archetypes/");
    struct stat st {};
    // Only a missing directory is reported and left out. After any other stat failure it is still
    // searched, and each candidate is then judged by its own Stat.
    if (::stat(themeDir.c_str(), &st) != 0 && errno == ENOENT)
      notelog::ERROR.Println("Unable to find archetypes directory for theme :", theme, "in",
                             themeDir);
    else
      search.push_back(themeDir);
  }
  std::vector<std::string> names;
  // Without this test an empty kind would look for ".md" and for the directory itself.
  if (!kind.empty()) names = {kind + ".md", kind};
  names.push_back("default.md");
  names.push_back("default");
  std::shared_ptr<vfs::Fs> fs = vornfs::SourceFs();
  for (const std::string& dir : search) {
    for (const std::string& n : names) {
      std::string cur = slashpath::Join(dir, n);
      notelog::DEBUG.Println("checking", cur, "for archetypes");
      // A directory of that name holds no archetype: the next candidate may.
      auto info = fs->Stat(cur);
      if (info.ok() && !info->IsDir()) {
        notelog::INFO.Println("curpath: " + cur);
        return cur;
      }
    }
  }
  return "";
}

// The editor value is one program name, searched in PATH when it has no slash. It is not split at
// spaces, so "ed -s" would be looked up as a single name.
base::Status runEditor(const std::string& editor, const std::string& path) {
  std::vector<char*> argv{const_cast<char*>(editor.c_str()), const_cast<char*>(path.c_str()),
                          nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, editor.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) return base::Error("exec: \"" + editor + "\": " + std::strerror(rc));
  int status = 0;
  // A signal can interrupt the wait while the editor still runs; retrying on EINTR avoids
  // returning early and leaving the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  // With no option flags waitpid reports only ended children, so one that did not exit was killed
  // by a signal.
  return base::Error("signal: " + std::string(strsignal(WTERMSIG(status))));
}

base::Status NewContent(const std::string& kind, const std::string& name) {
  notelog::INFO.Println("attempting to create ", name, "of", kind);
  // The name is relative to the content directory, and the new file stays in it.
  const size_t lead = name.find_first_not_of('/');
  // Leading slashes are dropped before cleaning, because a rooted path would swallow its "..":
  // "/../x" becomes "../x" and is refused below. The cleaned form serves these checks only; the
  // page and target use name.
  const std::string rel = lead == std::string::npos ? "" : slashpath::Clean(name.substr(lead));
  // The slash in "../" matters: a file called "..notes.md" is allowed.
  if (rel == ".." || rel.starts_with("../"))
    return base::Error(name + " is outside the content directory");
  if (rel.empty() || rel == ".") return base::Error(name + " names no content file");

  std::string location = FindArchetype(kind);
  std::string archetype(kBuiltinArchetype);
  if (!location.empty()) {
    auto text = osfile::ReadFile(location);
    if (!text.ok())
      notelog::ERROR.Println(text.error().message());
    else
      archetype = std::move(*text);
  }

  // The parser's message has the line but not the file; the archetype is
  // the user's, so name it.
  const std::string source = location.empty() ? "built-in archetype" : location;
  auto psr = parser::ReadFrom(archetype);
  if (!psr.ok()) return psr.error().wrap(source);
  parser::Decoded meta = psr->Metadata();
  if (!meta.status.ok()) return meta.status.error().wrap(source);

  if (meta.value.absent() || meta.value.isNull()) {
    return base::Error("Error processing archetype file: " + source +
                       " has no front matter; begin it with a front matter block, which may be "
                       "empty (\"+++\" lines for TOML, \"---\" for YAML)");
  }
  auto conv = coerce::ToStringMapE(meta.value);
  if (!conv.ok()) {
    return base::Error("Error processing archetype file: " + source +
                       ": its front matter is not a table of keys and values");
  }
  value::Value metadata = conv.value;
  // The loop below dereferences entries(), so front matter without keys has to become an empty map
  // first.
  if (metadata.absent() || metadata.isNull()) metadata = value::Value::anyMap();

  const gotime::Time now = gotime::Now();
  const std::string title = trim(helpers::MakeTitle(helpers::Filename(name)));
  // Keys are copied first because set changes the map being walked. A matching key keeps its
  // spelling: "Title" is overwritten in place, and "title" is added only if no spelling of it
  // exists.
  std::vector<value::Value> keys;
  for (const auto& [k, v] : *metadata.entries()) keys.push_back(k);
  for (const value::Value& k : keys) {
    const std::string l = base::AsciiLower(k.str());
    if (l == "date") metadata.set(k, value::timeValue(now));
    if (l == "title") metadata.set(k, value::Value::string(title));
  }
  if (!hasKeyInsensitive(metadata, "date")) metadata.set("date", value::timeValue(now));
  if (!hasKeyInsensitive(metadata, "title")) metadata.set("title", value::Value::string(title));

  auto page = vornlib::Page::NewPage(name);
  if (!page.ok()) return page.error();

  // In these three formats the date is stored as RFC 3339 text instead of a time value, made from
  // the same now.
  const std::string format = parser::FormatSanitize(confreg::GetString("MetaDataFormat"));
  if (format == "json" || format == "yaml" || format == "toml")
    metadata.set("date", value::Value::string(now.Format(gotime::RFC3339)));

  (void)(*page)->SetSourceMetaData(metadata, parser::FormatToLeadRune(format));
  (*page)->SetSourceContent(psr->Content());
  const std::string target = slashpath::Join(confreg::GetString("contentDir"), name);
  // A failed save returns here, before the "created" message and the editor.
  VORN_RETURN_IF_ERROR((*page)->SafeSaveSourceAs(target));

  const std::string abs = helpers::AbsPathify(target);
  notelog::FEEDBACK.Println(abs, "created");

  const std::string editor = confreg::GetString("NewContentEditor");
  if (!editor.empty()) {
    notelog::FEEDBACK.Printf("Editing %s in %s.\n", name, editor);
    // Blocks until the editor ends. Its failure is returned as an error even though the file was
    // saved, so the message says where the file is.
    if (base::Status st = runEditor(editor, abs); !st.ok()) {
      return base::Error(gofmt::Sprintf(
          "the editor %q failed on %s (%s); the file is there: edit it with another editor, "
          "or set one with --editor or NewContentEditor",
          editor, abs, st.error().message()));
    }
  }
  return {};
}

}  // namespace vorn::create
