/*
 * Turns a render request into HTML by picking an engine from the context's PageFmt and handing it
 * the text with options built for that page. The Markdown and Mmark set-ups take the option record
 * from getConfig and the remaining texts and switches from the site settings. Records come from
 * name and value pairs, which decodeEntries matches to fields through kFields. Both engines send
 * code blocks back through a hook that ends in highlightBlock. Some records, settings and options
 * are kept per thread, so a kept one must be renewed when the settings generation moves on, and
 * must not be refilled while a render is reading it.
 */
#include "helpers/render.h"

#include <map>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "helpers/external.h"
#include "helpers/pygments.h"
#include "helpers/unicode.h"
#include "htmlent/htmlent.h"
#include "notelog/notelog.h"
#include "value/record.h"

namespace vorn::helpers {

using value::Value;

namespace {

// ---- Option decoding ------------------------------------------------------------------------

enum class FieldKind { Bool, List };

// One option a table can set. The kind says which member pointer is in use; the other is nullptr.
// applyEntry goes by kind alone and does not test the pointer, so a row whose kind and pointer
// disagree would dereference a null member pointer.
struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  bool Blackfriday::*flag;
  std::vector<std::string> Blackfriday::*list;
};

// An option without a row here is skipped by decodeEntries as unknown. The spelling in a row is
// the one error texts show, whatever case the site's table used.
const FieldSpec kFields[] = {
    {"Smartypants", FieldKind::Bool, &Blackfriday::Smartypants, nullptr},
    {"AngledQuotes", FieldKind::Bool, &Blackfriday::AngledQuotes, nullptr},
    {"Fractions", FieldKind::Bool, &Blackfriday::Fractions, nullptr},
    {"HrefTargetBlank", FieldKind::Bool, &Blackfriday::HrefTargetBlank, nullptr},
    {"SmartDashes", FieldKind::Bool, &Blackfriday::SmartDashes, nullptr},
    {"LatexDashes", FieldKind::Bool, &Blackfriday::LatexDashes, nullptr},
    {"PlainIDAnchors", FieldKind::Bool, &Blackfriday::PlainIDAnchors, nullptr},
    {"Extensions", FieldKind::List, nullptr, &Blackfriday::Extensions},
    {"ExtensionsMask", FieldKind::List, nullptr, &Blackfriday::ExtensionsMask},
};

// Lowers both names before comparing, so "SMARTDASHES" finds SmartDashes. The result points into
// the static kFields table and stays valid; null means an unknown option.
const FieldSpec* fieldFor(std::string_view name) {
  const std::string l = uni::toLowerString(name);
  for (const auto& f : kFields) {
    if (uni::toLowerString(f.name) == l) return &f;
  }
  return nullptr;
}

std::string typeNameOf(const Value& v) { return v.typeName(); }

// Applies one entry; an error text when its value has the wrong type.
std::string applyEntry(const FieldSpec& f, const Value& raw, Blackfriday& into) {
  // The kind checks, here and for list elements, look at the unboxed value.
  const Value v = raw.unbox();
  if (f.kind == FieldKind::Bool) {
    if (v.kind() != value::Kind::Bool) {
      return "'" + std::string(f.name) + "' expected type 'bool', got unconvertible type '" +
             typeNameOf(v) + "'";
    }
    into.*f.flag = v.boolValue();
    return "";
  }
  if (v.kind() != value::Kind::List && v.kind() != value::Kind::Array) {
    return "'" + std::string(f.name) + "': source data must be an array or slice, got " +
           typeNameOf(v);
  }
  // The elements are gathered aside and assigned only when the whole list has passed, so ["a", 1]
  // reports an error for index 1 and leaves the field as it was, not half filled.
  std::vector<std::string> items;
  for (size_t i = 0; i < v.len(); ++i) {
    const Value e = v.index(i).unbox();
    if (e.kind() != value::Kind::String) {
      return "'" + std::string(f.name) + "[" + std::to_string(i) +
             "]' expected type 'string', got unconvertible type '" + typeNameOf(e) + "'";
    }
    items.emplace_back(e.str());
  }
  into.*f.list = std::move(items);
  return "";
}

// Flattens a table into pairs that own their key text, because the converted map is local to this
// function. A value that yields no map entries gives an empty list.
std::vector<std::pair<std::string, Value>> tableEntries(const Value& table) {
  std::vector<std::pair<std::string, Value>> out;
  if (table.unbox().absent()) return out;  // no table: nothing to coerce or report
  const Value m = coerce::ToStringMap(table);
  if (const auto* entries = m.entries()) {
    for (const auto& [k, v] : *entries) out.emplace_back(std::string(k.str()), v);
  }
  return out;
}

base::Status decodeEntries(const std::vector<std::pair<std::string, Value>>& entries,
                           Blackfriday& into) {
  std::vector<std::string> errors;
  // A bad entry does not stop the loop: the good ones before and after it still reach the record,
  // and one message gathers the failures. If two names fold to the same field, the later entry
  // wins.
  for (const auto& [name, v] : entries) {
    const FieldSpec* f = fieldFor(name);
    if (!f) continue;
    std::string err = applyEntry(*f, v, into);
    if (!err.empty()) errors.push_back(std::move(err));
  }
  if (errors.empty()) return base::OkStatus();
  std::string msg = std::to_string(errors.size()) + " error(s) decoding:\n";
  // With one failure the text is "1 error(s) decoding:", an empty line, then "* " and the error.
  for (const auto& e : errors) msg += "\n* " + e;
  return base::Error(msg);
}

// ---- Code blocks ----------------------------------------------------------------------------

// The settings the renderers read for every page. While the settings are frozen they
// are read once per thread and settings generation; outside a frozen scope, on every call.
struct RendererSettings {
  std::string footnoteAnchorPrefix;
  std::string footnoteReturnLinkContents;
  std::string pygmentsOptions;
  bool pygmentsCodeFences = false;
};

// The reference is to per-thread storage that a later call on the same thread may rewrite, so it
// is meant for use at once, not for keeping.
const RendererSettings& rendererSettings() {
  thread_local RendererSettings kept;
  thread_local uint64_t keptGen = 0;
  const uint64_t gen = confreg::FrozenGeneration();
  // Generation 0 means the settings are not frozen. It is tested first because keptGen also starts
  // at 0, and equality alone would then return the empty initial values.
  if (gen == 0 || gen != keptGen) {
    kept.footnoteAnchorPrefix = confreg::GetString("FootnoteAnchorPrefix");
    kept.footnoteReturnLinkContents = confreg::GetString("FootnoteReturnLinkContents");
    kept.pygmentsOptions = confreg::GetString("PygmentsOptions");
    kept.pygmentsCodeFences = confreg::GetBool("PygmentsCodeFences");
    keptGen = gen;
  }
  return kept;
}

// Highlighted code for a code block, or nothing for the renderer's own
// (escaped) block: when "PygmentsCodeFences" is off, and when the
// highlighter fails.
std::optional<std::string> highlightBlock(std::string_view code, std::string_view lang,
                                          std::string_view options) {
  if (!rendererSettings().pygmentsCodeFences) return std::nullopt;
  // The highlighter needs plain source text, so character references are decoded first: "x &lt; y"
  // is sent as "x < y".
  return TryHighlight(htmlent::Unescape(code), lang, options);
}

}  // namespace

// Adds no defaults: an option missing from the table keeps what `into` already holds, so a smaller
// table can be laid over a filled record. An absent table succeeds and changes nothing.
base::Status DecodeBlackfriday(const Value& table, Blackfriday& into) {
  return decodeEntries(tableEntries(table), into);
}

namespace {

// NewBlackfriday, telling whether the site's table decoded cleanly.
std::shared_ptr<Blackfriday> newBlackfriday(bool& clean) {
  // Defaults first, then the site's entries; a site entry replaces a
  // default of the same option whatever the case of either name.
  // Made per page: the defaults are shared, and copied only when the site changes some.
  static const std::vector<std::pair<std::string, Value>> defaults = {
      {"smartypants", Value::boolean(true)},     {"angledQuotes", Value::boolean(false)},
      {"fractions", Value::boolean(true)},       {"hrefTargetBlank", Value::boolean(false)},
      {"smartDashes", Value::boolean(true)},     {"latexDashes", Value::boolean(true)},
      {"plainIDAnchors", Value::boolean(false)},
  };
  auto site = tableEntries(confreg::GetStringMap("blackfriday"));
  std::vector<std::pair<std::string, Value>> table;
  if (!site.empty()) {
    table = defaults;
    for (auto& [name, v] : site) {
      const std::string l = uni::toLowerString(name);
      // The default is removed, not just overridden later. If it stayed, a site value of the wrong
      // type would fail and leave the default true in force; with it gone, the field keeps the
      // struct's false. Site names that differ only in case also collapse here to the last one.
      std::erase_if(table, [&](const auto& e) { return uni::toLowerString(e.first) == l; });
      table.emplace_back(std::move(name), std::move(v));
    }
  }
  auto config = std::make_shared<Blackfriday>();
  // Moving the pairs out of `site` did not change its size, so empty() still tells which list to
  // use. Both are lvalues, so the choice binds a reference and copies neither.
  base::Status st = decodeEntries(site.empty() ? defaults : table, *config);
  clean = st.ok();
  if (!st.ok())
    notelog::FATAL.Printf("Failed to get site rendering config\n%s", st.error().message());
  return config;
}

}  // namespace

// Gives a new record at each call, which the caller may change. The clean flag is dropped because
// a failure has already been logged.
std::shared_ptr<Blackfriday> NewBlackfriday() {
  bool clean = true;
  return newBlackfriday(clean);
}

std::shared_ptr<const Blackfriday> SiteBlackfriday() {
  const uint64_t gen = confreg::FrozenGeneration();
  bool clean = true;
  // Outside a frozen scope the table may change between calls, so nothing is kept and each call
  // decodes afresh.
  if (gen == 0) return newBlackfriday(clean);
  // One per thread and generation: pages on a worker share it without a lock.
  thread_local std::shared_ptr<const Blackfriday> kept;
  thread_local uint64_t keptGen = 0;
  if (kept && keptGen == gen) return kept;
  std::shared_ptr<const Blackfriday> fresh = newBlackfriday(clean);
  // A table that fails is reported for each page, as when nothing is kept.
  if (clean) {
    // Record and generation are stored together. After a failed decode both keep their older
    // values, so the next call misses again and decodes once more.
    kept = fresh;
    keptGen = gen;
  }
  return fresh;
}

Value BlackfridayValue(std::shared_ptr<Blackfriday> config) {
  // The function-local static registers the type and its fields on the first call, once even with
  // several threads, and before refOf needs the type.
  static const value::Type* type = [] {
    const value::Type* t = value::declareRecord<Blackfriday>("helpers.Blackfriday");
    value::RecordBuilder<Blackfriday>()
        .field("Smartypants", &Blackfriday::Smartypants)
        .field("AngledQuotes", &Blackfriday::AngledQuotes)
        .field("Fractions", &Blackfriday::Fractions)
        .field("HrefTargetBlank", &Blackfriday::HrefTargetBlank)
        .field("SmartDashes", &Blackfriday::SmartDashes)
        .field("LatexDashes", &Blackfriday::LatexDashes)
        .field("PlainIDAnchors", &Blackfriday::PlainIDAnchors)
        .field("Extensions", &Blackfriday::Extensions)
        .field("ExtensionsMask", &Blackfriday::ExtensionsMask);
    return t;
  }();
  (void)type;
  return value::refOf<Blackfriday>(std::move(config));
}

const Blackfriday& RenderingContext::getConfig() {
  // Going through configInit lets threads share one context: one of them fills Config and the
  // others see the same record. A Config set by the caller is left alone.
  configInit.call([this] {
    if (!Config) Config = NewBlackfriday();
  });
  return *Config;
}

// ---- Markdown -------------------------------------------------------------------------------

uint32_t getMarkdownExtensions(RenderingContext& ctx) {
  const Blackfriday& c = ctx.getConfig();
  uint32_t flags = markdown::kDefaultExtensions;
  for (const auto& name : c.Extensions) {
    if (auto bit = markdown::ExtensionBit(name)) flags |= *bit;
  }
  // Masking comes after adding, so a name in both lists ends up off. From 0xAA5F, "hardLineBreak"
  // gives 0xAADF, and masking "tables" then gives 0xAADD.
  for (const auto& name : c.ExtensionsMask) {
    if (auto bit = markdown::ExtensionBit(name)) flags &= ~*bit;
  }
  return flags;
}

namespace {

// Sets every field GetHTMLRenderer sets, reusing the room the strings of `o` already have.
void fillHTMLRenderer(markdown::Options& o, uint32_t defaultFlags, RenderingContext& ctx) {
  const Blackfriday& c = ctx.getConfig();
  const RendererSettings& settings = rendererSettings();
  o.params.footnoteReturnLinkContents = settings.footnoteReturnLinkContents;
  std::string& prefix = o.params.footnoteAnchorPrefix;
  // `o` may still hold the previous page's strings, and the branch below appends, so both must be
  // emptied first. With DocumentID "d" and the site prefix "p-", the prefix becomes "d:p-" and the
  // header suffix ":d".
  prefix.clear();
  o.params.headerIdSuffix.clear();
  if (!ctx.DocumentID.empty() && !c.PlainIDAnchors) {
    prefix.append(ctx.DocumentID).append(":").append(settings.footnoteAnchorPrefix);
    o.params.headerIdSuffix.append(":").append(ctx.DocumentID);
  } else {
    prefix = settings.footnoteAnchorPrefix;
  }
  // The option bits are set independently: Fractions adds its bit even when Smartypants is off.
  uint32_t flags = defaultFlags | markdown::kHtmlUseXhtml | markdown::kHtmlFootnoteReturnLinks;
  if (c.Smartypants) flags |= markdown::kHtmlUseSmartypants;
  if (c.AngledQuotes) flags |= markdown::kHtmlSmartypantsAngledQuotes;
  if (c.Fractions) flags |= markdown::kHtmlSmartypantsFractions;
  if (c.HrefTargetBlank) flags |= markdown::kHtmlHrefTargetBlank;
  if (c.SmartDashes) flags |= markdown::kHtmlSmartypantsDashes;
  if (c.LatexDashes) flags |= markdown::kHtmlSmartypantsLatexDashes;
  o.htmlFlags = flags;
  o.extensions = getMarkdownExtensions(ctx);
  // Captures nothing and reads the settings when a block is rendered. That matters because the
  // kept options outlive this call and its context.
  o.codeBlock = [](std::string_view code, std::string_view lang) {
    return highlightBlock(code, lang, rendererSettings().pygmentsOptions);
  };
}

// Each thread keeps one set of options for its renders; a render started while they are in
// use (from a code block's hook) gets a set of its own.
std::string renderMarkdown(uint32_t defaultFlags, RenderingContext& ctx) {
  thread_local markdown::Options kept;
  thread_local bool busy = false;
  // A nested render that refilled `kept` would overwrite the options the outer Render is still
  // reading.
  if (busy) return markdown::Render(ctx.Content, GetHTMLRenderer(defaultFlags, ctx));
  // Clears the flag on leaving the scope, by exception too. If it stayed set, later renders on
  // this thread would no longer reuse the kept options.
  struct Hold {
    bool& b;
    explicit Hold(bool& x) : b(x) { b = true; }
    ~Hold() { b = false; }
  } hold(busy);
  fillHTMLRenderer(kept, defaultFlags, ctx);
  return markdown::Render(ctx.Content, kept);
}

}  // namespace

markdown::Options GetHTMLRenderer(uint32_t defaultFlags, RenderingContext& ctx) {
  markdown::Options o;
  fillHTMLRenderer(o, defaultFlags, ctx);
  return o;
}

std::string markdownRender(RenderingContext& ctx) { return renderMarkdown(0, ctx); }

std::string markdownRenderWithTOC(RenderingContext& ctx) {
  return renderMarkdown(markdown::kHtmlToc, ctx);
}

// ---- Mmark ----------------------------------------------------------------------------------

uint32_t GetMmarkExtensions(RenderingContext& ctx) {
  const Blackfriday& c = ctx.getConfig();
  uint32_t flags = mmark::kDefaultExtensions;
  // Names are looked up among Mmark's own extensions, so one name can stand for a different bit
  // here than in Markdown.
  for (const auto& name : c.Extensions) {
    if (auto bit = mmark::ExtensionBit(name)) flags |= *bit;
  }
  return flags;
}

mmark::Options GetMmarkHtmlRenderer(uint32_t defaultFlags, RenderingContext& ctx) {
  const Blackfriday& c = ctx.getConfig();
  mmark::Options o;
  // Read straight from the settings at each call, not through the per-thread copy the Markdown
  // set-up uses.
  o.footnoteAnchorPrefix = confreg::GetString("FootnoteAnchorPrefix");
  o.footnoteReturnLinkContents = confreg::GetString("FootnoteReturnLinkContents");
  if (!ctx.DocumentID.empty() && !c.PlainIDAnchors) {
    o.footnoteAnchorPrefix = std::string(ctx.DocumentID) + ":" + o.footnoteAnchorPrefix;
  }
  // An empty text gets its fallback here, while the Markdown set-up passes an empty one on
  // unchanged.
  if (o.footnoteReturnLinkContents.empty()) o.footnoteReturnLinkContents = "<sup>[return]</sup>";
  o.htmlFlags = defaultFlags | mmark::kHtmlFootnoteReturnLinks;
  o.extensions = GetMmarkExtensions(ctx);
  // Included files must lie inside the site's own tree.
  o.includeRoot = confreg::GetString("WorkingDir");
  o.codeBlock = [](std::string_view code, std::string_view lang, std::string_view, bool, bool) {
    return highlightBlock(code, lang, "");
  };
  return o;
}

std::string MmarkRender(RenderingContext& ctx) {
  return mmark::Render(ctx.Content, GetMmarkHtmlRenderer(0, ctx));
}

std::string MmarkRenderWithTOC(RenderingContext& ctx) { return MmarkRender(ctx); }

// ---- Dispatch -------------------------------------------------------------------------------

std::string RenderBytes(RenderingContext& ctx) {
  if (ctx.PageFmt == "markdown") return markdownRender(ctx);
  // The external converters receive only the text, so the option record and DocumentID have no
  // effect on this path.
  if (ctx.PageFmt == "asciidoc") return GetAsciidocContent(ctx.Content);
  if (ctx.PageFmt == "mmark") return MmarkRender(ctx);
  if (ctx.PageFmt == "rst") return GetRstContent(ctx.Content);
  // Catches the names not matched above, including the empty one and other spellings such as
  // "MARKDOWN".
  return markdownRender(ctx);
}

// Differs from RenderBytes only in its Markdown calls, so a markup name added to one dispatcher
// needs adding to the other.
std::string RenderBytesWithTOC(RenderingContext& ctx) {
  if (ctx.PageFmt == "markdown") return markdownRenderWithTOC(ctx);
  if (ctx.PageFmt == "asciidoc") return GetAsciidocContent(ctx.Content);
  if (ctx.PageFmt == "mmark") return MmarkRenderWithTOC(ctx);
  if (ctx.PageFmt == "rst") return GetRstContent(ctx.Content);
  return markdownRenderWithTOC(ctx);
}

}  // namespace vorn::helpers
