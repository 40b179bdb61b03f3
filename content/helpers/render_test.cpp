/*
 * Checks rendering from the option table to the finished HTML. The first tests decode site and
 * page tables into records, the next compare extension bits and the output of each in-process
 * engine, and the later ones cover anchors, placeholders, code highlighting and a context shared
 * by threads. Tests that depend on site settings put their own values in place through
 * testing::Settings, which restores the old ones when it goes out of scope. The highlighting tests
 * put a small shell script in place of the real program and read back what it was called with.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "helpers/render.h"
#include "helpers/test_util.h"
#include "notelog/capture.h"
#include "testkit/testkit.h"

namespace vorn::helpers {
namespace {

using testing::B;
using testing::S;
using value::Value;

// Builds the dynamic form of a site or page table, with string values as keys, for the decoder to
// convert back.
Value table(std::vector<std::pair<std::string, Value>> kv) {
  value::MapEntries e;
  for (auto& [k, v] : kv) e.emplace(Value::string(k), v);
  return Value::anyMap(std::move(e));
}

TEST(NewBlackfriday, Defaults) {
  // An empty value hides any table set elsewhere, so the built-in defaults alone are decoded.
  testing::Settings s{{"blackfriday", Value()}};
  auto c = NewBlackfriday();
  EXPECT_TRUE(c->Smartypants);
  EXPECT_TRUE(c->Fractions);
  EXPECT_TRUE(c->SmartDashes);
  EXPECT_TRUE(c->LatexDashes);
  EXPECT_FALSE(c->AngledQuotes);
  EXPECT_FALSE(c->HrefTargetBlank);
  EXPECT_FALSE(c->PlainIDAnchors);
  EXPECT_TRUE(c->Extensions.empty());
  EXPECT_TRUE(c->ExtensionsMask.empty());

  // The command layer's default is the record itself, not a table: nothing changes.
  auto record = std::make_shared<Blackfriday>();
  // The flags of this record are all false, so a true Smartypants below shows that they were not
  // laid over the defaults.
  s.set("Blackfriday", BlackfridayValue(record));
  EXPECT_TRUE(NewBlackfriday()->Smartypants);
}

TEST(NewBlackfriday, SiteTableOverlays) {
  // Two of the names differ from the fields' spelling only in case and must still replace the
  // defaults; the unknown one must be skipped without spoiling the rest.
  testing::Settings s{{"blackfriday", table({{"angledquotes", B(true)},
                                             {"SMARTDASHES", B(false)},
                                             {"extensions", Value::anyList({S("hardLineBreak")})},
                                             {"unknown", S("ignored")}})}};
  auto c = NewBlackfriday();
  EXPECT_TRUE(c->AngledQuotes);
  EXPECT_FALSE(c->SmartDashes);
  // Not named in the table, so its default survives the overlay.
  EXPECT_TRUE(c->Smartypants);
  EXPECT_EQ(c->Extensions, std::vector<std::string>{"hardLineBreak"});
}

TEST(NewBlackfriday, BadValueIsLoggedAndLeftFalse) {
  testing::Settings s{{"blackfriday", table({{"smartypants", S("yes")}, {"fractions", B(false)}})}};
  notelog::LogCapture log(notelog::LevelInfo);
  notelog::SetStdoutThreshold(notelog::LevelFatal);
  auto c = NewBlackfriday();
  // The default is true, yet the result is false: the site's entry displaced the default before
  // its own value failed to decode.
  EXPECT_FALSE(c->Smartypants);
  EXPECT_FALSE(c->Fractions);
  // One bad entry must not cost the others: LatexDashes keeps its default, and the valid
  // `fractions` entry above is applied.
  EXPECT_TRUE(c->LatexDashes);
  EXPECT_NE(log.text().find("Failed to get site rendering config\n"), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("Smartypants"), std::string::npos);
}

TEST(DecodeBlackfriday, OverAPageRecord) {
  Blackfriday c;
  // Set beforehand and absent from the table, so it shows that decoding onto a record neither
  // resets it nor adds defaults.
  c.Smartypants = true;
  base::Status st = DecodeBlackfriday(table({{"plainIDAnchors", B(true)},
                                             {"extensionsMask", Value::stringList({"tables"})},
                                             {"extensions", Value::anyList({Value::integer(1)})}}),
                                      c);
  // The integer in `extensions` makes the status an error, but the two valid entries are still
  // applied. The failed list stays empty, as it was.
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(c.Smartypants);
  EXPECT_TRUE(c.PlainIDAnchors);
  EXPECT_EQ(c.ExtensionsMask, std::vector<std::string>{"tables"});
  EXPECT_TRUE(c.Extensions.empty());
}

// A record with its flags false and just the two lists filled, so that only extension names affect
// the bits.
std::shared_ptr<Blackfriday> config(std::vector<std::string> ext, std::vector<std::string> mask) {
  auto c = std::make_shared<Blackfriday>();
  c->Extensions = std::move(ext);
  c->ExtensionsMask = std::move(mask);
  return c;
}

TEST(Extensions, Bits) {
  // The last two rows show where the engines part. Masking "tables" takes 0x2 from Markdown's
  // 0xAA5F, giving 0xAA5D, and leaves Mmark alone. "laxHtmlBlocks" adds 0x20 in Markdown, giving
  // 0xAA7F, but 0x1000 in Mmark, giving 0x7C96DC.
  struct Case {
    std::vector<std::string> ext, mask;
    uint32_t markdownBits, mmarkBits;
  } cases[] = {
      {{}, {}, 0xAA5F, 0x7C86DC},
      {{"hardLineBreak", "tables"}, {"tables"}, 0xAADD, 0x7C87DC},
      {{"Tables"}, {}, 0xAA5F, 0x7C86DC},
      {{}, {"tables"}, 0xAA5D, 0x7C86DC},
      {{"laxHtmlBlocks"}, {}, 0xAA7F, 0x7C96DC},
  };
  for (const auto& c : cases) {
    RenderingContext ctx{.Config = config(c.ext, c.mask)};
    EXPECT_EQ(getMarkdownExtensions(ctx), c.markdownBits);
    EXPECT_EQ(GetMmarkExtensions(ctx), c.mmarkBits);
  }
}

TEST(Dispatch, MarkupNames) {
  // Apart from "markdown" itself, these names match no branch and reach the final return. "Mmark"
  // is among them because the comparison is exact.
  for (const char* fmt : {"markdown", "html", "", "MARKDOWN", "Mmark", "unknown"}) {
    RenderingContext ctx{
        .Content = "a  \nb", .PageFmt = fmt, .Config = std::make_shared<Blackfriday>()};
    EXPECT_EQ(RenderBytes(ctx), "<p>a<br />\nb</p>\n") << fmt;  // XHTML: standard Markdown
  }
  RenderingContext mm{
      .Content = "a  \nb", .PageFmt = "mmark", .Config = std::make_shared<Blackfriday>()};
  // Two spaces before a line end make a hard break, and its form tells the engines apart: the
  // Mmark set-up does not ask for XHTML, so the tag has no slash.
  EXPECT_EQ(RenderBytes(mm), "<p>a<br>\nb</p>\n");
  RenderingContext mmToc{
      .Content = "# H\n\ntext\n", .PageFmt = "mmark", .Config = std::make_shared<Blackfriday>()};
  RenderingContext mmPlain{
      .Content = "# H\n\ntext\n", .PageFmt = "mmark", .Config = std::make_shared<Blackfriday>()};
  // Two separate contexts with the same text must give equal output, so asking for a table of
  // contents changes nothing for Mmark.
  EXPECT_EQ(RenderBytesWithTOC(mmToc), RenderBytes(mmPlain));
}

TEST(Anchors, DocumentIds) {
  // Both texts are empty, so the ids below contain only the document id and the note's name, and
  // the return link shows its fallback text.
  testing::Settings s{{"FootnoteAnchorPrefix", S("")}, {"FootnoteReturnLinkContents", S("")}};
  // One header and one footnote, so a single render yields both kinds of id.
  const std::string_view text = "# Title\n\nText[^n].\n\n[^n]: Note.\n";
  {
    RenderingContext ctx{.Content = text,
                         .PageFmt = "markdown",
                         .DocumentID = "doc1",
                         .Config = std::make_shared<Blackfriday>()};
    const std::string html = RenderBytes(ctx);
    EXPECT_NE(html.find("id=\"title:doc1\""), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"fn:doc1:n\""), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"fnref:doc1:n\""), std::string::npos) << html;
    EXPECT_NE(html.find("<sup>[return]</sup>"), std::string::npos) << html;
  }
  // Covers the two separate reasons for leaving the document id out: PlainIDAnchors on with an id
  // present, then PlainIDAnchors off with no id.
  for (bool plain : {true, false}) {
    auto c = std::make_shared<Blackfriday>();
    c->PlainIDAnchors = plain;
    RenderingContext ctx{
        .Content = text, .PageFmt = "markdown", .DocumentID = plain ? "doc1" : "", .Config = c};
    const std::string html = RenderBytes(ctx);
    EXPECT_NE(html.find("id=\"title\""), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"fn:n\""), std::string::npos) << html;
  }
  {
    RenderingContext ctx{.Content = text,
                         .PageFmt = "mmark",
                         .DocumentID = "doc1",
                         .Config = std::make_shared<Blackfriday>()};
    const std::string html = RenderBytes(ctx);
    EXPECT_NE(html.find("id=\"fn:doc1:n\""), std::string::npos) << html;
    EXPECT_EQ(html.find(":doc1\""), std::string::npos) << html;  // no header suffix
  }
  // The renders above already read these settings on this thread. Outside a frozen scope they are
  // read again at each call, so the new values must show in the next render.
  s.set("FootnoteAnchorPrefix", S("p-"));
  s.set("FootnoteReturnLinkContents", S("back"));
  RenderingContext ctx{.Content = text,
                       .PageFmt = "markdown",
                       .DocumentID = "d",
                       .Config = std::make_shared<Blackfriday>()};
  const std::string html = RenderBytes(ctx);
  // Built as "fn:", then "d" and ":", then the site prefix "p-", then the note's name "n".
  EXPECT_NE(html.find("id=\"fn:d:p-n\""), std::string::npos) << html;
  EXPECT_NE(html.find(">back</a>"), std::string::npos) << html;
}

TEST(Switches, SmartypantsAndTargetBlank) {
  auto on = std::make_shared<Blackfriday>();
  on->Smartypants = true;
  on->HrefTargetBlank = true;
  RenderingContext a{.Content = "\"hi\" -- [x](http://e.com)", .PageFmt = "markdown", .Config = on};
  const std::string html = RenderBytes(a);
  // Only the absence of the plain escaped quotes is checked, not which typographic form replaces
  // them.
  EXPECT_EQ(html.find("&quot;hi&quot;"), std::string::npos) << html;
  EXPECT_NE(html.find("target=\"_blank\""), std::string::npos) << html;
  RenderingContext b{
      .Content = "\"hi\"", .PageFmt = "markdown", .Config = std::make_shared<Blackfriday>()};
  // The opposite case: with the flags off, the quotes are escaped and otherwise left as typed.
  EXPECT_EQ(RenderBytes(b), "<p>&quot;hi&quot;</p>\n");
}

TEST(Placeholders, PassEveryOption) {
  // The placeholders stand alone, inside a paragraph with quotes and dashes, in a list item and in
  // a table cell, so block, inline and typographic handling each get a chance to damage one.
  const std::string text =
      "{@{@VORNSHORTCODE-1@}@}\n\nPara {@{@VORNSHORTCODE-22@}@} \"x\" -- y\n\n* "
      "{@{@VORNSHORTCODE-3@}@}\n\n"
      "| a | {@{@VORNSHORTCODE-4@}@} |\n|---|---|\n| 1 | 2 |\n";
  std::vector<std::shared_ptr<Blackfriday>> configs;
  // Each extension is tried alone, then each is masked alone, then come a record with everything
  // on and one with everything off. For N names that makes 2N + 2 records, each rendered four
  // times: two formats, with and without contents.
  for (const auto& e : markdown::ExtensionNames())
    configs.push_back(config({std::string(e.name)}, {}));
  for (const auto& e : markdown::ExtensionNames())
    configs.push_back(config({}, {std::string(e.name)}));
  // Positional initialisation: seven flags, then the two lists. A field added to or moved within
  // Blackfriday must be matched here.
  auto all =
      std::make_shared<Blackfriday>(Blackfriday{true, true, true, true, true, true, true, {}, {}});
  for (const auto& e : markdown::ExtensionNames()) all->Extensions.emplace_back(e.name);
  configs.push_back(all);
  configs.push_back(std::make_shared<Blackfriday>());
  for (const auto& c : configs) {
    for (const char* fmt : {"markdown", "mmark"}) {
      for (bool toc : {false, true}) {
        RenderingContext ctx{.Content = text, .PageFmt = fmt, .DocumentID = "id", .Config = c};
        const std::string html = toc ? RenderBytesWithTOC(ctx) : RenderBytes(ctx);
        for (const char* ph : {"{@{@VORNSHORTCODE-1@}@}", "{@{@VORNSHORTCODE-22@}@}",
                               "{@{@VORNSHORTCODE-3@}@}", "{@{@VORNSHORTCODE-4@}@}"}) {
          EXPECT_NE(html.find(ph), std::string::npos)
              << fmt << " toc=" << toc << " ext=" << (c->Extensions.empty() ? "" : c->Extensions[0])
              << " mask=" << (c->ExtensionsMask.empty() ? "" : c->ExtensionsMask[0]) << "\n"
              << html;
        }
      }
    }
  }
}

class CodeBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_.script("pygmentize", "echo \"$@\" >> " + bin_.file("calls") + "\n/bin/cat > " +
                                  bin_.file("input") + "\nprintf '<div><pre>HL</pre></div>'\n");
  }
  std::string calls() const { return testkit::readText(bin_.file("calls")); }

  // Declared before path_, whose initialiser needs the directory's path. Members are destroyed in
  // reverse, so PATH is restored before the directory object goes.
  testing::TempDir bin_;
  testing::ScopedPath path_{bin_.path()};
  testing::Settings settings_{{"PygmentsOptions", S("style=emacs")},
                              {"PygmentsStyle", Value()},
                              {"PygmentsUseClasses", Value()},
                              {"PygmentsCodeFences", B(false)},
                              {"CacheDir", S("")}};
};

TEST_F(CodeBlocks, OffRendersOwnBlocks) {
  RenderingContext ctx{.Content = "```go\nx < y\n```\n",
                       .PageFmt = "markdown",
                       .Config = std::make_shared<Blackfriday>()};
  const std::string html = RenderBytes(ctx);
  EXPECT_NE(html.find("x &lt; y"), std::string::npos) << html;
  // An empty record of calls shows that the program was not even started, not merely that its
  // output went unused.
  EXPECT_EQ(calls(), "");
}

TEST_F(CodeBlocks, OnHighlights) {
  settings_.set("PygmentsCodeFences", B(true));
  RenderingContext fenced{.Content = "```go\na &lt; b\n```\n",
                          .PageFmt = "markdown",
                          .Config = std::make_shared<Blackfriday>()};
  const std::string html = RenderBytes(fenced);
  // The script prints its own div and pre, but only the inner "HL" is kept, wrapped in a code
  // element that names the language.
  EXPECT_NE(html.find("<pre><code class=\"language-go\" data-lang=\"go\">HL</code></pre>"),
            std::string::npos)
      << html;
  EXPECT_EQ(testkit::readText(bin_.file("input")), "a < b\n");  // references decoded first
  EXPECT_EQ(calls(), "-lgo -fhtml -O encoding=utf8,style=emacs\n");

  // An indented block names no language, so "-g" takes the place of "-lgo". The first call's line
  // is still there because the script appends.
  RenderingContext indented{.Content = "text\n\n    code\n",
                            .PageFmt = "markdown",
                            .Config = std::make_shared<Blackfriday>()};
  RenderBytes(indented);
  EXPECT_EQ(calls(),
            "-lgo -fhtml -O encoding=utf8,style=emacs\n-g -fhtml -O encoding=utf8,style=emacs\n");

  // Mmark passes no option text: only the settings' own options apply.
  settings_.set("PygmentsStyle", S("monokai"));
  RenderingContext mm{
      .Content = "```go\nx\n```\n", .PageFmt = "mmark", .Config = std::make_shared<Blackfriday>()};
  RenderBytes(mm);
  // Only the end is compared, since the two Markdown calls are still in the file. The style comes
  // from PygmentsStyle here, not from the "style=emacs" text that Markdown passes.
  EXPECT_TRUE(calls().ends_with("-lgo -fhtml -O encoding=utf8,style=monokai\n")) << calls();
}

TEST_F(CodeBlocks, FailedHighlightFallsBackToEscapedBlock) {
  settings_.set("PygmentsCodeFences", B(true));
  // Takes the place of the script from SetUp. With a failing exit status highlightBlock returns
  // nothing, and the renderer must write its own block with the markup escaped.
  bin_.script("pygmentize", "exit 1\n");
  notelog::LogCapture log(notelog::LevelInfo);
  RenderingContext ctx{.Content = "```go\n<script>x</script>\n```\n",
                       .PageFmt = "markdown",
                       .Config = std::make_shared<Blackfriday>()};
  const std::string html = RenderBytes(ctx);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos) << html;
}

TEST(RenderingContext, SharedContextMakesItsConfigOnce) {
  testing::Settings s{{"blackfriday", Value()}};
  // Config is left empty on purpose, so the threads below compete to fill it.
  RenderingContext ctx{.Content = "x", .PageFmt = "markdown"};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and nothing is reallocated
  // under them.
  std::vector<const Blackfriday*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &ctx.getConfig();
      // Rendering asks for the config again while other threads may still be on their first
      // request.
      RenderBytes(ctx);
    });
  }
  for (auto& t : threads) t.join();
  // Equal addresses mean a single record was made. The last check shows that it came from the
  // defaults, since a bare Blackfriday has Smartypants false.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_TRUE(seen[0]->Smartypants);
}

}  // namespace
}  // namespace vorn::helpers
