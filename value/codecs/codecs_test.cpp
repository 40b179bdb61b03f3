#include "codecs/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gofmt/gofmt.h"

namespace vorn::codecs {
namespace {

using value::Value;

std::string show(const Value& v) { return gofmt::Sprintf("%T:%v", v, v); }

TEST(DecodeJSON, ValuesAndErrors) {
  struct Row {
    const char* doc;
    std::string want;
  };
  std::vector<Row> rows = {
      {R"({"b":[1,"x",true],"a":2.5})", "map[string]interface {}:map[a:2.5 b:[1 x true]]"},
      {"[1, 12345678901234567890]", "[]interface {}:[1 1.2345678901234567e+19]"},
      {"\"text\"", "string:text"},
      {"42", "float64:42"},
      {"null", "<nil>:<nil>"},
      {R"({"k":1,"k":2})", "map[string]interface {}:map[k:2]"},
      {"", "error"},
      {"{", "error"},
      {"[1,]", "error"},
      {"1 2", "error"},
      {"1e400", "error"},
  };
  for (const auto& r : rows) {
    codecs::Decoded d = DecodeJSON(r.doc);
    EXPECT_EQ(d.status.ok() ? show(d.value) : "error", r.want) << r.doc;
  }
  // null inside a container reads back as an empty box.
  codecs::Decoded m = DecodeJSON(R"({"n":null,"l":[null]})");
  ASSERT_TRUE(m.status.ok());
  EXPECT_TRUE(m.value.lookup("n").boxEmpty());
  EXPECT_TRUE(m.value.lookup("l").unbox().index(0).boxEmpty());
  // The library's tag is not part of the message.
  EXPECT_EQ(DecodeJSON("{").status.error().message().find("[json"), std::string::npos);
  // Deep nesting is refused rather than exhausting the stack.
  std::string deep(20000, '[');
  EXPECT_EQ(DecodeJSON(deep).status.error().message(), "json: nesting deeper than 200");
  // Invalid UTF-8 reads as U+FFFD, one per bad byte.
  codecs::Decoded bad = DecodeJSON(
      "\"a\xFF\xFE"
      "b\"");
  ASSERT_TRUE(bad.status.ok());
  EXPECT_EQ(bad.value.str(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace vorn::codecs
