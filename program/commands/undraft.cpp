// `vorn undraft`: the draft mark of one content file cleared and its date
// set to now, by editing those two lines of the front matter as text.
#include <sys/stat.h>
#include <cstring>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "commands/runs.h"
#include "gofmt/gofmt.h"
#include "gotime/gotime.h"
#include "helpers/reader.h"
#include "notelog/notelog.h"
#include "osfile/osfile.h"
#include "parser/parser.h"
#include "publish/publish.h"
#include "utils/utils.h"
#include "value/value.h"
#include "vornfs/vornfs.h"

namespace vorn::commands {

namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

// The key of a front-matter line, as TOML ("key = v"), YAML ("key: v") or
// JSON ("\"key\": v") write it; empty when the line holds no key.
std::string lineKey(std::string_view line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  line.remove_prefix(b);
  if (line.starts_with('"')) {
    size_t e = line.find('"', 1);
    return e == std::string_view::npos ? "" : std::string(line.substr(1, e - 1));
  }
  size_t e = line.find_first_of(" \t=:");
  return e == std::string_view::npos ? "" : std::string(line.substr(0, e));
}

}  // namespace

base::Result<std::string> undraftContent(const parser::Page& p) {
  parser::Decoded meta = p.Metadata();
  if (!meta.status.ok()) return meta.status.error();
  const std::string& fm = p.FrontMatter();
  if (fm.empty()) return base::Error("no front matter was found: nothing was finalized");

  std::string date;
  bool draft = false;
  if (const value::MapEntries* es = meta.value.unbox().entries()) {
    for (const auto& [k, raw] : *es) {
      value::Value v = raw.unbox();
      if (k.str() == "date" && v.isString()) date = std::string(v.str());
      if (k.str() == "draft") {
        if (!(v.kind() == value::Kind::Bool && v.boolValue()))
          return base::Error("not a Draft: nothing was done");
        draft = true;
      }
    }
  }
  if (!draft) return base::Error("not a Draft: nothing was done");
  if (fm.find('\n') == std::string::npos)
    return base::Error("unable to split FrontMatter into lines");

  const std::string now = gotime::Now().Format(gotime::RFC3339);
  std::string out;
  bool changed = false;
  size_t start = 0;
  while (true) {
    size_t nl = fm.find('\n', start);
    std::string line = fm.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Only the lines of the two keys change; a title that mentions a draft
    // stays as written.
    const std::string key = lineKey(line);
    if (key == "draft") {
      std::string cleared = replaceAll(line, "true", "false");
      changed = changed || cleared != line;
      line = std::move(cleared);
    } else if (key == "date" && !date.empty())
      line = replaceAll(line, date, now);
    out += line;
    out += '\n';
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // A true spelled otherwise (YAML's yes or on) is left as it is: writing
  // the file back would keep the draft while reporting it undrafted.
  if (!changed) return base::Error("the draft value is not written as true: nothing was done");
  out += p.Content();
  return out;
}

void Undraft(cmdtree::Command* cmd, const std::vector<std::string>& args) {
  InitializeConfig();
  if (args.empty()) {
    (void)cmd->Usage();
    notelog::FATAL.Fatalln("a piece of content needs to be specified");
  }
  const std::string& location = args[0];
  auto text = osfile::ReadFile(location);
  if (!text.ok()) {
    notelog::ERROR.Println(text.error().message());
    utils::Exit(-1);
  }
  auto p = parser::ReadFrom(*text);
  if (!p.ok()) {
    notelog::ERROR.Printf("%s: %s", location, p.error().message());
    utils::Exit(-1);
  }
  auto w = undraftContent(*p);
  if (!w.ok()) {
    notelog::ERROR.Printf("an error occurred while undrafting %q: %s", location,
                          w.error().message());
    utils::Exit(-1);
  }
  // A file that vanished meanwhile is not made again.
  struct stat info {};
  if (::stat(location.c_str(), &info) != 0) {
    notelog::ERROR.Printf("%q not be undrafted due to error opening file to save changes: %q\n",
                          location, std::string(std::strerror(errno)));
    utils::Exit(-1);
  }
  // Written beside the file and renamed over it, so a failed write leaves
  // the file as it was.
  helpers::StringReader r(*w);
  base::Status st = publish::replaceFileKeepingMode(*vornfs::OsFs(), location, r);
  if (!st.ok()) {
    // The message of the write names the temporary file beside it; what failed is the save.
    const std::string& msg = st.error().message();
    const size_t cause = msg.rfind(": ");
    notelog::ERROR.Printf("%q could not be undrafted: saving it failed: %s\n", location,
                          cause == std::string::npos ? msg : msg.substr(cause + 2));
    utils::Exit(-1);
  }
  notelog::FEEDBACK.Println(location, "undrafted");
}

}  // namespace vorn::commands
