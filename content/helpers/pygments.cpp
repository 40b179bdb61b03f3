/*
 * Produces highlighted HTML by running an external program and, when a cache directory is set,
 * stores the result for later calls. Highlight relies on TryHighlight and supplies the escaped
 * fallback. TryHighlight finds the program, merges the options into one canonical text, hashes it
 * with the code and language, and tries the cache before it runs anything. The options must be
 * merged before hashing, or equal settings would get different cache names. A failed cache lookup
 * or read ends the attempt, while a failed cache write is only logged.
 */
#include "helpers/pygments.h"

#include <unistd.h>

#include <atomic>
#include <random>
#include <set>

#include "confreg/confreg.h"
#include "helpers/digest.h"
#include "helpers/exec.h"
#include "helpers/path.h"
#include "htmlent/htmlent.h"
#include "notelog/notelog.h"
#include "slashpath/slashpath.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"

namespace vorn::helpers {

namespace {

// The names are in lower case because parseOptions lowers a key before looking it up.
const std::set<std::string, std::less<>>& pygmentsKeywords() {
  static const std::set<std::string, std::less<>> k = {
      "style", "encoding", "noclasses", "hl_lines", "linenos", "classprefix", "startinline"};
  return k;
}

// Removes spaces only, not tabs or line ends. The result points into s, whose bytes must outlive
// it.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  // 'A' is 65 and 'a' is 97, hence 32. Bytes outside A to Z stay, so UTF-8 text survives.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Empty pieces are kept and there is always at least one: "" gives one piece and "a,,b" gives
// three. parseOptions depends on this when it reads kv[0] unchecked. The pieces point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  for (;;) {
    const size_t j = s.find(sep, i);
    if (j == std::string_view::npos) {
      parts.push_back(s.substr(i));
      return parts;
    }
    parts.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

// A name no other writer uses, in the cache directory.
std::string temporaryName(const std::string& target) {
  // The process id separates processes and the shared atomic counter separates calls within one.
  // The generator is per thread, so it needs no lock.
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rng() & 0xFFFFFF);
}

// Writes the cache file through a temporary name and a rename, so that a
// concurrent reader sees either no file or the whole file.
base::Status writeCacheFile(vfs::Fs& fs, const std::string& path, std::string_view data) {
  const std::string tmp = temporaryName(path);
  // Exclusive creation fails on an existing name instead of writing into another writer's file.
  auto f = fs.OpenFile(tmp, vfs::kOpenWriteOnly | vfs::kOpenCreate | vfs::kOpenExclusive, 0600);
  if (!f.ok()) return f.error();
  base::Status st;
  std::string_view rest = data;
  while (!rest.empty()) {
    auto w = (*f)->Write(rest);
    if (!w.ok()) {
      st = w.error();
      break;
    }
    // A write may take only part of the data; the loop continues with what is left.
    rest.remove_prefix(*w);
  }
  // The file is closed even after a failed write, and the earlier error wins. The rename waits for
  // a successful close, so incomplete data never gets the final name.
  base::Status closed = (*f)->Close();
  if (st.ok()) st = closed;
  if (st.ok()) st = fs.Rename(tmp, path);
  if (!st.ok()) (void)fs.Remove(tmp);
  return st;
}

}  // namespace

bool HasPygments() { return LookPath("pygmentize").ok(); }

// Pairs are stored as they are parsed, so a later duplicate replaces an earlier one, and those
// before a bad piece remain in the map when the error is returned.
base::Status parseOptions(PygmentsOptions& options, std::string_view in) {
  in = trimBlanks(in);
  if (in.empty()) return base::OkStatus();
  for (std::string_view piece : split(in, ',')) {
    const auto kv = split(piece, '=');
    const std::string key = asciiLower(trimBlanks(kv[0]));
    // Exactly one "=" is required: "style" and "style=a=b" both fail, as does the empty piece
    // after a trailing comma. A value can therefore hold neither "=" nor ",".
    if (kv.size() != 2 || !pygmentsKeywords().count(key)) {
      return base::Error("invalid Pygments option: " + key);
    }
    // Only the key is trimmed and lowered: "Style = vs" stores " vs" under style.
    options[key] = std::string(kv[1]);
  }
  return base::OkStatus();
}

std::string createOptionsString(const PygmentsOptions& options) {
  std::string out;
  for (const auto& [k, v] : options) {  // std::map: keys in byte order
    if (!out.empty()) out.push_back(',');
    out += k;
    out.push_back('=');
    out += v;
  }
  return out;
}

base::Result<PygmentsOptions> parseDefaultPygmentsOpts() {
  PygmentsOptions options;
  VORN_RETURN_IF_ERROR(parseOptions(options, confreg::GetString("PygmentsOptions")));
  if (confreg::IsSet("PygmentsStyle")) options["style"] = confreg::GetString("PygmentsStyle");
  if (confreg::IsSet("PygmentsUseClasses")) {
    // The setting and the option have opposite senses, hence the swap. When the setting is absent,
    // a noclasses value from PygmentsOptions stands.
    options["noclasses"] = confreg::GetBool("PygmentsUseClasses") ? "false" : "true";
  }
  if (!options.count("encoding")) options["encoding"] = "utf8";
  return options;
}

base::Result<std::string> parsePygmentsOpts(std::string_view in) {
  // The defaults go in first so that the call's pairs overwrite them.
  VORN_ASSIGN_OR_RETURN(PygmentsOptions options, parseDefaultPygmentsOpts());
  VORN_RETURN_IF_ERROR(parseOptions(options, in));
  return createOptionsString(options);
}

std::optional<std::string> TryHighlight(std::string_view code, std::string_view lang,
                                        std::string_view optsStr) {
  // Looked up before the cache, so without the program even a stored result is not used.
  auto program = LookPath("pygmentize");
  if (!program.ok()) {
    notelog::WARN.Println("Highlighting requires Pygments to be installed and in the path");
    return std::nullopt;
  }
  auto options = parsePygmentsOpts(optsStr);
  if (!options.ok()) {
    notelog::ERROR.emit(options.error().message());
    return std::nullopt;
  }

  digest::Sha1 sha;
  sha.update(code);
  sha.update(lang);
  sha.update(*options);
  const std::string digestHex = digest::hex(sha.finish());

  const std::shared_ptr<vfs::Fs> osFs = vornfs::OsFs();
  std::string cacheFile;
  const std::string cacheDir = confreg::GetString("CacheDir");
  // Without a cache directory cacheFile stays empty, which also skips the storing step at the end.
  if (!cacheDir.empty()) {
    cacheFile = slashpath::Join(cacheDir, "pygments-" + digestHex);
    auto exists = Exists(cacheFile, *osFs);
    if (!exists.ok()) {
      notelog::ERROR.emit(exists.error().message());
      return std::nullopt;
    }
    if (*exists) {
      auto cached = vfs::ReadFile(*osFs, cacheFile);
      if (!cached.ok()) {
        notelog::ERROR.emit(cached.error().message());
        return std::nullopt;
      }
      return std::move(cached).value();
    }
  }

  std::vector<std::string> args;
  args.push_back(lang.empty() ? std::string("-g") : "-l" + std::string(lang));
  args.push_back("-fhtml");
  args.push_back("-O");
  args.push_back(*options);
  RunOutput run = RunProgram(*program, args, code, true);
  if (!run.status.ok()) {
    // The program's own error text is preferred; after a timeout, or when it wrote none, the run
    // status is logged instead.
    notelog::ERROR.emit(run.timedOut || run.stderrText.empty() ? run.status.error().message()
                                                               : run.stderrText);
    return std::nullopt;
  }

  std::string str = std::move(run.stdoutText);
  if (!lang.empty()) {
    const size_t pre = str.find("<pre>");
    if (pre != std::string::npos) {
      // The language comes from page text: escaped, it cannot leave the attribute.
      const std::string l = htmlent::Escape(lang);
      // The 5 is the length of "<pre>", and 6 below that of "</pre>". This happens before storing,
      // so a cache hit needs no further work.
      str.replace(pre, 5, "<pre><code class=\"language-" + l + "\" data-lang=\"" + l + "\">");
      const size_t close = str.find("</pre>");
      if (close != std::string::npos) str.replace(close, 6, "</code></pre>");
    }
  }

  if (!cacheFile.empty()) {
    base::Status st = osFs->MkdirAll(slashpath::Dir(cacheFile), 0700);
    if (st.ok()) st = writeCacheFile(*osFs, cacheFile, str);
    // The HTML is already complete, so a cache that cannot be written costs only a new run next
    // time.
    if (!st.ok()) notelog::ERROR.emit(st.error().message());
  }
  return str;
}

std::string Highlight(std::string_view code, std::string_view lang, std::string_view optsStr) {
  auto highlighted = TryHighlight(code, lang, optsStr);
  // The test is on the optional, not on its text: empty output from a successful run is returned
  // as it is.
  if (highlighted) return std::move(*highlighted);
  return htmlent::Escape(code);
}

}  // namespace vorn::helpers
