/*
 * Checks what a page holds once its body is converted: summary, truncation flag, word counts,
 * reading time, table of contents and rendering options. Tests that convert go through the
 * fixture's convert, which reads the text, runs the handler for the file extension and analyses
 * the result twice, by the combined pass and step by step. The last test sets the content by hand
 * instead and lets eight threads ask for the lazy values.
 */
#include <gtest/gtest.h>

#include <thread>

#include "vornlib/handlers.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"

namespace vorn::vornlib {
namespace {

using testing::readPage;

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::siteDefaults(); }
  // A page converted as the page converter does it.
  PagePtr convert(const std::string& path, const std::string& body,
                  const std::string& fm = "title = \"t\"") {
    auto p = readPage(path, "+++\n" + fm + "\n+++\n" + body);
    const Handler* h = FindHandler(p->file().Ext());
    EXPECT_NE(h, nullptr);
    (void)h->PageConvert(p, nullptr);
    p->summarizeAndAnalyze();
    // The two steps one by one give the same as the combined pass.
    auto q = readPage(path, "+++\n" + fm + "\n+++\n" + body);
    (void)h->PageConvert(q, nullptr);
    // q is read and converted afresh, so nothing computed for p can hide a difference.
    q->setSummary();
    q->analyzePage();
    EXPECT_EQ(q->Summary, p->Summary) << body;
    EXPECT_EQ(q->Truncated, p->Truncated) << body;
    EXPECT_EQ(q->WordCount, p->WordCount) << body;
    EXPECT_EQ(q->ReadingTime, p->ReadingTime) << body;
    return p;
  }
};

// Joins n copies of w by single blanks with none at either end: words(3) is "w w w" and words(0)
// is empty.
std::string words(int n, const std::string& w = "w") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + w;
  return out;
}

// With a divider the summary is the HTML before it; without one it is plain text. In the last row
// 74 words and "end?" make 75, so the summary runs on past 70 words to the sentence end, and the
// 25 words after it make the page truncated.
TEST_F(ContentTest, SummaryAndTruncation) {
  struct Case {
    const char* rule;
    std::string body;
    std::string summary;
    bool truncated;
  } cases[] = {
      {"divider then blank lines", "one\n<!--more-->\n\n\n", "<p>one</p>\n", false},
      {"divider then short text", "one\n<!--more-->\nmore", "<p>one</p>\n", true},
      {"divider then 20 blanks", "one\n<!--more-->" + std::string(20, ' '), "<p>one</p>\n", true},
      {"two dividers look between them", "a\n<!--more-->\n \n<!--more-->\nlots more text here",
       "<p>a</p>\n", false},
      {"short page", words(70), words(70), false},
      {"long page cut at a sentence", words(74) + " end? " + words(25), words(74) + " end?", true},
  };
  for (const auto& c : cases) {
    auto p = convert("a.md", c.body);
    EXPECT_EQ(p->Summary, c.summary) << c.rule;
    EXPECT_EQ(p->Truncated, c.truncated) << c.rule;
    EXPECT_EQ(p->Content.find("<!--more-->"), std::string::npos) << c.rule;
  }
}

// The fuzzy count goes to the next hundred above, even from an exact one: 0 gives 100 and 100
// gives 200. The minutes fit a division by 213 rounded up: 213 words take 1, 214 take 2.
TEST_F(ContentTest, Counts) {
  struct Case {
    int words;
    int32_t fuzzy, minutes;
  } cases[] = {{0, 100, 0}, {100, 200, 1}, {101, 200, 1}, {213, 300, 1}, {214, 300, 2}};
  for (const auto& c : cases) {
    auto p = convert("a.md", words(c.words) + "\n");
    EXPECT_EQ(p->WordCount, c.words);
    EXPECT_EQ(p->FuzzyWordCount, c.fuzzy) << c.words;
    EXPECT_EQ(p->ReadingTime, c.minutes) << c.words;
  }
}

TEST_F(ContentTest, CJKCountsAndSummary) {
  std::string run10 = "中文中文中文中文中文";
  auto p = convert("a.md", "English " + run10 + "\n", "iscjklanguage = true");
  EXPECT_EQ(p->WordCount, 11);
  std::string run100;
  for (int i = 0; i < 10; ++i) run100 += run10;
  auto long_ = convert("b.md", run100 + "\n", "iscjklanguage = true");
  EXPECT_EQ(long_->WordCount, 100);
  EXPECT_TRUE(long_->Truncated);
  // Each of these characters takes three bytes in UTF-8, so 70 characters are the first 210 bytes
  // and the cut falls between two characters.
  EXPECT_EQ(long_->Summary, run100.substr(0, 70 * 3));
  // Plain words are still split at blanks, so the 100 counted words are one entry here.
  EXPECT_EQ(long_->PlainWords().front(), run100);
}

TEST_F(ContentTest, TableOfContentsAndPageOptions) {
  auto p = convert("a.md", "## One\n\ntext \"quoted\"\n");
  EXPECT_NE(p->extras().TableOfContents.find("<nav id=\"TableOfContents\">"), std::string::npos);
  EXPECT_EQ(p->Content.find("TableOfContents"), std::string::npos);
  auto angled = convert("b.md", "text \"quoted\"\n", "[blackfriday]\nangledQuotes = true");
  EXPECT_TRUE(angled->getRenderingConfig()->AngledQuotes);
  EXPECT_FALSE(p->getRenderingConfig()->AngledQuotes);
  // p opens with a heading that b.md lacks, so its content is compared from the first paragraph
  // on.
  EXPECT_NE(angled->Content, p->Content.substr(p->Content.find("<p>")));

  auto html = convert("c.html", "<div>a <!--more--> b</div>\n");
  EXPECT_EQ(html->Content, "<div>a <!--more--> b</div>\n");
  EXPECT_TRUE(html->extras().TableOfContents.empty());
}

// Lazily computed values are computed once, whichever render worker asks first.
TEST_F(ContentTest, LazyValuesFromManyWorkers) {
  auto p = readPage("a.md", "+++\ntitle = \"t\"\n+++\nbody");
  p->Content = "<p>" + words(50) + "</p>";
  std::vector<std::thread> workers;
  std::vector<size_t> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    workers.emplace_back([&, i] {
      // Plain is called so that it is computed under contention too; the factor 0 keeps its size
      // out of the sum. Each worker writes its own slot, so seen needs no lock.
      seen[i] = p->PlainWords().size() + p->Plain().size() * 0;
      (void)p->getRenderingConfig();
    });
  }
  for (auto& w : workers) w.join();
  for (size_t n : seen) EXPECT_EQ(n, 50u);
}

}  // namespace
}  // namespace vorn::vornlib
