/*
 * Feeds small texts to the JSON, YAML, TOML and CSV decoders and to the JSON string escaper, and
 * compares what comes out with tables of expected text. Decoded values are mostly flattened to one
 * string that carries both type and content, so a table row can state a whole nested result; a
 * failure becomes the word "error" or is matched by its message. The YAML limits are tested with
 * documents built in loops. For TOML, two entry points read the same text and must agree, first on
 * a table and then on 20,000 generated documents.
 */
#include "codecs/codecs.h"
#include "codecs/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gofmt/gofmt.h"

namespace vorn::codecs {
namespace {

using value::Value;

// Passes v twice, once for its type and once for its content, so that 42 read as a float64
// ("float64:42") does not pass for the string "42" ("string:42"). Map keys print in sorted order,
// which keeps the expected texts stable.
std::string show(const Value& v) { return gofmt::Sprintf("%T:%v", v, v); }

TEST(DecodeJSON, ValuesAndErrors) {
  struct Row {
    const char* doc;
    std::string want;
  };
  // The rows pin choices that JSON leaves to the reader: every number becomes a float64, so
  // 12345678901234567890 comes back rounded as 1.2345678901234567e+19; the last of two equal keys
  // wins; 1e400, beyond the range of a double, is an error and not infinity; and a second value
  // after the first is refused.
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
  // Stops the test here on failure, since the lookups below need a decoded map.
  ASSERT_TRUE(m.status.ok());
  EXPECT_TRUE(m.value.lookup("n").boxEmpty());
  // The list found under "l" is itself held in a box, so it has to be unboxed before it can be
  // indexed; its one element is then the empty box.
  EXPECT_TRUE(m.value.lookup("l").unbox().index(0).boxEmpty());
  // The library's tag is not part of the message.
  EXPECT_EQ(DecodeJSON("{").status.error().message().find("[json"), std::string::npos);
  // Deep nesting is refused rather than exhausting the stack.
  std::string deep(20000, '[');
  // The text also lacks its closing brackets, so the exact message matters: it shows that the
  // depth limit ended the read, not the missing end.
  EXPECT_EQ(DecodeJSON(deep).status.error().message(), "json: nesting deeper than 200");
  // Invalid UTF-8 reads as U+FFFD, one per bad byte.
  codecs::Decoded bad = DecodeJSON(
      "\"a\xFF\xFE"
      "b\"");
  ASSERT_TRUE(bad.status.ok());
  // The literal is split before b because b is a hex digit and would otherwise be taken into the
  // \xBD escape.
  EXPECT_EQ(bad.value.str(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
}

// The alias limit counts the values aliases stand for: a large document without aliases is read
// whole, while a few aliases to aliases that would stand for billions of values are refused.
TEST(DecodeYAML, AliasLimitCountsWhatAliasesStandFor) {
  std::string rows = "rows:\n";  // 130,000 rows of three fields: 520,000 values
  for (int i = 0; i < 130000; ++i) rows += "- [" + std::to_string(i) + ", b, c]\n";
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'k'; ++c) {
    const std::string prev = std::string("*") + static_cast<char>(c - 1);
    bomb += std::string(1, c) + ": &" + c + " [" + prev;
    for (int i = 0; i < 8; ++i) bomb += ", " + prev;
    bomb += "]\n";
  }
  std::string wide = "a: &a [";  // one anchor of 1,000 values, aliased 1,001 times
  // 999 times "x, " and a last x make 1,000 values. One *a and the 1,000 added below make 1,001
  // aliases, so at least 1,001,000 values are repeated, just past the limit of 1,000,000.
  for (int i = 0; i < 999; ++i) wide += "x, ";
  wide += "x]\nb: [*a";
  for (int i = 0; i < 1000; ++i) wide += ", *a";
  wide += "]\n";
  struct Row {
    const char* rule;
    std::string doc;
    std::string err;  // empty: decodes
  } rows_[] = {
      {"many values, no alias", rows, ""},
      {"aliases within the limit", "d: &d {k: v, m: [1, 2]}\ne: *d\nf: [*d, *d]\ng: '*'\n", ""},
      {"aliases to aliases", bomb,
       "yaml: line 7: aliases stand for more than 1000000 values (the limit on values "
       "repeated through aliases)"},
      {"one alias too many", wide, "yaml: line 2: aliases stand for more than 1000000 values"},
  };
  for (const auto& r : rows_) {
    SCOPED_TRACE(r.rule);
    Decoded d = DecodeYAML(r.doc);
    if (r.err.empty()) {
      ASSERT_TRUE(d.status.ok()) << d.status.error().message();
      // The length is checked for the large document only, to show that none of its rows was
      // dropped.
      if (r.doc == rows) {
        EXPECT_EQ(d.value.lookup("rows").len(), 130000u);
      }
      continue;
    }
    ASSERT_FALSE(d.status.ok());
    // Compares only as many characters as the row gives, so a row may state just the start of a
    // message, as the last one does.
    EXPECT_EQ(d.status.error().message().substr(0, r.err.size()), r.err);
  }
  // Takes the second row by position, so that row must keep its place in the table. Its quoted '*'
  // must come out as a plain string and not as an alias.
  Decoded small = DecodeYAML(rows_[1].doc);
  ASSERT_TRUE(small.status.ok());
  EXPECT_EQ(show(small.value),
            "map[string]interface {}:map[d:map[k:v m:[1 2]] e:map[k:v m:[1 2]] f:[map[k:v m:[1 2]] "
            "map[k:v m:[1 2]]] g:*]");
}

TEST(AppendJSONString, EscapesForScriptsAndRepairsBytes) {
  struct Row {
    const char* rule;
    std::string in, want;
  };
  std::vector<Row> rows = {
      {"plain", "abc", "\"abc\""},
      {"quotes and controls", "a\"b\\c\n\t\x01", "\"a\\\"b\\\\c\\n\\t\\u0001\""},
      {"html specials", "<a>&", "\"\\u003ca\\u003e\\u0026\""},
      {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"valid UTF-8 stays", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"each bad byte", "a\xFF\xC3", "\"a\\ufffd\\ufffd\""},
  };
  for (const auto& r : rows) {
    std::string out;
    AppendJSONString(out, r.in);
    EXPECT_EQ(out, r.want) << r.rule;
  }
}

TEST(CSVReader, FirstRecord) {
  using Record = std::vector<std::string>;
  // Only the first record is compared, so "a\nb,c" is valid here although its records differ in
  // length; DecodeCSV is what compares field counts. Columns in the errors count bytes: in x,"a"b
  // the field opens at column 3, its closing quote is at 5, and the stray b is reported at 6.
  struct Case {
    std::string in;
    Record want;
    std::string err;
  };
  // "EOF" stands for no record at all.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}, ""},
      {"a,\"b,c\"", {"a", "b,c"}, ""},
      {" a , b ", {" a ", " b "}, ""},
      {"a,", {"a", ""}, ""},
      {",", {"", ""}, ""},
      {"\"a\"\"b\"", {"a\"b"}, ""},
      {"\"\"", {""}, ""},
      {"a\nb,c", {"a"}, ""},
      {"\n\r\n\na,b\n", {"a", "b"}, ""},
      {"a,b\r\n", {"a", "b"}, ""},
      {"\"x\ny\",z", {"x\ny", "z"}, ""},
      {"\"x\r\ny\"", {"x\ny"}, ""},
      {"", {}, "EOF"},
      {"\n\n", {}, "EOF"},
      {"\r\n", {}, "EOF"},
      {"a\"b", {}, "parse error on line 1, column 2: bare \" in non-quoted field"},
      {"x,\"a\"b", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted field"},
      {"\"abc", {}, "parse error on line 1, column 5: extraneous or missing \" in quoted field"},
      {"\n\"a\nb", {}, "parse error on line 3, column 2: extraneous or missing \" in quoted field"},
  };
  for (const auto& c : cases) {
    CSVReader reader(c.in, ',');
    auto next = reader.Next();
    // Next has three outcomes: an error, a record, or an empty optional at the end of input. They
    // are folded into one Result, the last as an error "EOF", so the table needs a single err
    // column. In **next the first star opens the Result and the second the optional.
    base::Result<Record> got = !next.ok()     ? base::Result<Record>(next.error())
                               : next.value() ? base::Result<Record>(**next)
                                              : base::Result<Record>(base::Error("EOF"));
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), c.err) << c.in;
    }
  }
}

TEST(DecodeCSV, RecordsQuotesAndErrors) {
  // A want of plain "error" accepts any message; one that begins "error: " must match in full.
  struct Row {
    const char* rule;
    std::string doc;
    char sep;
    std::string want;
  };
  std::vector<Row> rows = {
      {"plain", "a,b\n1,2\n", ',', "[[a b] [1 2]]"},
      {"no final newline", "a;b\n1;2", ';', "[[a b] [1 2]]"},
      {"CRLF and empty lines", "a,b\r\n\r\n\n1,2\r\n", ',', "[[a b] [1 2]]"},
      {"quotes with doubled quote, separator and newline", "\"x \"\"y\"\",z\",\"l1\nl2\"\n", ',',
       "[[x \"y\",z l1\nl2]]"},
      {"leading blanks stay", "a, b\n", ',', "[[a  b]]"},
      {"empty fields", ",\n", ',', "[[ ]]"},
      {"no comments", "#a,b\n", ',', "[[#a b]]"},
      {"bare quote", "a,b\"c\n", ',',
       "error: parse error on line 1, column 4: bare \" in non-quoted field"},
      {"text after closing quote", "\"a\"b,c\n", ',',
       "error: parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"unterminated quote", "a,\"b\n", ',', "error"},
      {"field count", "a,b\n1,2,3\n", ',', "error: record on line 2: wrong number of fields"},
  };
  for (const auto& r : rows) {
    auto v = DecodeCSV(r.doc, r.sep);
    std::string got = "error: " + (v.ok() ? std::string() : v.error().message());
    if (v.ok()) {
      got = "[";
      for (size_t i = 0; i < v->size(); ++i) {
        got += i ? " [" : "[";
        // Fields are joined with one blank and not quoted, so a blank kept from the input shows as
        // a double one: "a, b" gives [a  b], and two empty fields give [ ].
        for (size_t j = 0; j < (*v)[i].size(); ++j) got += (j ? " " : "") + (*v)[i][j];
        got += "]";
      }
      got += "]";
    }
    if (r.want == "error" && !v.ok()) got = "error";
    EXPECT_EQ(got, r.want) << r.rule;
  }
}

// Plain front matter is read by a quick path; everything it reads must come out as the
// general reader gives it, and everything else must be left to that reader.
TEST(DecodeTOML, QuickPathAgreesWithGeneralReader) {
  struct Row {
    const char* doc;
    std::string want;
  };
  std::vector<Row> rows = {
      {"", "map[string]interface {}:map[]"},
      {"title = \"Post\"\ndate = \"2000-01-01T00:00:00Z\"\n",
       "map[string]interface {}:map[date:2000-01-01T00:00:00Z title:Post]"},
      {"tags = [\"a\", \"b\"]\ncats=[]\n\n  \t\nk\t=\t\"\"  ",
       "map[string]interface {}:map[cats:[] k: tags:[a b]]"},
      {"a = \"x # y\"", "map[string]interface {}:map[a:x # y]"},
      {"a-b_9 = [ \"x\" ]", "map[string]interface {}:map[a-b_9:[x]]"},
      {"a = \"x\" # note", "map[string]interface {}:map[a:x]"},
      {"a = \"tab\\there\"", "map[string]interface {}:map[a:tab\there]"},
      {"a = 1\nb = \"x\"", "map[string]interface {}:map[a:1 b:x]"},
      {"a = [\"x\",]", "map[string]interface {}:map[a:[x]]"},
      {"a = [\"x\", 2]", "map[string]interface {}:map[a:[x 2]]"},
      {"a = \"\"\"x\"\"\"", "map[string]interface {}:map[a:x]"},
      {"a.b = \"x\"", "map[string]interface {}:map[a:map[b:x]]"},
      {"\"q\" = \"x\"", "map[string]interface {}:map[q:x]"},
      {"a = \"x\"\r\nb = \"y\"\r\n", "map[string]interface {}:map[a:x b:y]"},
      {"a = \"\xc3\xa9\"", "map[string]interface {}:map[a:\xc3\xa9]"},
      {"a = \"x\"\na = \"y\"", "error"},
      {"a = \"x", "error"},
      {"a = [\"x\"", "error"},
      {"a \"x\"", "error"},
      {"= \"x\"", "error"},
      {"a = \"x\" \"y\"", "error"},
      {"a = [\"x\" \"y\"]", "error"},
      {"a = \"x\ty\"", "map[string]interface {}:map[a:x\ty]"},
      {"a = \"x\x01\"", "error"},
      {"a = \"x\x7f\"", "error"},
  };
  for (const auto& r : rows) {
    codecs::Decoded quick = DecodeTOML(r.doc);
    codecs::Decoded general = detail::DecodeTOMLGeneral(r.doc);
    EXPECT_EQ(quick.status.ok() ? show(quick.value) : "error", r.want) << r.doc;
    EXPECT_EQ(general.status.ok() ? show(general.value) : "error", r.want) << r.doc;
    // Messages are compared only when both readers failed; if just one did, the two checks above
    // have already reported it.
    if (!quick.status.ok() && !general.status.ok()) {
      EXPECT_EQ(quick.status.error().message(), general.status.error().message()) << r.doc;
    }
  }
  // Documents made of the pieces the quick path looks at, in random order.
  const std::vector<std::string> pieces = {"k", "t",  " ", "\t", "=",  "\"", "\"v\"", "[", "]",
                                           ",", "\n", "#", ".",  "\\", "\r", "1",     "-", "\xc3"};
  // A fixed seed gives the same documents on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string doc;
    // Lengths run from 1 to 14 pieces; the first document has 12, as 12345 % 14 is 11.
    const int len = 1 + static_cast<int>(seed % 14);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The high bits choose the piece because the lowest bit of this generator flips at every
      // step; with 18 pieces, using it directly would make even and odd positions in the list
      // alternate.
      doc += pieces[(seed >> 16) % pieces.size()];
    }
    codecs::Decoded quick = DecodeTOML(doc);
    codecs::Decoded general = detail::DecodeTOMLGeneral(doc);
    // Agreement is asserted first because the branches below read either both values or both
    // errors. The document is printed on a mismatch, as it exists nowhere else.
    ASSERT_EQ(quick.status.ok(), general.status.ok()) << doc;
    if (quick.status.ok()) {
      ASSERT_EQ(show(quick.value), show(general.value)) << doc;
    } else {
      ASSERT_EQ(quick.status.error().message(), general.status.error().message()) << doc;
    }
  }
}

}  // namespace
}  // namespace vorn::codecs
