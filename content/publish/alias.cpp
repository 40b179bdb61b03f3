// Alias redirect pages.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bufferpool/bufferpool.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "publish/publish.h"
#include "slashpath/slashpath.h"
#include "value/record.h"
#include "vornfs/vornfs.h"

namespace vorn::publish {

// The permalink stands twice, in an href and in the refresh content, and the HTML-mode engine
// escapes each place by its own rules. A test pins the length at 219 bytes and the page byte for
// byte.
const std::string_view kAliasTemplate =
    "<!DOCTYPE html><html><head><link rel=\"canonical\" href=\"{{ .Permalink }}\"/>"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
    "<meta http-equiv=\"refresh\" content=\"0;url={{ .Permalink }}\" /></head></html>";

const std::string_view kAliasXHTMLTemplate =
    "<!DOCTYPE html><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
    "<link rel=\"canonical\" href=\"{{ .Permalink }}\"/>"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
    "<meta http-equiv=\"refresh\" content=\"0;url={{ .Permalink }}\" /></head></html>";

const std::string_view reservedNames[22] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

namespace {

// Registers the Permalink field so that templates can look it up by name. The static initialiser
// runs once even when several threads publish at the same time; later calls only read the pointer.
const value::Type* aliasNodeType() {
  static const value::Type* t = [] {
    const value::Type* type = value::declareRecord<AliasNode>("target.AliasNode");
    value::RecordBuilder<AliasNode>().field("Permalink", &AliasNode::Permalink);
    return type;
  }();
  return t;
}

// The two built-in texts are fixed: failing to parse them is a defect of
// the program, reported at once.
gotmpl::Template makeDefaultAliasTemplates() {
  gotmpl::Template set = gotmpl::New("alias", gotmpl::Mode::kHTML);
  base::Status st = set.Parse(kAliasTemplate);
  if (st.ok()) st = set.New("alias-xhtml").Parse(kAliasXHTMLTemplate);
  if (!st.ok()) {
    std::fprintf(stderr, "alias templates: %s\n", st.error().message().c_str());
    std::abort();
  }
  return set;
}

bool hasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// The WARN lines for names that Windows file systems reject; never a refusal.
void warnAboutWindowsNames(std::string_view received, std::string_view cleaned) {
  if (cleaned.find_first_of(":*?\"<>|") != std::string_view::npos) {
    notelog::WARN.Printf("Alias \"%s\" contains invalid characters on Windows: : * ? \" < > |",
                         std::string(received));
  }
  for (char c : cleaned) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed and would
    // count as control codes, so non-ASCII names would warn. Each control character gets its own
    // line: two in one alias give two warnings.
    if (static_cast<unsigned char>(c) < 0x20) {
      notelog::WARN.Printf(
          "Alias \"%s\" contains ASCII control code (0x00 to 0x1F), invalid on Windows: : * ? \" "
          "< > |",
          std::string(received));
    }
  }
  size_t i = 0;
  // For docs/CON/x, ten characters long, i goes 0, 5, 9 and then 11, which ends the loop. A
  // leading slash gives an empty first component, which matches none of the checks.
  while (i <= cleaned.size()) {
    size_t end = cleaned.find('/', i);
    if (end == std::string_view::npos) end = cleaned.size();
    std::string_view comp = cleaned.substr(i, end - i);
    if (!comp.empty() && (comp.back() == ' ' || comp.back() == '.')) {
      notelog::WARN.Printf(
          "Alias \"%s\" contains component with a trailing space or period, problematic on "
          "Windows",
          std::string(received));
    }
    for (std::string_view name : reservedNames) {
      if (comp == name) {
        notelog::WARN.Printf("Alias \"%s\" contains component with reserved name \"%s\" on Windows",
                             std::string(received), std::string(name));
        break;
      }
    }
    i = end + 1;
  }
}

}  // namespace

const gotmpl::Template& DefaultAliasTemplates() {
  static const gotmpl::Template set = makeDefaultAliasTemplates();
  return set;
}

// Checks the alias and gives the file's path below PublishDir, without a leading slash:
// /a/./b//c/../d is cleaned to /a/b/d and becomes a/b/d/index.html. Translate and Publish both go
// through here, so they refuse the same aliases and log the same warnings.
base::Result<std::string> HTMLRedirectAlias::translateRelative(std::string_view alias) const {
  const std::string received(alias);
  if (alias.empty()) return base::Error("Alias \"\" is an empty string");

  std::string cleaned = slashpath::Clean(alias);
  if (cleaned == "/") {
    return base::Error("Alias \"" + received + "\" resolves to website root directory");
  }
  // After cleaning, ".." can only stand first; the shared check also sees
  // through encoded forms of it.
  if (cleaned == ".." || cleaned.starts_with("../") || !publishRelative(cleaned).ok()) {
    return base::Error("Alias \"" + received + "\" traverses outside the website root directory",
                       kOutsidePublishDir);
  }

  warnAboutWindowsNames(received, cleaned);

  std::string rel = cleaned.starts_with('/') ? cleaned.substr(1) : cleaned;
  if (!hasSuffix(rel, ".html") && !hasSuffix(rel, ".xhtml")) rel += "/index.html";
  if (rel != received) {
    notelog::INFO.Printf("Alias \"%s\" translated to \"%s\"\n", received, rel);
  }
  return rel;
}

base::Result<std::string> HTMLRedirectAlias::Translate(std::string_view alias) const {
  VORN_ASSIGN_OR_RETURN(std::string rel, translateRelative(alias));
  return slashpath::Join(PublishDir, rel);
}

base::Status HTMLRedirectAlias::Publish(std::string_view alias, std::string_view permalink) const {
  auto rel = translateRelative(alias);
  if (!rel.ok()) {
    notelog::ERROR.Printf("%s, skipping.", rel.error().message());
    // A refused alias is logged and counts as success, so one bad alias does not stop the caller;
    // template and write errors are returned.
    return base::OkStatus();
  }
  const std::string file = slashpath::Join(PublishDir, *rel);
  const char* name = hasSuffix(file, ".xhtml") ? "alias-xhtml" : "alias";
  const gotmpl::Template& set = Templates ? Templates : DefaultAliasTemplates();

  auto node = std::make_shared<AliasNode>();
  // Two leading slashes mean a link to another host, which must stay as it is. For
  // old/a/index.html and /post/a/ the dotted path is ../../ and the permalink's own slash is
  // dropped, giving ../../post/a/.
  const bool fromRoot = permalink.starts_with('/') && !permalink.starts_with("//");
  node->Permalink = RelativeURLs && fromRoot
                        ? helpers::GetDottedRelativePath(*rel) + std::string(permalink.substr(1))
                        : std::string(permalink);
  aliasNodeType();
  bufferpool::Borrowed page;
  // The page is rendered in full before the destination is touched, so a template error leaves no
  // file behind.
  VORN_RETURN_IF_ERROR(set.ExecuteTemplate(page.get(), name, value::refOf(node)));

  helpers::StringReader r(*page);
  auto fs = Destination ? Destination : vornfs::DestinationFS();
  return writeFileAtomically(*fs, file, r);
}

}  // namespace vorn::publish
