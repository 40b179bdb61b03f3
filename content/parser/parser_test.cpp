/*
 * Pins down how page files are split, how the YAML, TOML and JSON decoders type their values, and
 * what the writers emit. Most tests run a table of rows through one entry point and put the row's
 * rule or text in the failure message. The splitting tests go through ReadFrom and Metadata, while
 * the decoder tests call the handlers directly. The writer tests send a value through
 * InterfaceToFrontMatter or InterfaceToConfig and often back through the matching decoder, so a
 * change on either side shows up as a failed round trip.
 */
#include "parser/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "coerce/coerce.h"
#include "value/timeval.h"

namespace vorn::parser {
namespace {

using value::Value;

TEST(ReadFrom, SplitsFrontMatterAndBody) {
  std::string pad(40, 'x');  // keeps at least 32 bytes after a comment line
  struct Row {
    const char* rule;
    std::string in;
    bool renderable;
    std::string frontMatter;
    std::string body;
  };
  // The length limits of the reader decide several rows. "abc" is under the five bytes peekLine
  // needs, so it is not renderable but is still kept as body. In the short-rest row "-->\nshort"
  // is 9 bytes, under the 32 the comment check needs, so it stays in the body; the long key in
  // that row keeps the whole input above 32 bytes, so the opening comment is still dropped.
  std::vector<Row> rows = {
      {"empty stream", "", false, "", ""},
      {"only white space", " \n\t ", false, "", ""},
      {"fewer than five bytes", "abc", false, "", "abc"},
      {"five bytes are renderable", "abcde", true, "", "abcde"},
      {"html element after white space", " \n<div>hi</div>", false, "", "<div>hi</div>"},
      {"yaml block", "---\ntitle: a\n---\nBody", true, "---\ntitle: a\n---\n", "Body"},
      {"crlf with spaces after closing", "---\r\ntitle: a\r\n---  \r\n\r\nBody", true,
       "---\r\ntitle: a\r\n---\r\n", "Body"},
      {"nothing after closing delimiter", "---\ntitle: a\n---", true, "---\ntitle: a\n---", ""},
      {"two spaces after opening is no front matter", "---  \ntitle: a\n---\nBody", true, "",
       "---  \ntitle: a\n---\nBody"},
      {"delimiter inside a line does not close", "---\ntitle: a---\n---\nB", true,
       "---\ntitle: a---\n---\n", "B"},
      {"toml block", "+++\ntitle = \"a\"\n+++\nBody", true, "+++\ntitle = \"a\"\n+++\n", "Body"},
      {"json over lines", "{\n\"a\": 1\n}\nBody", true, "{\n\"a\": 1\n}", "Body"},
      {"json on one line", "{\"a\": 1}\nBody", true, "{\"a\": 1}", "Body"},
      {"braces and escaped quotes inside json strings are data",
       "{\"a\": \"}\\\"{\", \"b\": {\"c\": \"\\\\\"}}\nBody", true,
       "{\"a\": \"}\\\"{\", \"b\": {\"c\": \"\\\\\"}}", "Body"},
      {"a shortcode first is body, not json", "{{< youtube id >}}\nText", true, "",
       "{{< youtube id >}}\nText"},
      {"a template action first is body", "{{ .Title }} text", true, "", "{{ .Title }} text"},
      {"comment wrapper dropped", "<!--\n+++\na = 1\n+++\n-->\n" + pad, true, "+++\na = 1\n+++\n",
       pad},
      {"comment closing kept when the rest is short",
       "<!--\n+++\na = 1\nbbbbbbbbbbbbbbbbbbbbbbbb = 2\n+++\n-->\nshort", true,
       "+++\na = 1\nbbbbbbbbbbbbbbbbbbbbbbbb = 2\n+++\n", "-->\nshort"},
      {"complete comment on the first line", "<!-- note -->\n---\na: 1\n---\n" + pad, false, "",
       "<!-- note -->\n---\na: 1\n---\n" + pad},
  };
  for (const auto& r : rows) {
    auto p = ReadFrom(r.in);
    // Stops the test here, since the checks below read the page out of the result.
    ASSERT_TRUE(p.ok()) << r.rule << ": " << p.error().message();
    EXPECT_EQ(p->IsRenderable(), r.renderable) << r.rule;
    EXPECT_EQ(p->FrontMatter(), r.frontMatter) << r.rule;
    EXPECT_EQ(p->Content(), r.body) << r.rule;
  }
}

TEST(ReadFrom, FrontMatterErrors) {
  struct Row {
    const char* rule;
    std::string in;
    std::string error;
  };
  // The positions count the bytes stored in the block. "---\ntitle: a\n" is 4 + 9 = 13 bytes. In
  // the four-hyphens row the opening line gives 4 and the second mark 3, so the "x" is refused at
  // 7. The tab passes isFrontMatterDelim, which takes it as white space, but
  // extractFrontMatterDelims allows just blanks before the line end and refuses it after the 3
  // bytes of the mark.
  std::vector<Row> rows = {
      {"missing closing line", "---\ntitle: a\n", "unable to read frontmatter at filepos 13: EOF"},
      {"four hyphens", "---\n---x\nbody",
       "frontmatter delimiter must be followed by CR+LF or LF but those can't be found at filepos "
       "7"},
      {"tab after opening", "---\t\nx: 1\n---\n",
       "frontmatter delimiter must be followed by CR+LF or LF but those can't be found at filepos "
       "3"},
      {"unclosed json", "{\"a\": {\"b\": 1}\n", "unable to read frontmatter at filepos 15: EOF"},
  };
  for (const auto& r : rows) {
    auto p = ReadFrom(r.in);
    ASSERT_FALSE(p.ok()) << r.rule;
    EXPECT_EQ(p.error().message(), r.error) << r.rule;
  }
}

TEST(Metadata, DecodesByLeadCharacter) {
  // The "+++" in the title is met twice: the reader must not close the block there, because no LF
  // stands before it, and the decoder must not strip it.
  auto p = ReadFrom("+++\ntitle = \"C+++\"\ndate = 2015-01-02T03:04:05Z\ntags = [\"a\"]\n+++\nx");
  ASSERT_TRUE(p.ok());
  auto md = p->Metadata();
  ASSERT_TRUE(md.status.ok()) << md.status.error().message();
  EXPECT_EQ(md.value.lookup("title").unbox().str(), "C+++");  // only the delimiter lines go
  Value date = md.value.lookup("date");
  ASSERT_TRUE(value::isTime(date));
  // 2015-01-02T03:04:05Z in Unix seconds: 1420156800 for midnight of that day plus 11045 for
  // 03:04:05.
  EXPECT_EQ(value::timeOf(date).Unix(), 1420167845);
  EXPECT_EQ(md.value.lookup("tags").unbox().type(), value::listOf(value::anyType()));

  // Long enough to be renderable but without a mark, so Metadata gives an absent value and no
  // error. Callers can tell this from a block that failed to decode.
  auto none = ReadFrom("just a body here");
  ASSERT_TRUE(none.ok());
  auto nmd = none->Metadata();
  EXPECT_TRUE(nmd.value.absent());
  EXPECT_TRUE(nmd.status.ok());
}

TEST(Decoders, ValueTypes) {
  // The text after the closing "---" is an unclosed list, which would be an error if it were read.
  // The ok status below therefore also shows that decoding stops at the delimiter.
  auto y = HandleYAMLMetaData(
      "---\nn: 12\nf: 1.5\nb: yes\ns: '12'\nnull: ~\nl: [1, two]\nm:\n  k: v\n---\nignored: [");
  ASSERT_TRUE(y.status.ok()) << y.status.error().message();
  // The top-level map has string keys, while the nested map "m" below has keys of any type. Code
  // that looks into nested YAML maps must allow for both.
  EXPECT_EQ(y.value.type(), value::mapOf(value::stringType(), value::anyType()));
  EXPECT_EQ(y.value.lookup("n").unbox().type(), value::intType());  // a platform integer
  EXPECT_EQ(y.value.lookup("f").unbox().type(), value::float64Type());
  EXPECT_TRUE(y.value.lookup("b").unbox().boolValue());
  EXPECT_EQ(y.value.lookup("s").unbox().str(), "12");
  // The bare key null is stored under the text "null", and its value "~" is an empty box: the
  // entry is there but holds nothing.
  EXPECT_TRUE(y.value.lookup("null").boxEmpty());
  EXPECT_EQ(y.value.lookup("m").unbox().type(), value::mapOf(value::anyType(), value::anyType()));
  EXPECT_EQ(y.value.lookup("m").unbox().lookup("k").unbox().str(), "v");

  auto j = HandleJSONMetaData("{\"n\": 3, \"l\": [true, null]}");
  ASSERT_TRUE(j.status.ok());
  // JSON numbers come back as float64 even when they are whole, unlike the YAML integer above.
  EXPECT_EQ(j.value.lookup("n").unbox().type(), value::float64Type());
  // The null element still counts towards the length.
  EXPECT_EQ(j.value.lookup("l").unbox().len(), 2u);
}

TEST(Decoders, BadInputGivesErrors) {
  auto j = HandleJSONMetaData("{\"a\": }");
  EXPECT_FALSE(j.status.ok());
  // JSON may hold any value at the top, so a failure leaves nothing. The TOML and YAML decoders
  // below still hand back a map with their error.
  EXPECT_TRUE(j.value.absent());

  auto t = HandleTOMLMetaData("+++\ntitle = \n+++\n");
  EXPECT_FALSE(t.status.ok());
  EXPECT_EQ(t.value.kind(), value::Kind::Map);  // a map, not nothing
  // HandleTOMLMetaData turns the opening "+++" line into an empty line instead of removing it, so
  // the bad line keeps its number 2 within the block.
  EXPECT_NE(t.status.error().message().find("line 2"), std::string::npos);

  auto y = HandleYAMLMetaData("a: [1, 2\nb: c");
  EXPECT_FALSE(y.status.ok());
  EXPECT_EQ(y.value.kind(), value::Kind::Map);

  // An alias bomb is cut off instead of expanding without bound.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  // "a" holds nine items and each later key holds nine aliases of the one before it. Written out
  // in full, "k", the eleventh key, would have 9^11 leaves, more than 31 billion, from a text of a
  // few hundred bytes.
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + "]\n";
  }
  auto b = HandleYAMLMetaData(bomb);
  EXPECT_FALSE(b.status.ok());

  // Deep nesting must come back as an error and not exhaust the stack. The brackets are also
  // unclosed, so these lines do not prove which check refused them; NestingLimits looks at the
  // message for that.
  std::string deep(5000, '[');
  EXPECT_FALSE(HandleYAMLMetaData("a: " + deep).status.ok());
  EXPECT_FALSE(HandleJSONMetaData(deep).status.ok());
  EXPECT_FALSE(HandleTOMLMetaData("a = " + deep).status.ok());
}

TEST(Decoders, YamlScalarsAndKeys) {
  struct Row {
    const char* text;
    value::Kind kind;
    // Rows with integers that a double cannot hold exactly carry their digits in str instead.
    // 9223372036854775807 would round up to 2^63 as a double, which no longer fits int64_t.
    double number;  // for Int64 and Float64 rows
    const char* str;
  };
  // Integers are platform integers when they fit, 64-bit when larger, unsigned 64-bit beyond.
  std::vector<Row> rows = {
      {"1_000", value::Kind::Int, 1000, nullptr},
      {"0x1F", value::Kind::Int, 31, nullptr},
      {"012", value::Kind::Int, 10, nullptr},
      {"2147483647", value::Kind::Int, 2147483647, nullptr},
      {"-2147483648", value::Kind::Int, -2147483648.0, nullptr},
      {"2147483648", value::Kind::Int64, 2147483648.0, nullptr},
      {"-2147483649", value::Kind::Int64, -2147483649.0, nullptr},
      {"9223372036854775807", value::Kind::Int64, 0, "9223372036854775807"},
      {"12345678901234567890", value::Kind::Uint64, 0, "12345678901234567890"},
      {"18446744073709551616", value::Kind::Float64, 18446744073709551616.0, nullptr},
      {"-9223372036854775809", value::Kind::Float64, -9223372036854775809.0, nullptr},
      {"1e3", value::Kind::Float64, 1000, nullptr},
      {"08", value::Kind::Float64, 8, nullptr},  // no octal number, but a decimal one
      {"-.5", value::Kind::Float64, -0.5, nullptr},
      {"1e400", value::Kind::String, 0, "1e400"},  // out of range: stays text
      {"1.2.3", value::Kind::String, 0, "1.2.3"},
      {"1e", value::Kind::String, 0, "1e"},
  };
  for (const auto& r : rows) {
    auto d = HandleYAMLMetaData(std::string("v: ") + r.text);
    ASSERT_TRUE(d.status.ok()) << r.text << ": " << d.status.error().message();
    Value v = d.value.lookup("v").unbox();
    ASSERT_EQ(v.kind(), r.kind) << r.text;
    // A set str selects the comparison by text; the other integer rows go through number in the
    // next branch.
    if (r.kind == value::Kind::Int64 && r.str) {
      EXPECT_EQ(std::to_string(v.intValue()), r.str) << r.text;
    } else if (r.kind == value::Kind::Int || r.kind == value::Kind::Int64) {
      EXPECT_EQ(v.intValue(), static_cast<int64_t>(r.number)) << r.text;
    } else if (r.kind == value::Kind::Uint64) {
      EXPECT_EQ(std::to_string(v.uintValue()), r.str) << r.text;
    } else if (r.kind == value::Kind::Float64) {
      EXPECT_EQ(v.floatValue(), r.number) << r.text;
    } else {
      EXPECT_EQ(v.str(), r.str) << r.text;
    }
  }

  // A YAML year reads as text and as a number through the conversions the settings go through.
  {
    // The year is decoded as an integer inside a nested map, whose keys may be of any type. That
    // is why the second lookup below passes a string Value as key.
    auto d = HandleYAMLMetaData("params:\n  year: 2015\n");
    ASSERT_TRUE(d.status.ok());
    Value params = d.value.lookup("params");
    auto strs = coerce::ToStringMapStringStd(params);
    EXPECT_EQ(strs["year"], "2015");
    EXPECT_EQ(coerce::ToInt(params.unbox().lookup(Value::string("year"))), 2015);
  }

  // Every spelling of a null key, at the top and nested, becomes the text "null".
  for (const char* key : {"~", "null", "NULL", "Null"}) {
    // The same key stands at both levels because the two maps differ in key type, string at the
    // top and any below, and both must turn a null key into text.
    std::string doc = std::string(key) + ": a\nm:\n  " + key + ": b\n";
    auto d = HandleYAMLMetaData(doc);
    ASSERT_TRUE(d.status.ok()) << key << ": " << d.status.error().message();
    EXPECT_EQ(d.value.lookup("null").unbox().str(), "a") << key;
    EXPECT_EQ(d.value.lookup("m").unbox().lookup("null").unbox().str(), "b") << key;
  }
}

// The nesting limits count structure, not brackets inside texts and comments.
TEST(Decoders, NestingLimits) {
  // More brackets than the limit of 200 but unclosed, so they are harmless inside a text or a
  // comment and an error where they open lists.
  std::string many(300, '[');
  struct Row {
    const char* rule;
    Decoder decode;
    std::string in;
    bool ok;
  };
  // 210 arrays, opened and closed again over separate lines, are well-formed TOML, so the depth is
  // the sole reason to refuse them.
  std::string deepToml = "a = ";
  for (int i = 0; i < 210; ++i) deepToml += "[\n";
  for (int i = 0; i < 210; ++i) deepToml += "]\n";
  // A header of 251 dotted parts. No brackets nest here, so this row needs the parts of a table
  // name to be counted as levels too.
  std::string deepTables = "[" + std::string("t");
  for (int i = 0; i < 250; ++i) deepTables += ".t";
  deepTables += "]\nx = 1\n";
  // Line i is indented by i blanks, so each "k:" is the value of the one above it: 1000 block
  // levels without a single bracket.
  std::string deepBlock;
  for (int i = 0; i < 1000; ++i) deepBlock += std::string(i, ' ') + "k:\n";
  std::string longHeader = "[a", longKey = "a";
  // The comma makes both appends the body of the loop, so the header and the key each end up with
  // 40001 parts.
  for (int i = 0; i < 40000; ++i) longHeader += ".a", longKey += ".a";
  longHeader += "]\nx = 1\n";
  longKey += " = 1\n";
  // Dots count as levels in a header or a dotted key. These 1000 are placed in basic, literal and
  // multi-line texts and in a comment, where they must not.
  std::string dots(1000, '.');
  std::vector<Row> rows = {
      {"toml header of tens of thousands of parts", HandleTOMLMetaData, longHeader, false},
      {"toml dotted key of tens of thousands of parts", HandleTOMLMetaData, longKey, false},
      {"toml front matter with such a header", HandleTOMLMetaData, "+++\n" + longHeader + "+++\n",
       false},
      {"toml dots in texts do not count", HandleTOMLMetaData,
       "a = \"" + dots + "\"\nb = '" + dots + "'\nc = \"\"\"\n" + dots + "\n\"\"\"\n# " + dots +
           "\n",
       true},
      {"toml text with brackets", HandleTOMLMetaData, "a = \"" + many + "\"\n", true},
      {"toml comment with brackets", HandleTOMLMetaData, "# " + many + "\na = 1\n", true},
      {"toml nesting over lines", HandleTOMLMetaData, deepToml, false},
      {"toml table headers too deep", HandleTOMLMetaData, deepTables, false},
      {"yaml comment with brackets", HandleYAMLMetaData, "a: 1 # " + many + "\n", true},
      {"yaml escaped quote", HandleYAMLMetaData, "a: \"x\\\"" + many + "\"\n", true},
      {"yaml doubled single quote", HandleYAMLMetaData, "a: 'it''s " + many + "'\n", true},
      {"yaml flow nesting", HandleYAMLMetaData, "a: " + many, false},
      {"yaml block nesting", HandleYAMLMetaData, deepBlock, false},
  };
  for (const auto& r : rows) {
    auto d = r.decode(r.in);
    EXPECT_EQ(d.status.ok(), r.ok)
        << r.rule << (d.status.ok() ? "" : ": " + d.status.error().message());
    if (!r.ok) {
      // The message has to name the limit. This tells a refusal for depth from an ordinary syntax
      // error, which the unclosed YAML row would give in either case.
      EXPECT_NE(d.status.error().message().find("200"), std::string::npos) << r.rule;
    }
    // Accepted or refused, the TOML and YAML decoders give a map, so callers may look up keys
    // without checking the kind first.
    EXPECT_EQ(d.value.kind(), value::Kind::Map) << r.rule;
  }
}

TEST(Decoders, JsonInvalidUtf8ReadsAsReplacement) {
  // The byte E9 would start a three-byte UTF-8 sequence, but a quote follows it, so it is invalid.
  // It reads as U+FFFD, the bytes EF BF BD.
  auto j = HandleJSONMetaData("{\"t\": \"caf\xE9\"}");
  ASSERT_TRUE(j.status.ok()) << j.status.error().message();
  EXPECT_EQ(j.value.lookup("t").unbox().str(), "caf\xEF\xBF\xBD");
  EXPECT_FALSE(HandleJSONMetaData("{\"t\": 1}\xE9").status.ok());  // outside a string: still bad
}

// A NUL byte is refused with its line; invalid UTF-8 reads as U+FFFD, so every writer writes the
// same text back.
TEST(Decoders, YamlNulAndInvalidUtf8) {
  struct Row {
    std::string in;
    const char* error;
  };
  // The explicit lengths matter: a std::string made from the bare literal would end at the first
  // NUL, and the decoder would not see it.
  std::vector<Row> rows = {
      {std::string("title: a\0b\n", 12), "yaml: line 1: NUL bytes are not allowed"},
      {std::string("a: 1\nb: \"x\0\"\n", 14), "yaml: line 2: NUL bytes are not allowed"},
  };
  for (const auto& r : rows) {
    auto d = HandleYAMLMetaData(r.in);
    ASSERT_FALSE(d.status.ok()) << r.error;
    EXPECT_EQ(d.status.error().message(), r.error);
    EXPECT_EQ(d.value.kind(), value::Kind::Map);
  }

  // Puts an invalid byte in a plain text, in a key and in a quoted text, since the replacement
  // must happen in all three places.
  auto d = HandleYAMLMetaData("t: caf\xE9\n\xFF: x\nq: \"b\xE9\"\n");
  ASSERT_TRUE(d.status.ok()) << d.status.error().message();
  EXPECT_EQ(d.value.lookup("t").unbox().str(), "caf\xEF\xBF\xBD");
  EXPECT_EQ(d.value.lookup("\xEF\xBF\xBD").unbox().str(), "x");
  EXPECT_EQ(d.value.lookup("q").unbox().str(), "b\xEF\xBF\xBD");
  // Once read, the texts are valid UTF-8, so the three writers must take them and their own
  // decoders must return the same key and value.
  for (char lead : {'-', '+', '{'}) {
    auto text = InterfaceToFrontMatter(d.value, lead);
    ASSERT_TRUE(text.ok()) << lead;
    auto back = DetectFrontMatter(lead)->Parse(*text);
    ASSERT_TRUE(back.status.ok()) << lead << ": " << back.status.error().message();
    EXPECT_EQ(back.value.lookup("t").unbox().str(), "caf\xEF\xBF\xBD") << lead << ": " << *text;
    EXPECT_EQ(back.value.lookup("\xEF\xBF\xBD").unbox().str(), "x") << lead << ": " << *text;
  }
}

TEST(Formats, NamesAndLeads) {
  struct Row {
    const char* name;
    const char* canonical;
    char lead;
  };
  // Names are matched without regard to case, and unknown or empty ones fall back to TOML rather
  // than fail. "xml" thus gives "toml" and the lead '+'.
  std::vector<Row> rows = {{"YML", "yaml", '-'}, {"JS", "json", '{'}, {"Toml", "toml", '+'},
                           {"xml", "toml", '+'}, {"", "toml", '+'},   {"JSON", "json", '{'}};
  for (const auto& r : rows) {
    EXPECT_EQ(FormatSanitize(r.name), r.canonical) << r.name;
    EXPECT_EQ(FormatToLeadRune(r.name), r.lead) << r.name;
  }
  auto json = DetectFrontMatter('{');
  ASSERT_TRUE(json);
  EXPECT_EQ(json->markend, "}");
  // JSON braces belong to the data itself, whereas the "---" and "+++" lines merely frame it.
  EXPECT_TRUE(json->includeMark);
  EXPECT_FALSE(DetectFrontMatter('#'));
}

TEST(Writers, FramingAndRoundTrips) {
  Value m = Value::anyMap();
  m.set("title", Value::string("a <b>"));
  // The blank line before the closing mark comes from two line feeds: the encoded TOML ends with
  // one, and the writer puts another before "+++".
  EXPECT_EQ(InterfaceToFrontMatter(m, '+').value(), "+++\ntitle = \"a <b>\"\n\n+++\n");
  EXPECT_EQ(InterfaceToFrontMatter(m, '-').value(), "---\ntitle: a <b>\n---\n");
  EXPECT_EQ(InterfaceToFrontMatter(m, '{').value(), "{\n   \"title\": \"a \\u003cb\\u003e\"\n}\n");
  // A configuration file has no opening mark. YAML ends with "..." and no LF after it, and TOML is
  // the encoder's text unchanged.
  EXPECT_EQ(InterfaceToConfig(m, '-').value(), "title: a <b>\n...");
  EXPECT_EQ(InterfaceToConfig(m, '+').value(), "title = \"a <b>\"\n");
  EXPECT_EQ(InterfaceToFrontMatter(Value(), '+').error().message(), "input was nil");
  EXPECT_EQ(InterfaceToFrontMatter(m, 'x').error().message(), "Unsupported Format provided");

  // What a notation cannot represent is an error, never partial output or a silent null.
  struct Bad {
    const char* rule;
    Value v;
    char lead;
    const char* error;
  };
  // Wraps the value in a map, so the encoder meets the bad value below the top level and has to
  // carry the error up.
  auto one = [](Value x) {
    Value m = Value::anyMap();
    m.set("x", x);
    return m;
  };
  // JSON has no notation for NaN or infinities. TOML integers are signed 64-bit here, so
  // 18446744073709551615 lies beyond the largest one, 9223372036854775807.
  std::vector<Bad> bad = {
      {"json NaN", one(Value::float64(NAN)), '{', "json: unsupported value: NaN"},
      {"json infinity", one(Value::float64(-INFINITY)), '{', "json: unsupported value: -Inf"},
      {"toml unsigned past int64", one(Value::uint64(UINT64_MAX)), '+',
       "toml: integer 18446744073709551615 is out of range"},
  };
  for (const auto& b : bad) {
    auto r = InterfaceToFrontMatter(b.v, b.lead);
    ASSERT_FALSE(r.ok()) << b.rule << ": " << r.value();
    EXPECT_EQ(r.error().message(), b.error) << b.rule;
  }

  // Nested TOML tables are indented by two blanks per level; a line break in a text is escaped.
  Value inner = Value::anyMap();
  inner.set("z", Value::int64(1));
  Value outer = Value::anyMap();
  outer.set("k", Value::string("v\nw"));
  outer.set("deeper", inner);
  Value top = Value::anyMap();
  top.set("outer", outer);
  // "k" has to stand before the [outer.deeper] header: a TOML key belongs to the last header above
  // it, so a later "k" would land in the inner table.
  EXPECT_EQ(InterfaceToConfig(top, '+').value(),
            "[outer]\nk = \"v\\nw\"\n\n  [outer.deeper]\n  z = 1\n");

  // Keys that are not bare keys are quoted, at every level and in table headers, and read back.
  {
    // "bare-key_1" is the one key that needs no quotes. Unquoted, "a.b" would be read as the key b
    // in a table a, and the empty key would be a syntax error.
    const std::vector<std::string> keys = {"a\tb",        "a\nb",     "a\nb c",     "",
                                           "q\"x'y",      "\xC3\xA9", "bare-key_1", "ctl\x01",
                                           "back\\slash", "a.b"};
    Value inner = Value::anyMap();
    Value top = Value::anyMap();
    for (size_t i = 0; i < keys.size(); ++i) {
      inner.set(keys[i], Value::int64(int64_t(i)));
      // The text is wrapped in control characters, which TOML forbids in raw form, so the values
      // need escaping as well as the keys.
      top.set(keys[i], Value::string(std::string("\x01") + std::to_string(i) + "\x01"));
    }
    // The table's own name holds a tab, so its header must be quoted too. It repeats the same keys
    // with integers where the top level has texts, so entries put in the wrong table are noticed.
    top.set("t\tab", inner);
    auto text = InterfaceToConfig(top, '+');
    ASSERT_TRUE(text.ok()) << text.error().message();
    auto back = HandleTOMLMetaData(text.value());
    ASSERT_TRUE(back.status.ok()) << back.status.error().message() << "\n" << text.value();
    Value got = back.value.lookup("t\tab").unbox();
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(back.value.lookup(keys[i]).unbox().str(),
                std::string("\x01") + std::to_string(i) + "\x01")
          << keys[i];
      EXPECT_EQ(got.lookup(keys[i]).unbox().intValue(), int64_t(i)) << keys[i];
    }
  }

  // Every notation reads back to the same values.
  Value rich = Value::anyMap();
  // Texts that look like other types, "true" here and the digits of "big" below, must be written
  // in a way that does not read back as a boolean or a number.
  rich.set("s", Value::string("true"));
  rich.set("text", Value::string("line\n\tnext 'q' \"d\" \x01"));
  rich.set("big", Value::string("12345678901234567890"));
  rich.set("n", Value::int64(7));
  rich.set("f", Value::float64(2.5));
  rich.set("l", Value::anyList({Value::string("x"), Value::int64(1)}));
  Value nested = Value::anyMap();
  nested.set("k", Value::string("v"));
  rich.set("m", nested);
  // The values are compared by kind as well as content: "n" is read as an integer and "f" as a
  // float. JSON is not in this loop, and its decoder gives whole numbers as float64.
  for (char lead : {'+', '-'}) {
    auto text = InterfaceToFrontMatter(rich, lead);
    ASSERT_TRUE(text.ok());
    auto back = DetectFrontMatter(lead)->Parse(text.value());
    ASSERT_TRUE(back.status.ok()) << lead << ": " << back.status.error().message();
    EXPECT_EQ(back.value.lookup("s").unbox().str(), "true") << lead;
    EXPECT_EQ(back.value.lookup("text").unbox().str(), "line\n\tnext 'q' \"d\" \x01") << lead;
    EXPECT_EQ(back.value.lookup("big").unbox().str(), "12345678901234567890") << lead;
    EXPECT_EQ(back.value.lookup("n").unbox().intValue(), 7) << lead;
    EXPECT_EQ(back.value.lookup("f").unbox().floatValue(), 2.5) << lead;
    EXPECT_EQ(back.value.lookup("l").unbox().len(), 2u) << lead;
    EXPECT_EQ(back.value.lookup("m").unbox().lookup("k").unbox().str(), "v") << lead;
  }
}

// A YAML key longer than 1024 bytes as written must be an explicit key ("? "): the reader refuses
// a longer implicit one.
TEST(Writers, LongKeysReadBack) {
  // Over the limit of 1024 by its length alone, with nothing in it to escape.
  const std::string plain(2000, 'k');
  // 1000 bytes that the quoted form, escapes included, makes longer than 1024.
  std::string escaped = "\x0b" + std::string(899, 'c') + std::string(100, '\\');
  // The escaped key is 1 + 899 + 100 = 1000 bytes. Its control character forces the quoted form,
  // where the 100 backslashes double, giving at least 1100 bytes. A writer that measured the key
  // before escaping would wrongly take it for short enough.
  Value m = Value::anyMap();
  m.set(plain, Value::string("p"));
  m.set(escaped, Value::string("e"));
  // An ordinary key beside the long ones shows that the explicit form does not disturb its
  // neighbours.
  m.set("short", Value::string("s"));
  // The limit concerns YAML, but the same map goes through TOML and JSON too, which must return
  // both long keys unchanged.
  for (char lead : {'-', '+', '{'}) {
    auto text = InterfaceToFrontMatter(m, lead);
    ASSERT_TRUE(text.ok()) << lead;
    auto back = DetectFrontMatter(lead)->Parse(*text);
    ASSERT_TRUE(back.status.ok()) << lead << ": " << back.status.error().message();
    EXPECT_EQ(back.value.lookup(plain).unbox().str(), "p") << lead;
    EXPECT_EQ(back.value.lookup(escaped).unbox().str(), "e") << lead;
    EXPECT_EQ(back.value.lookup("short").unbox().str(), "s") << lead;
  }
}

}  // namespace
}  // namespace vorn::parser
