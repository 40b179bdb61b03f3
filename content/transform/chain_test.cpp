#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/transform.h"

namespace vorn::transform {
namespace {

std::string run(const chain& c, std::string_view in, std::string_view path = "") {
  std::string out;
  EXPECT_TRUE(c.Apply(out, in, path).ok());
  return out;
}

// Links that show what they saw.
void appendA(contentTransformer& ct) {
  ct.Write(ct.Content());
  ct.Write("A");
}
void appendB(contentTransformer& ct) {
  ct.Write(ct.Content());
  ct.Write("B");
}
void appendPath(contentTransformer& ct) {
  ct.Write(ct.Content());
  ct.Write("[");
  ct.Write(ct.Path());
  ct.Write("]");
}
void writeNothing(contentTransformer&) {}

TEST(Chain, RunsLinksInOrderEachSeeingThePreviousOutput) {
  struct Case {
    const char* name;
    std::vector<link> links;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty chain copies", {}, "<p>x</p>", "<p>x</p>"},
      {"empty chain, empty input", {}, "", ""},
      {"one link", {appendA}, "x", "xA"},
      {"order kept", {appendA, appendB}, "x", "xAB"},
      {"order kept, reversed", {appendB, appendA}, "x", "xBA"},
      {"three links swap back", {appendA, appendB, appendA}, "x", "xABA"},
      {"path reaches links", {appendPath, appendPath}, "x", "x[../][../]"},
      {"a link writing nothing empties the output", {appendA, writeNothing}, "x", ""},
      {"a later link writes into an emptied buffer", {writeNothing, appendB}, "x", "B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(NewChain(c.links), c.in, "../"), c.want) << c.name;
  }
}

TEST(Chain, AppendsToTheWriter) {
  std::string out = "head:";
  ASSERT_TRUE(NewChain({appendA}).Apply(out, "x", "").ok());
  EXPECT_EQ(out, "head:xA");
}

// The chain holds two buffers whatever its length: the third link writes
// into the buffer the first one read, so it reads back the first link's
// input storage.
const char* seen[3];
template <int I>
void recordInput(contentTransformer& ct) {
  seen[I] = ct.Content().data();
  ct.Write(ct.Content());
}

TEST(Chain, ReusesTwoBuffers) {
  std::string in(200, 'x');
  run(NewChain({recordInput<0>, recordInput<1>, recordInput<2>}), in);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_NE(seen[0], in.data());  // the input is copied into a pooled buffer
}

// A chain of one link reads the input where it lies, unless the input lies in the output's own
// storage: appending could then move the bytes the link reads.
TEST(Chain, OneLinkReadsInPlaceUnlessTheInputIsInTheOutput) {
  std::string in(200, 'x');
  std::string out;
  ASSERT_TRUE(NewChain({recordInput<0>}).Apply(out, in, "").ok());
  EXPECT_EQ(seen[0], in.data());
  EXPECT_EQ(out, in);

  struct Case {
    const char* name;
    size_t from, len;  // the input: a part of the output's own text
  };
  const std::vector<Case> cases = {
      {"the whole output", 0, 10},
      {"its tail", 6, 4},
      {"nothing at its end", 10, 0},
  };
  for (const Case& c : cases) {
    std::string self = "0123456789";
    self.reserve(10);  // no spare room: appending must move the text
    const std::string want = self + self.substr(c.from, c.len) + "A";
    ASSERT_TRUE(
        NewChain({appendA}).Apply(self, std::string_view(self).substr(c.from, c.len), "").ok());
    EXPECT_EQ(self, want) << c.name;
  }
}

// Links that write the input back in pieces, as the rewriters write their unchanged runs.
void writeInHalves(contentTransformer& ct) {
  const std::string_view in = ct.Content();
  ct.Write(in.substr(0, in.size() / 2));
  ct.Write(in.substr(in.size() / 2));
}
void writeFirstHalf(contentTransformer& ct) {
  ct.Write(ct.Content().substr(0, ct.Content().size() / 2));
}
void writeACopy(contentTransformer& ct) { ct.Write(std::string(ct.Content())); }
void writeTwice(contentTransformer& ct) {
  ct.Write(ct.Content());
  ct.Write(ct.Content());
}
void writeHalvesSwapped(contentTransformer& ct) {
  const std::string_view in = ct.Content();
  ct.Write(in.substr(in.size() / 2));
  ct.Write(in.substr(0, in.size() / 2));
}

// Run gives what Apply gives, and hands back the input itself exactly when no byte of it had to
// be copied.
TEST(Chain, RunKeepsTheInputWhenNothingChanges) {
  struct Case {
    const char* name;
    std::vector<link> links;
    std::string in;
    bool kept;  // the result is the input's own storage
  };
  const std::string html = "<p><a href=\"/x/\">x</a> <img src=\"//cdn/y\"></p>";
  const std::string xml = "<loc>http://h/a/</loc><d>&lt;a href=&#34;/x/&#34;&gt;</d>";
  const std::vector<Case> cases = {
      {"no links", {}, "abc", true},
      {"the input written back whole", {recordInput<0>}, "abcdef", true},
      {"written back in pieces", {writeInHalves}, "abcdef", true},
      {"only a head written back", {writeFirstHalf}, "abcdef", true},
      {"an equal copy", {writeACopy}, "abcdef", false},
      {"more than the input", {writeTwice}, "abc", false},
      {"the input's bytes out of order", {writeHalvesSwapped}, "abcdef", false},
      {"something appended", {appendA}, "abc", false},
      {"empty input", {appendA}, "", false},
      {"empty input written back", {recordInput<0>}, "", true},
      {"XML rewriter, nothing to rewrite", {AbsURLInXML}, "<loc>http://h/a/</loc>", true},
      {"XML rewriter, a value rewritten", {AbsURLInXML}, xml, false},
      {"HTML rewriter, nothing to rewrite", {AbsURL}, "<p>x</p> <img src=\"//cdn/y\">", true},
      {"HTML rewriter, a value rewritten", {AbsURL}, html, false},
      {"two links", {writeInHalves, writeInHalves}, "abcdef", false},
  };
  for (const Case& c : cases) {
    const chain ch = NewChain(c.links);
    std::string scratch = "left over";
    const std::string_view got = ch.Run(scratch, c.in, "http://base/");
    EXPECT_EQ(got, run(ch, c.in, "http://base/")) << c.name;
    const bool kept = got.empty() ? c.in.empty() : got.data() == c.in.data();
    EXPECT_EQ(kept, c.kept) << c.name;
    if (!c.kept) {
      EXPECT_EQ(got.data(), scratch.data()) << c.name;
    }
  }
  // An input that lies in the scratch buffer itself is read before the buffer is reused.
  std::string scratch = "abc";
  const std::string_view got = NewChain({appendA}).Run(scratch, scratch, "");
  EXPECT_EQ(got, "abcA");
}

TEST(LiveReloadInject, PutsTheLoaderBeforeBodyEndTags) {
  const std::string s(kLiveReloadScript);
  ASSERT_EQ(kLiveReloadScript.size(), 113u);
  ASSERT_TRUE(kLiveReloadScript.ends_with("</body>"));
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"one tag", "<html><body>x</body></html>", "<html><body>x" + s + "</html>"},
      {"two tags", "a</body>b</body>c", "a" + s + "b" + s + "c"},
      {"tag at the very start and end", "</body>", s},
      {"upper case only: replaced, tag becomes lower case", "<BODY>x</BODY>", "<BODY>x" + s},
      {"both forms: only the lower-case ones", "a</BODY>b</body>", "a</BODY>b" + s},
      {"no tag", "<html><body>x</html>", "<html><body>x</html>"},
      {"mixed case is not matched", "x</Body>", "x</Body>"},
      {"empty page", "", ""},
      {"tag split by a blank", "x</ body>", "x</ body>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(NewChain({LiveReloadInject}), c.in), c.want) << c.name;
  }
}

TEST(Chain, AbsURLThenLiveReload) {
  const std::string in = "<a href=\"/x/\">x</a></body>";
  EXPECT_EQ(run(NewChain({AbsURL, LiveReloadInject}), in, "http://h/"),
            "<a href=\"http://h/x/\">x</a>" + std::string(kLiveReloadScript));
}

}  // namespace
}  // namespace vorn::transform
