/*
 * Runs the whole shortcode path in tables of cases: a body becomes text with placeholders plus
 * parsed shortcodes, those render to HTML through in-memory templates, and the HTML is put back in
 * place of the placeholders. The helpers build a fresh store and page for a test, while the
 * classification of templates by name outlives them. Because of that shared cache a template name
 * may come back in a second test only with the same use of inner text. Failures are checked
 * through the returned error, the text that survives and the captured log.
 */
#include "vornlib/shortcodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helpers/render.h"
#include "tpl/tpl.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using ::testing::HasSubstr;

// A store with the given shortcode templates ("shortcodes/<name>.html" unless the name
// carries its own prefix). Names are unique per test: the inner-text classification is
// cached by name for the process.
std::shared_ptr<tpl::GoHTMLTemplate> store(
    const std::vector<std::pair<std::string, std::string>>& templates) {
  auto s = tpl::New();
  for (const auto& [name, text] : templates) {
    // "plain1" becomes "shortcodes/plain1.html", while "theme/shortcodes/themed1.html" holds a
    // slash and is added as it stands, which lets a case reach the second place of the lookup
    // order.
    const std::string full =
        name.find('/') == std::string::npos ? "shortcodes/" + name + ".html" : name;
    // The ASSERT_ macros return nothing and so cannot be used in a function with a result; a
    // template that does not parse is reported and the loop goes on.
    EXPECT_TRUE(s->AddTemplate(full, text).ok()) << full;
  }
  return s;
}

ShortcodePage page() {
  ShortcodePage p;
  p.baseFileName = "post";
  p.fullFilePath = "content/blog/post.md";
  p.lineNumRawContentStart = 3;
  p.markupType = "markdown";
  // Real markdown rendering, because the expected HTML of the "{{%" cases depends on the paragraph
  // the renderer puts around inner text.
  p.renderMarkup = [](std::string_view text) {
    helpers::RenderingContext ctx{.Content = text, .PageFmt = "markdown"};
    return helpers::RenderBytes(ctx);
  };
  return p;
}

std::string ph(int n) { return createShortcodePlaceholder(n); }

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Shortcodes, Placeholder) { EXPECT_EQ(ph(1), "{@{@VORNSHORTCODE-1@}@}"); }

TEST(Shortcodes, Extraction) {
  auto s = store(
      {{"plain1", "P"}, {"inner1", "[{{ .Inner }}]"}, {"theme/shortcodes/themed1.html", "T"}});
  // The shapes are compared as String() output, so one text covers name, parameters, the markup
  // flag and the nesting.
  struct Case {
    const char* rule;
    std::string body;
    std::string text;                 // with placeholders
    std::vector<std::string> shapes;  // String() of each shortcode, by placeholder order
  };
  // Only shortcodes at the top level use up a number: two side by side give 1 and 2, but one
  // inside another appears only in the outer one's shape. A named parameter shows as "k:v" in the
  // same list form as positional ones, and the flag is true for "{{%".
  const std::vector<Case> cases = {
      {"no shortcode", "plain {{ text", "plain {{ text", {}},
      {"one", "A {{< plain1 >}} B", "A " + ph(1) + " B", {"plain1([], false){[]}"}},
      {"two are numbered in order",
       "{{< plain1 a >}}{{% plain1 k=\"v\" %}}",
       ph(1) + ph(2),
       {"plain1([\"a\"], false){[]}", "plain1([\"k:v\"], true){[]}"}},
      {"inner text", "{{< inner1 >}}in{{< /inner1 >}}!", ph(1) + "!", {"inner1([], false){[in]}"}},
      {"nested keeps one placeholder",
       "{{< inner1 >}}a{{< plain1 >}}b{{< /inner1 >}}",
       ph(1),
       {"inner1([], false){[a plain1([], false){[]} b]}"}},
      {"self-closing with inner", "{{< inner1 />}}x", ph(1) + "x", {"inner1([], false){[]}"}},
      {"never closed takes the rest", "{{< inner1 >}}rest", ph(1), {"inner1([], false){[rest]}"}},
      {"theme template", "{{< themed1 >}}", ph(1), {"themed1([], false){[]}"}},
      {"built-in template", "{{< test >}}", ph(1), {"test([], false){[]}"}},
      {"comment is text", "{{</* plain1 */>}}", "{{< plain1 >}}", {}},
  };
  for (const auto& c : cases) {
    auto ex = extractShortcodes(c.body, page(), *s);
    // The streamed text is evaluated only when the check fails, so err is dereferenced only while
    // it holds an error.
    EXPECT_FALSE(ex.err) << c.rule << ": " << ex.err->message();
    EXPECT_EQ(ex.text, c.text) << c.rule;
    // Fatal, since the loop below calls at(), which throws for a placeholder that was not
    // extracted.
    ASSERT_EQ(ex.shortcodes.size(), c.shapes.size()) << c.rule;
    for (size_t i = 0; i < c.shapes.size(); ++i) {
      // Placeholders count from 1 and the vector from 0, hence the added one.
      EXPECT_EQ(ex.shortcodes.at(ph(static_cast<int>(i) + 1)).String(), c.shapes[i]) << c.rule;
    }
  }
}

TEST(Shortcodes, ExtractionErrors) {
  auto s = store({{"plain2", "P"}, {"inner2", "{{ .Inner }}"}});
  struct Case {
    const char* rule;
    std::string body;
    std::string text;  // what survives
    std::string err;
  };
  // The text ends where the failing shortcode began, and what was extracted before it stays. A
  // closing tag that follows a complete "plain2" therefore leaves that placeholder and the "t",
  // whereas a self-closing "plain2" leaves only the "a". The 1000 openings pass the depth limit of
  // 100, so the case also shows that recursion stops early.
  const std::vector<Case> cases = {
      {"closing tag without inner", "a{{< plain2 >}}t{{< /plain2 >}}b", "a" + ph(1) + "t",
       "Shortcode 'plain2' in page 'content/blog/post.md' has no .Inner, yet a closing tag was "
       "provided"},
      {"self-closing without inner", "a{{< plain2 />}}", "a",
       "Shortcode 'plain2' in page 'content/blog/post.md' has no .Inner, yet a closing tag was "
       "provided"},
      {"lexer error has the file line", "x\ny\n{{< plain2 1.5 >}}",
       "x\ny\n",  // the lexer's error ends the shortcode; the caller reports it
       "post:5: unrecognized character in shortcode action: U+002E '.'. Note: Parameters with "
       "non-alphanumeric args must be quoted"},
      {"nesting without end", "keep" + repeat("{{< inner2 >}}", 1000), "keep",
       "Shortcodes nested deeper than 100 in page post"},
      {"error after a good shortcode keeps it", "{{< plain2 >}} {{< /zzz >}}", ph(1) + " ",
       "post:3: closing tag for shortcode 'zzz' does not match start tag"},
      {"closing tag with nothing open", "a\n{{< /x >}}\nb", "a\n",
       "post:4: got closing shortcode, but none is open"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the log holds only this body's messages.
    testing::LogCapture log(notelog::LevelError);
    auto r = extractAndRenderShortcodes(c.body, page(), *s);
    // Fatal because the next line dereferences the error.
    ASSERT_TRUE(r.err) << c.rule;
    EXPECT_EQ(r.err->message(), c.err) << c.rule;
    EXPECT_EQ(r.text, c.text) << c.rule;
    EXPECT_THAT(log.text(), HasSubstr(c.err)) << c.rule;
    // The error is the only one reported.
    EXPECT_EQ(log.text().find("ERROR"), log.text().rfind("ERROR")) << c.rule << ": " << log.text();
  }
}

// A shortcode without a template is left out and the rest of the page is kept; the message
// names the page, the shortcode and its line.
TEST(Shortcodes, MissingTemplateIsLeftOut) {
  // The same names and texts as in the test before, so the cached answers are right whichever of
  // the two runs first.
  auto s = store({{"plain2", "P"}, {"inner2", "{{ .Inner }}"}});
  struct Case {
    const char* rule;
    std::string body;
    std::string text;
    std::string html;  // what the first shortcode renders to
    std::string logged;
  };
  // A missing template is no error for the caller: the placeholder is still numbered and renders
  // to nothing. Nested, it vanishes from between its neighbours, so "x" and "y" join to "xy".
  const std::vector<Case> cases = {
      {"alone", "keep{{< nowhere >}}kept", "keep" + ph(1) + "kept", "",
       "Unable to locate template for shortcode 'nowhere' in page content/blog/post.md, line 3: "
       "it is left out of the page; make layouts/shortcodes/nowhere.html or correct the name"},
      {"with parameters, on a later line", "a\n\n{{< nowhere x=\"1\" >}}b{{< plain2 >}}",
       "a\n\n" + ph(1) + "b" + ph(2), "",
       "shortcode 'nowhere' in page content/blog/post.md, line 5"},
      {"inside another", "{{< inner2 >}}x{{< nowhere >}}y{{< /inner2 >}}", ph(1), "xy",
       "shortcode 'nowhere' in page content/blog/post.md, line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    testing::LogCapture log(notelog::LevelError);
    auto r = extractAndRenderShortcodes(c.body, page(), *s);
    EXPECT_FALSE(r.err) << r.err->message();
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.rendered[ph(1)], c.html);
    // Exactly one message per body, also when the missing shortcode is nested and gets rendered as
    // part of another.
    EXPECT_EQ(log.count("ERROR: "), 1) << log.text();
    EXPECT_THAT(log.text(), HasSubstr(c.logged));
  }
}

TEST(Shortcodes, Rendering) {
  // The templates ask by position and by name in one go, so each case shows both the hit and the
  // error text of the wrong kind of key.
  auto s = store({{"show3", "({{ .Get 0 }}|{{ .Get \"k\" }}|{{ .IsNamedParams }})"},
                  {"named3", "({{ .Get \"k\" }}|{{ .Get \"absent\" }}|{{ .Get 0 }})"},
                  {"inner3", "[{{ .Inner }}]"},
                  {"outer3", "({{ .Inner }})"},
                  {"empty3", "{{ with .Get \"x\" }}has{{ else }}none{{ end }}"}});
  struct Case {
    const char* rule;
    std::string body;
    std::string html;
  };
  // An absent name gives an empty text, while the wrong kind of key gives an error text. For
  // markup, the line end decides: "*a*" loses its paragraph and "*a*\n" keeps it.
  const std::vector<Case> cases = {
      {"positional", "{{< show3 a b >}}",
       "(a|error: cannot access positional params by string name|false)"},
      {"named", "{{< named3 k=\"v\" >}}", "(v||error: cannot access named params by position)"},
      {"markup inner loses its paragraph", "{{% inner3 %}}*a*{{% /inner3 %}}", "[<em>a</em>]"},
      {"markup inner with a line end keeps it", "{{% inner3 %}}*a*\n{{% /inner3 %}}",
       "[<p><em>a</em></p>\n]"},
      {"plain inner is not markup", "{{< inner3 >}}*a*{{< /inner3 >}}", "[*a*]"},
      {"nested renders inside", "{{< outer3 >}}x{{< inner3 >}}y{{< /inner3 >}}z{{< /outer3 >}}",
       "(x[y]z)"},
      {"no params gives no value", "{{< empty3 >}}", "none"},
      {"one empty positional and a name gives no value", "{{< empty3 \"\" >}}", "none"},
  };
  for (const auto& c : cases) {
    auto r = extractAndRenderShortcodes(c.body, page(), *s);
    ASSERT_FALSE(r.err) << c.rule;
    // Nested shortcodes are rendered into their parent and add no entry of their own.
    ASSERT_EQ(r.rendered.size(), 1u) << c.rule;
    EXPECT_EQ(r.rendered.at(ph(1)), c.html) << c.rule;
  }
}

TEST(Shortcodes, OutOfRangePositionLogsOnce) {
  // With the parameters a and b only positions 0 and 1 exist, so 2 is past the end and -1 before
  // the start.
  auto s = store({{"pos4", "{{ .Get 2 }}{{ .Get -1 }}"}});
  testing::LogCapture log(notelog::LevelError);
  auto r = extractAndRenderShortcodes("{{< pos4 a b >}}{{< pos4 a b >}}", page(), *s);
  EXPECT_EQ(r.rendered.at(ph(1)),
            "error: index out of range for positional param at position 2"
            "error: index out of range for positional param at position -1");
  const std::string line =
      "No shortcode param at .Get 2 in page content/blog/post.md, have params: [a b]";
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr(line));
  // The shortcode stands twice in the body and both uses fail alike; equal first and last
  // positions mean the line was logged once.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST(Shortcodes, InnerClassificationIsKeptForTheProcess) {
  auto first = store({{"kept5", "no inner here"}});
  // This call puts "no inner" in the cache under the name.
  EXPECT_FALSE(isInnerShortcode(getShortcodeTemplate("kept5", *first)).value());
  auto second = store({{"kept5", "{{ .Inner }}"}});
  // The new text does mention .Inner, but the name is already known, so the first answer stands.
  EXPECT_FALSE(isInnerShortcode(getShortcodeTemplate("kept5", *second)).value());
  // The mention sits inside an "if" block and on a line of its own, so finding it takes more than
  // the top level of the template.
  auto multi = store({{"multi5", "{{ if true }}\n{{ .Inner }}\n{{ end }}"}});
  EXPECT_TRUE(isInnerShortcode(getShortcodeTemplate("multi5", *multi)).value());
}

TEST(Shortcodes, Replacement) {
  const std::map<std::string, std::string> repl = {{ph(1), "ONE"}, {ph(2), "<b>two</b>"}};
  struct Case {
    const char* rule;
    std::string in;
    std::string want;
  };
  // Only the bare "<p>placeholder</p>" loses its tags; further text or an attribute keeps them.
  const std::vector<Case> cases = {
      {"paragraph around only the placeholder goes", "<p>" + ph(1) + "</p>\nrest", "ONE\nrest"},
      {"paragraph with more text stays", "<p>" + ph(1) + " more</p>", "<p>ONE more</p>"},
      {"paragraph with attributes stays", "<p class=x>" + ph(1) + "</p>", "<p class=x>ONE</p>"},
      {"two placeholders", ph(2) + " and " + ph(1), "<b>two</b> and ONE"},
      {"unknown placeholder becomes empty", "a" + ph(9) + "b", "ab"},
  };
  for (const auto& c : cases) {
    auto r = replaceShortcodeTokens(c.in, kShortcodePlaceholderPrefix, repl);
    ASSERT_TRUE(r.ok()) << c.rule;
    EXPECT_EQ(r.value(), c.want) << c.rule;
  }
  // With an empty map the source comes back untouched, unlike the unknown number above, which is
  // removed when the map has other entries.
  EXPECT_EQ(replaceShortcodeTokens("x" + ph(1), kShortcodePlaceholderPrefix, {}).value(),
            "x" + ph(1));
  // The prefix is found but the closing "@}@}" is not, which is an error and not plain text.
  auto bad = replaceShortcodeTokens("a {@{@VORNSHORTCODE-1 b", kShortcodePlaceholderPrefix, repl);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "illegal state in content; shortcode token missing end delim");
}

TEST(Shortcodes, ReplacementOfSelfReferringOutputEnds) {
  // A shortcode whose output holds its own placeholder (and another's) is inserted once.
  const std::map<std::string, std::string> repl = {{ph(1), "<" + ph(1) + ph(2) + ">"},
                                                   {ph(2), "two"}};
  // The first placeholder turns into its output and the search goes on at "|", so the two
  // placeholders inside that output stay as text and only the second one of the source becomes
  // "two".
  auto r = replaceShortcodeTokens(ph(1) + "|" + ph(2), kShortcodePlaceholderPrefix, repl);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "<" + ph(1) + ph(2) + ">|two");
}

}  // namespace
}  // namespace vorn::vornlib
