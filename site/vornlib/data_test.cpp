/*
 * Runs loadData on small in-memory sources and compares the resulting tree, as JSON text, and the
 * log with what is expected. The first test goes through a table of precedence and skipping rules.
 * The second places one undecodable file between two good ones and checks that the load still
 * succeeds. Each round captures the log afresh, so messages of one case cannot count for another.
 */
#include "vornlib/data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codecs/codecs.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tree as compact JSON, keys sorted: easy to compare whole.
std::string json(const value::Value& v) { return codecs::EncodeJSON(v, ""); }

// Moves on by one character after each hit, so overlapping occurrences count too.
size_t count(const std::string& s, const std::string& sub) {
  size_t n = 0;
  for (size_t i = s.find(sub); i != std::string::npos; i = s.find(sub, i + 1)) ++n;
  return n;
}

// One rule of the tree, with the input that shows it. An empty warnings list is itself a check:
// nothing at all may be logged.
struct Case {
  const char* rule;
  std::vector<DataSource> sources;
  std::string want;                   // the tree as JSON
  std::vector<std::string> warnings;  // each expected once in the log
};

TEST(Data, Trees) {
  // The outermost braces of the sources hold the data directories, the next the files of one
  // directory in walk order, and the innermost a path with its contents. Two directories stand for
  // the site followed by the theme.
  const std::vector<Case> cases = {
      {"nested directories", {{{"a/b/c.yaml", "x: 1\n"}}}, R"({"a":{"b":{"c":{"x":1}}}})", {}},
      {"unsupported file leaves its directory map",
       {{{"a/notes.txt", "hi"}}},
       R"({"a":{}})",
       {"Data not supported for extension 'txt'"}},
      {"extension test is case-sensitive",
       {{{"x.JSON", "{}"}}},
       R"({})",
       {"Data not supported for extension 'JSON'"}},
      {"json list under its key", {{{"list.json", "[1,2]"}}}, R"({"list":[1,2]})", {}},
      {"json null is passed over", {{{"n.json", "null"}}}, R"({})", {}},
      {"toml and yml",
       {{{"t.toml", "a = \"b\"\n"}, {"y.yml", "c: d\n"}}},
       R"({"t":{"a":"b"},"y":{"c":"d"}})",
       {}},
      {"subdirectory wins over the file of the same name",
       {{{"people/alice.json", R"({"age":30})"},
         {"people.json", R"({"alice":{"age":1},"bob":{"age":2}})"}}},
       R"({"people":{"alice":{"age":30},"bob":{"age":2}}})",
       {"Data for key 'alice' in path 'people.json' is overridden in subfolder"}},
      {"site wins over theme",
       {{{"social.toml", "twitter = \"site\"\n"}},
        {{"social.toml", "twitter = \"theme\"\nfacebook = \"f\"\n"}}},
       R"({"social":{"facebook":"f","twitter":"site"}})",
       {"Data for key 'twitter' in path 'social.toml' is overridden in subfolder"}},
      {"a list keeps its key against a later map",
       {{{"k.json", "[1]"}}, {{"k.toml", "a = 1\n"}}},
       R"({"k":[1]})",
       {"Data for key 'k' in path 'k.toml' is overridden in subfolder"}},
      {"a map keeps its key against a later list",
       {{{"k.toml", "a = 1\n"}}, {{"k.json", "[1]"}}},
       R"({"k":{"a":1}})",
       {"Data for key 'k' in path 'k.json' is overridden in subfolder"}},
      {"a value where a directory map is needed stays",
       {{{"k.json", "\"text\""}}, {{"k/inner.json", "{}"}}},
       R"({"k":"text"})",
       {"Data for key 'k' in path 'k' is not a map; skipping k/inner.json"}},
  };
  for (const auto& c : cases) {
    // Must exist before loadData runs, or its warnings would not be captured.
    testing::LogCapture log;
    value::Value data;
    ASSERT_TRUE(loadData(c.sources, data).ok()) << c.rule;
    EXPECT_EQ(json(data), c.want) << c.rule;
    // Exactly one occurrence is wanted, so an override reported twice fails as well as one not
    // reported.
    for (const auto& w : c.warnings) EXPECT_EQ(count(log.text(), w), 1u) << c.rule << ": " << w;
    if (c.warnings.empty()) {
      EXPECT_EQ(log.text(), "") << c.rule;
    }
  }
}

// A file that does not decode is reported and left out; the files around it are read.
TEST(Data, DecodeFailureIsReportedAndTheRestLoads) {
  // Three ways to fail, one for each format: no JSON value at all, a doubled equals sign in TOML
  // and an unclosed YAML list.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"empty.json", ""}, {"d/broken.toml", "a = = 1"}, {"broken.yaml", "a: [1"}};
  for (const auto& [path, contents] : bad) {
    SCOPED_TRACE(path);
    notelog::LogCapture log(notelog::LevelError);
    value::Value data;
    auto st = loadData({{{"first.json", "{\"a\":1}"}, {path, contents}, {"z.json", "{}"}}}, data);
    // The failure shows only in the log; the returned status stays OK.
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_THAT(log.text(), HasSubstr("ERROR: "));
    EXPECT_THAT(log.text(), HasSubstr("Failed to read data from " + path + ": "));
    // Looks for the two good keys instead of the whole tree, because the tree differs between the
    // rounds: "d/broken.toml" leaves an empty map under "d", since directory maps are made before
    // decoding.
    EXPECT_THAT(json(data), HasSubstr("\"first\""));
    EXPECT_THAT(json(data), HasSubstr("\"z\""));
  }
}

}  // namespace
}  // namespace vorn::vornlib
