/*
 * Runs whole texts through Render and compares the HTML, mostly in full, so the option mapping,
 * the inclusion step and the engine are tested together. The first tests need no files: they pin
 * the extension bits, the markup rules, footnotes, placeholders and the code hook. The inclusion
 * tests share a fixture that builds a small directory tree for each test, with one file placed
 * outside the include root to show whether anything leaks from there.
 */
#include "mmark/mmark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorn::mmark {
namespace {

namespace fs = std::filesystem;

// includeRoot stays empty, so inclusion does nothing here although its bit is in the defaults.
std::string render(std::string_view in, uint32_t ext = kDefaultExtensions) {
  Options o;
  o.extensions = ext;
  return Render(in, o);
}

// The values are spelled out as numbers so that renumbering a bit fails here, even if the enum and
// the name table change together.
TEST(Mmark, ExtensionTable) {
  ASSERT_EQ(ExtensionNames().size(), 10u);
  EXPECT_EQ(ExtensionBit("tables"), 0x100000u);
  EXPECT_EQ(ExtensionBit("fencedCode"), 0x40u);
  EXPECT_EQ(ExtensionBit("autolink"), 0x8u);
  EXPECT_EQ(ExtensionBit("laxHtmlBlocks"), 0x1000u);
  EXPECT_EQ(ExtensionBit("spaceHeaders"), 0x80000u);
  EXPECT_EQ(ExtensionBit("hardLineBreak"), 0x100u);
  EXPECT_EQ(ExtensionBit("footnotes"), 0x80u);
  EXPECT_EQ(ExtensionBit("noEmptyLineBeforeBlock"), 0x8000u);
  EXPECT_EQ(ExtensionBit("headerIds"), 0x200u);
  EXPECT_EQ(ExtensionBit("autoHeaderIds"), 0x4u);
  EXPECT_EQ(ExtensionBit("strikethrough"), std::nullopt);
  EXPECT_EQ(ExtensionBit("Tables"), std::nullopt);
  // Of the ten named extensions, only laxHtmlBlocks and hardLineBreak are off by default.
  EXPECT_EQ(
      kDefaultExtensions,
      uint32_t{kExtTables | kExtFencedCode | kExtAutolink | kExtSpaceHeaders | kExtHeaderIds |
               kExtAutoHeaderIds | kExtFootnotes | kExtNoEmptyLineBeforeBlock | kExtCitation |
               kExtIncludes | kExtCrossReferences | kExtTitleblockToml | kExtUniqueHeaderIds});
}

TEST(Mmark, Markup) {
  struct Case {
    const char* rule;
    const char* in;
    const char* want;
    // A case without its own mask runs with the defaults; the others add or remove a single bit to
    // show what it alone changes.
    uint32_t ext = kDefaultExtensions;
  };
  const std::vector<Case> cases = {
      {"paragraph", "a", "<p>a</p>\n"},
      {"HTML void elements", "a  \nb\n\n***", "<p>a<br>\nb</p>\n<hr>\n"},
      {"no typographic substitution", "\"a\" -- 1/2...", "<p>&quot;a&quot; -- 1/2...</p>\n"},
      {"header id without suffix", "# Intro", "<h1 id=\"intro\">Intro</h1>\n"},
      {"unique header ids", "# A\n# A", "<h1 id=\"a\">A</h1>\n<h1 id=\"a-1\">A</h1>\n"},
      {"repeated ids without the sequence bit", "# A\n# A",
       "<h1 id=\"a\">A</h1>\n<h1 id=\"a\">A</h1>\n", kDefaultExtensions & ~kExtUniqueHeaderIds},
      {"explicit id", "# A {#x}", "<h1 id=\"x\">A</h1>\n"},
      {"no strike-through", "~~x~~", "<p>~~x~~</p>\n"},
      {"no definition lists", "T\n: d", "<p>T\n: d</p>\n"},
      {"a list right after a paragraph", "a\n- b", "<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n"},
      {"a list needs a blank line without the switch", "a\n- b", "<p>a\n- b</p>\n",
       kDefaultExtensions & ~kExtNoEmptyLineBeforeBlock},
      {"lax HTML blocks", "<div>\nx\n</div>\nb", "<div>\nx\n</div>\n<p>b</p>\n",
       kDefaultExtensions | kExtLaxHtmlBlocks},
      {"space headers off", "#a", "<h1 id=\"a\">a</h1>\n", kDefaultExtensions & ~kExtSpaceHeaders},
      {"fenced code off", "```\nx\n```", "<p><code>x</code></p>\n",
       kDefaultExtensions & ~kExtFencedCode},
      {"tables", "|a|\n|---|\n|b|",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>b</td>\n</tr>\n"
       "</tbody>\n</table>\n"},
      {"tables off", "|a|\n|---|", "<p>|a|\n|---|</p>\n", kDefaultExtensions & ~kExtTables},
      {"hard line breaks", "a\nb", "<p>a<br>\nb</p>\n", kDefaultExtensions | kExtHardLineBreak},
      {"autolink", "http://a.b", "<p><a href=\"http://a.b\">http://a.b</a></p>\n"},
      {"citation", "see [@RFC2119]",
       "<p>see <a class=\"cite\" href=\"#RFC2119\">[RFC2119]</a></p>\n"},
      {"citations", "[@a; @?b]",
       "<p><a class=\"cite\" href=\"#a\">[a]</a>, <a class=\"cite\" href=\"#b\">[b]</a></p>\n"},
      {"not a citation", "[@a b]", "<p>[@a b]</p>\n"},
      {"citations off", "[@a]", "<p>[@a]</p>\n", kDefaultExtensions & ~kExtCitation},
      {"cross reference to a header", "# Introduction {#intro}\n\nSee (#intro).",
       "<h1 id=\"intro\">Introduction</h1>\n<p>See <a href=\"#intro\">Introduction</a>.</p>\n"},
      {"cross reference to an unknown id", "(#fig1)", "<p><a href=\"#fig1\">fig1</a></p>\n"},
      {"cross references off", "(#x)", "<p>(#x)</p>\n", kDefaultExtensions & ~kExtCrossReferences},
      {"title block", "% title = \"The Doc\"\n% area = \"x\"\n\nbody",
       "<h1 class=\"title\">The Doc</h1>\n<p>body</p>\n"},
      {"percent lines that are not keys stay text", "% just text\n\nbody",
       "<p>% just text</p>\n<p>body</p>\n"},
      {"title block without a title", "% area = \"x\"\n\nbody", "<p>body</p>\n"},
      {"title block off", "% title = \"T\"", "<p>% title = &quot;T&quot;</p>\n",
       kDefaultExtensions & ~kExtTitleblockToml},
      {"placeholder", "{@{@VORNSHORTCODE-1@}@}", "<p>{@{@VORNSHORTCODE-1@}@}</p>\n"},
  };
  // EXPECT rather than ASSERT, so one failing rule doesn't hide those after it, and the rule's
  // name is printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(render(c.in, c.ext), c.want) << c.rule;
}

// The anchor prefix has to appear in both the ids and the hrefs, or the note and its reference
// would no longer link to each other.
TEST(Mmark, Footnotes) {
  Options o;
  o.footnoteAnchorPrefix = "doc1:";
  EXPECT_EQ(Render("a[^n]\n\n[^n]: b", o),
            "<p>a<sup class=\"footnote-ref\" id=\"fnref:doc1:n\"><a href=\"#fn:doc1:n\">1</a></sup>"
            "</p>\n<div class=\"footnotes\">\n<hr>\n<ol>\n<li id=\"fn:doc1:n\">b <a "
            "class=\"footnote-return\" href=\"#fnref:doc1:n\"><sup>[return]</sup></a></li>\n"
            "</ol>\n</div>\n");
  // The prefix stays set, so the flag is the only difference from the render above.
  o.htmlFlags = 0;
  EXPECT_EQ(Render("a[^n]\n\n[^n]: b", o).find("footnote-return"), std::string::npos);
}

// The placeholder contains characters that are also Mmark syntax, such as "@" and "{", so each
// context puts it where some construct could take it apart. It has to come out byte for byte.
TEST(Mmark, PlaceholderSurvivesEveryBit) {
  const std::string ph = "{@{@VORNSHORTCODE-3@}@}";
  const std::vector<std::string> contexts = {ph,
                                             "# " + ph,
                                             "[@" + ph + "]",
                                             "(#" + ph + ")",
                                             "% " + ph,
                                             "|" + ph + "|\n|---|\n|" + ph + "|"};
  // The highest named bit is 0x400000, which is bit 22, so 24 rounds cover them all and a few
  // unnamed ones.
  for (int bit = 0; bit < 24; ++bit) {
    // One of the two masks always equals the defaults and the other flips the bit: bit 2 is on by
    // default, so only the second mask changes anything, while for bit 12 it is the first.
    for (uint32_t ext : {kDefaultExtensions | (1u << bit), kDefaultExtensions & ~(1u << bit)}) {
      for (const std::string& in : contexts) {
        EXPECT_NE(render(in, ext).find(ph), std::string::npos) << std::hex << ext << "\n" << in;
      }
    }
  }
}

TEST(Mmark, CodeBlockHook) {
  Options o;
  std::string seen;
  o.codeBlock = [&](std::string_view code, std::string_view lang, std::string_view caption,
                    bool subfigure, bool callouts) -> std::optional<std::string> {
    // Recorded as language, caption and the two flags, so a single comparison after the render
    // covers every argument except the code. It would stay empty if the hook were never called.
    seen = std::string(lang) + "|" + std::string(caption) + "|" + (subfigure ? "s" : "-") +
           (callouts ? "c" : "-");
    return "<x>" + std::string(code) + "</x>";
  };
  // The code reaches the hook with its final line break, and the returned text stands in place of
  // the whole block, with no pre or code element around it.
  EXPECT_EQ(Render("```c\nint\n```", o), "<x>int\n</x>\n");
  EXPECT_EQ(seen, "c||--");
}

class MmarkInclude : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // directories.
    base_ = fs::temp_directory_path() /
            ("mmark_include_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier run under the same name would make create_symlink throw
    // because the link already exists.
    fs::remove_all(base_);
    fs::create_directories(base_ / "root" / "sub");
    write(base_ / "root" / "a.md", "included *a*\n");
    write(base_ / "root" / "sub" / "b.md", "{{../a.md}}\nfrom b\n");
    write(base_ / "root" / "nest.md", "{{sub/c.md}}\n");
    write(base_ / "root" / "sub" / "c.md", "deep c\n");
    // Includes itself twice, so the number of copies doubles with each level.
    write(base_ / "root" / "self.md", "x\n{{self.md}}\n{{self.md}}\n");
    // Next to the root rather than in it: its text must never show up in any output.
    write(base_ / "secret.md", "SECRET\n");
    // The link's own path lies inside the root but its target doesn't, so only resolving it
    // reveals the difference.
    fs::create_symlink(base_ / "secret.md", base_ / "root" / "link.md");
    fs::create_symlink(base_ / "root" / "a.md", base_ / "root" / "inner-link.md");
  }
  void TearDown() override { fs::remove_all(base_); }

  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // test reads it.
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

  // Hides the free function of the same name within the fixture's tests, so they all render with
  // the root set.
  std::string render(std::string_view in) {
    Options o;
    o.includeRoot = (base_ / "root").string();
    return Render(in, o);
  }

  fs::path base_;
};

TEST_F(MmarkInclude, IncludesFilesInsideTheRoot) {
  EXPECT_EQ(render("before\n\n{{a.md}}\n\nafter"),
            "<p>before</p>\n<p>included <em>a</em></p>\n<p>after</p>\n");
  EXPECT_EQ(render("{{nest.md}}"), "<p>deep c</p>\n") << "nested inclusion";
  // Blanks inside the braces are trimmed before the path is used.
  EXPECT_EQ(render("{{ inner-link.md }}"), "<p>included <em>a</em></p>\n")
      << "a link that stays inside is fine";
}

TEST_F(MmarkInclude, RefusesPathsLeavingTheRoot) {
  // The cases stop at different checks: ".." segments, a link resolving outside, a leading slash
  // and a file that doesn't exist. "sub" does lie inside the root, but is a directory and not a
  // file.
  const std::vector<std::string> refused = {
      "{{../secret.md}}",        "{{link.md}}",    "{{" + (base_ / "secret.md").string() + "}}",
      "{{sub/../../secret.md}}", "{{missing.md}}", "{{sub}}"};
  for (const std::string& in : refused) {
    std::string out = render(in);
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << in;
    // Looking for the secret alone would also pass on empty output, so the line itself has to be
    // found as well.
    EXPECT_NE(out.find("{{"), std::string::npos) << in << ": the line stays as written";
  }
  // An included file may not climb out either: b.md's "../a.md" stays text.
  EXPECT_EQ(render("{{sub/b.md}}"), "<p>{{../a.md}}\nfrom b</p>\n");
}

// The copies number 1, 2, 4 and so on up to 128 over eight levels, 255 in all. At 26 bytes each
// they come nowhere near the byte budget, so it is the depth limit that ends the recursion.
TEST_F(MmarkInclude, BoundsRepeatedInclusion) {
  std::string out = render("{{self.md}}");
  size_t xs = 0;
  for (char c : out) xs += c == 'x';
  EXPECT_GT(xs, 1u);
  EXPECT_LT(xs, 1000u);  // 8 levels of two copies each, at most
}

TEST_F(MmarkInclude, LeavesFencedCodeAndDisabledIncludesAlone) {
  EXPECT_EQ(render("```\n{{a.md}}\n```"), "<pre><code>{{a.md}}\n</code></pre>\n");
  Options o;  // no root: nothing is read
  EXPECT_EQ(Render("{{a.md}}", o), "<p>{{a.md}}</p>\n");
  // Now the root is valid and only the extension bit is missing, which shows that inclusion needs
  // both.
  o.includeRoot = (base_ / "root").string();
  o.extensions &= ~kExtIncludes;
  EXPECT_EQ(Render("{{a.md}}", o), "<p>{{a.md}}</p>\n");
}

}  // namespace
}  // namespace vorn::mmark
