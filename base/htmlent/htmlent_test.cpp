#include "htmlent/htmlent.h"

#include <gtest/gtest.h>

namespace vorn::htmlent {
namespace {

TEST(Unescape, References) {
  struct Row {
    const char* rule;
    std::string in, out;
  };
  std::vector<Row> rows = {
      {"no reference", "plain text", "plain text"},
      {"basic names", "&lt;b&gt; &amp;amp;", "<b> &amp;"},
      {"html5 names", "&eacute;&hearts;", "\xC3\xA9\xE2\x99\xA5"},
      {"legacy name without semicolon", "&ampx", "&x"},
      {"longest name wins", "&notin;", "\xE2\x88\x89"},
      {"numeric without semicolon", "&#65&#x42;", "AB"},
      {"impossible numbers", "&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"windows-1252 numbers", "&#x80;", "\xE2\x82\xAC"},
      {"unknown and bare", "&bogus; & &# x", "&bogus; & &# x"},
  };
  for (const auto& r : rows) EXPECT_EQ(Unescape(r.in), r.out) << r.rule;
}

}  // namespace
}  // namespace vorn::htmlent
