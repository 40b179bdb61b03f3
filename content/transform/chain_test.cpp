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
