/*
 * Tests the general helpers mostly through tables of input and expected result, with the failing
 * inputs of Seq and DoArithmetic in tables of their own. Two small readers stand in for awkward
 * streams: one delivers its data in tiny pieces, the other breaks off with an error. Arithmetic
 * results are compared by type as well as by value, since the type depends on the operands. Tests
 * that need a setting or the log install a scoped object first and call the helper while it is in
 * place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <thread>

#include "helpers/helpers.h"
#include "helpers/test_util.h"
#include "notelog/capture.h"

namespace vorn::helpers {
namespace {

using testing::B;
using testing::S;
using value::Value;

// Mixes extensions with format names and upper with lower case; the last row checks that the empty
// text is "unknown" as well.
TEST(GuessType, MapsExtensionsAndNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"md", "markdown"},    {"MD", "markdown"},       {"markdown", "markdown"},
      {"mdown", "markdown"}, {"asciidoc", "asciidoc"}, {"adoc", "asciidoc"},
      {"ad", "asciidoc"},    {"mmark", "mmark"},       {"rst", "rst"},
      {"rest", "rst"},       {"html", "html"},         {"HTM", "html"},
      {"txt", "unknown"},    {"", "unknown"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(GuessType(in), want) << in;
}

TEST(TextHelpers, FirstUpperUniqueLowerIn) {
  EXPECT_EQ(FirstUpper(""), "");
  EXPECT_EQ(FirstUpper("élan"), "Élan");
  EXPECT_EQ(FirstUpper("abc"), "Abc");
  // The literal is split because "\xffbc" would be read as one long hexadecimal escape. The lone
  // 0xFF byte is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, while "bc" stays.
  EXPECT_EQ(FirstUpper("\xff"
                       "bc"),
            "\xEF\xBF\xBD"
            "bc");
  // The first occurrence decides the position, so the later "a" and "b" vanish without changing
  // the order.
  EXPECT_EQ(UniqueStrings({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(UniqueStrings({}).empty());
  EXPECT_EQ(SliceToLower({"ABC", "ÉtÉ"}), (std::vector<std::string>{"abc", "été"}));
  EXPECT_TRUE(InStringArray({"a", "b"}, "b"));
  // Membership is case-sensitive, unlike GuessType.
  EXPECT_FALSE(InStringArray({"a", "b"}, "B"));
}

TEST(Md5String, KnownDigests) {
  EXPECT_EQ(Md5String(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5String("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(Md5String(std::string(100, 'a')), "36a92cc94a9e0fa21f625f8bfb007adf");
  // Lengths around the block size, where the padding takes one block or two.
  const std::pair<size_t, const char*> lengths[] = {
      {55, "0d7ae056b2f015cd7dc67494efd658f1"},  {56, "31fcfb5165169eb55898e7e4cf34d19a"},
      {57, "fd62afaf3aa1e2a52882cb464f5ccc4d"},  {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},
      {64, "a2eaf6295c32adc403865fd96a2f182b"},  {65, "eba2cce0ca8df47e62414a736b3105a2"},
      {119, "b05187e08da41fa3ef16bd56afaafd99"}, {120, "62af9b597a9f55e16ab2b897387fc052"},
      {128, "3e8c1ccbd71838ef3df4b72e57fb9bf6"}, {200, "32cce8c4f2bf6f04dbb71b5cb9e37c30"},
  };
  // MD5 adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, while 56 needs
  // a second one. The same step lies between 119 and 120.
  for (const auto& [n, want] : lengths) {
    std::string text;
    // A repeating alphabet rather than a single letter, so bytes taken in the wrong order would
    // change the digest.
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(Md5String(text), want) << n;
  }
}

TEST(ThemeSet, FollowsSetting) {
  testing::Settings s{{"theme", S("")}};
  EXPECT_FALSE(ThemeSet());
  // ThemeSet must see the new value at once, which shows that it reads the setting at each call.
  s.set("theme", S("hyde"));
  EXPECT_TRUE(ThemeSet());
}

// A reader that hands out at most `step` bytes per call.
class TrickleReader : public Reader {
 public:
  TrickleReader(std::string s, size_t step) : s_(std::move(s)), step_(step) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    // End of data is an error value here, not a count of zero, so the helpers must accept it as a
    // normal end.
    if (pos_ >= s_.size()) return vfs::ErrEOF;
    // At least 1 while data is left and both `buf` and `step_` are non-zero, so a caller's loop
    // always advances.
    const size_t n = std::min({buf.size(), step_, s_.size() - pos_});
    std::memcpy(buf.data(), s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t step_;
  size_t pos_ = 0;
};

// Gives a single byte and then fails on each later call, to show what becomes of data read before
// an error.
class FailingReader : public Reader {
 public:
  // An empty buffer gets the error without using up the byte.
  base::Result<size_t> Read(std::span<char> buf) override {
    if (!sent_ && !buf.empty()) {
      sent_ = true;
      buf[0] = 'x';
      return size_t{1};
    }
    return base::Error("boom");
  }

 private:
  bool sent_ = false;
};

TEST(Readers, ToBytesAndContains) {
  // A null reader is accepted and reads as empty.
  EXPECT_EQ(ReaderToBytes(nullptr), "");
  StringReader r("hello world");
  EXPECT_EQ(ReaderToString(&r), "hello world");
  FailingReader f;
  EXPECT_EQ(ReaderToBytes(&f), "x");  // the error only ends the reading

  // `step` limits the bytes per read, so the search has to fill its chunks from several short
  // reads.
  struct Case {
    std::string text;
    std::string needle;
    size_t step;
    bool want;
  } cases[] = {
      {"abcdefghij", "def", 100, true},
      {"abcdefghij", "efg", 1, true},   // spans the border of two chunks
      {"abcdefghij", "ghij", 3, true},  // at the very end, last chunk short
      {"abcdefghij", "jk", 3, false},   // only bytes read take part
      {"abc", "", 3, false},
      {"", "a", 3, false},
  };
  for (const auto& c : cases) {
    // Reading uses the stream up, so each case needs a fresh reader.
    TrickleReader t(c.text, c.step);
    EXPECT_EQ(ReaderContains(&t, c.needle), c.want) << c.text << " / " << c.needle;
  }
  // A null reader contains nothing.
  EXPECT_FALSE(ReaderContains(nullptr, "a"));
}

// Checks the once-only rule in sequence and then under contention. The rule applies to the
// finished text, so the same format with "a" and with "b" prints twice.
TEST(DistinctErrorLogger, PrintsEachTextOnce) {
  notelog::LogCapture log(notelog::LevelInfo);
  auto logger = NewDistinctErrorLogger();
  logger->Printf("page %s broke", "a");
  logger->Printf("page %s broke", "a");
  logger->Printf("page %s broke", "b");
  std::vector<std::thread> threads;
  // Eight threads print the same new text at about the same time; several may pass the first
  // check, but one line must come out.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { logger->Printf("race %d", 1); });
  for (auto& t : threads) t.join();
  const std::string text = log.text();
  // Counts occurrences in the captured log; find alone could not tell one line from two.
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("page a broke"), 1u);
  EXPECT_EQ(count("page b broke"), 1u);
  EXPECT_EQ(count("race 1"), 1u);
  EXPECT_NE(text.find("ERROR"), std::string::npos);
}

// Builds an expected sequence with both ends included, going up or down by the sign of `step`. A
// step of 0 would never end.
std::vector<int32_t> range(int32_t from, int32_t to, int32_t step) {
  std::vector<int32_t> v;
  for (int32_t i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}

// Covers the forms with one, two and three arguments in both directions. The rows with 2000 and
// -2000 sit exactly on the largest allowed count, and 1, 4, 10 stops at 9 because the next value
// would pass the end.
TEST(Seq, Sequences) {
  struct Case {
    std::vector<Value> args;
    std::vector<int32_t> want;
  } cases[] = {
      {{Value::integer(5)}, {1, 2, 3, 4, 5}},
      {{Value::integer(-3)}, {-1, -2, -3}},
      {{Value::integer(0)}, {}},
      {{Value::integer(2), Value::integer(2)}, {2}},
      {{Value::integer(5), Value::integer(1)}, {5, 4, 3, 2, 1}},
      {{Value::integer(1), Value::integer(3), Value::integer(10)}, {1, 4, 7, 10}},
      {{Value::integer(1), Value::integer(4), Value::integer(10)}, {1, 5, 9}},
      {{S("3")}, {1, 2, 3}},
      {{Value::integer(2000)}, range(1, 2000, 1)},
      {{Value::integer(-2000)}, range(-1, -2000, -1)},
  };
  for (const auto& c : cases) {
    auto r = Seq(c.args);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Compares the whole vector, so a missing or extra element at either end fails too.
    EXPECT_EQ(*r, c.want);
  }
}

// The row with 2001 is one above the allowed count. The row from -100001 to -100010 has just ten
// elements and fails because of its last value. The final three rows are an increment of zero and
// one of the wrong sign in each direction.
TEST(Seq, Errors) {
  struct Case {
    std::vector<Value> args;
    std::string want;
  } cases[] = {
      {{}, "Seq, invalid number of args: 'first' 'increment' (optional) 'last' (optional)"},
      {{Value::integer(1), Value::integer(1), Value::integer(1), Value::integer(1)},
       "Seq, invalid number of args: 'first' 'increment' (optional) 'last' (optional)"},
      {{S("x")}, "Invalid argument(s) to Seq"},
      {{Value::integer(2001)}, "size of result exeeds limit"},
      {{Value::integer(-100001), Value::integer(-100010)}, "size of result exeeds limit"},
      {{Value::integer(1), Value::integer(0), Value::integer(5)}, "'increment' must not be 0"},
      {{Value::integer(1), Value::integer(-1), Value::integer(5)}, "'increment' must be > 0"},
      {{Value::integer(5), Value::integer(1), Value::integer(1)}, "'increment' must be < 0"},
  };
  for (const auto& c : cases) {
    auto r = Seq(c.args);
    // Stops here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// The zero rows matter most: two zero operands give the platform integer, while one non-zero
// operand is enough to keep int64 or float64 even if the result is 0. The unsigned row 3-5 wraps
// to 2^64 - 2, written as ~0 - 1.
TEST(DoArithmetic, KindsAndResults) {
  const int64_t maxI = std::numeric_limits<int64_t>::max();
  const int64_t minI = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    Value a, b;
    char op;
    Value want;
  } cases[] = {
      {"signed add is int64", Value::integer(1), Value::integer(2), '+', Value::int64(3)},
      {"zero and zero is the platform int", Value::integer(0), Value::integer(0), '+',
       Value::integer(0)},
      {"5-5 stays int64", Value::integer(5), Value::integer(5), '-', Value::int64(0)},
      {"0 + 0.0", Value::integer(0), Value::float64(0), '+', Value::integer(0)},
      {"0 * 2.5", Value::integer(0), Value::float64(2.5), '*', Value::float64(0)},
      {"1.5 + -1.5", Value::float64(1.5), Value::float64(-1.5), '+', Value::float64(0)},
      {"7/2", Value::integer(7), Value::integer(2), '/', Value::int64(3)},
      {"-7/2", Value::integer(-7), Value::integer(2), '/', Value::int64(-3)},
      {"7/2.0", Value::integer(7), Value::float64(2), '/', Value::float64(3.5)},
      {"0/5", Value::integer(0), Value::integer(5), '/', Value::int64(0)},
      {"overflow wraps", Value::int64(maxI), Value::integer(1), '+', Value::int64(minI)},
      {"min / -1", Value::int64(minI), Value::integer(-1), '/', Value::int64(minI)},
      {"unsigned 3-5", Value::uint64(3), Value::uint64(5), '-', Value::uint64(~uint64_t{0} - 1)},
      {"unsigned 5 + 1", Value::uint64(5), Value::integer(1), '+', Value::uint64(6)},
      {"unsigned 1 + -2", Value::uint64(1), Value::integer(-2), '+', Value::int64(-1)},
      {"texts join", S("ab"), Value::html("<b>"), '+', S("ab<b>")},
  };
  for (const auto& c : cases) {
    auto r = DoArithmetic(c.a, c.b, c.op);
    // The message is printed on failure, since a case name alone would not say why the operation
    // was refused.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    // Checked apart from the value, so that an int64 zero and a platform integer zero count as
    // different results.
    EXPECT_EQ(r->type(), c.want.type()) << c.name;
    EXPECT_TRUE(value::deepEqual(*r, c.want)) << c.name;
  }
}

// Division by zero gives the same error for integers and floats. An absent value and a boolean are
// refused as operands, and the "%" row has valid operands, so its error comes from the operator
// itself.
TEST(DoArithmetic, Errors) {
  struct Case {
    Value a, b;
    char op;
    const char* want;
  } cases[] = {
      {Value::integer(1), Value::integer(0), '/', "Can't divide the value by 0"},
      {Value::float64(1), Value::integer(0), '/', "Can't divide the value by 0"},
      {Value::integer(0), Value::float64(0), '/', "Can't divide the value by 0"},
      {S("a"), S("b"), '-', "Can't apply the operator to the values"},
      {S("a"), Value::integer(1), '+', "Can't apply the operator to the values"},
      {Value::integer(1), Value(), '+', "Can't apply the operator to the values"},
      {Value::boolean(true), Value::integer(1), '+', "Can't apply the operator to the values"},
      {Value::integer(1), Value::integer(1), '%', "There is no such an operation"},
  };
  for (const auto& c : cases) {
    auto r = DoArithmetic(c.a, c.b, c.op);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(NormalizeVornFlags, OnlyTheTwoNames) {
  // Needed for the signature alone; the result depends on nothing but the name.
  optset::FlagSet fs("test", optset::ErrorReturn);
  EXPECT_EQ(NormalizeVornFlags(fs, "baseUrl"), "baseURL");
  EXPECT_EQ(NormalizeVornFlags(fs, "uglyUrls"), "uglyURLs");
  // The match is case-sensitive, so this spelling is not rewritten.
  EXPECT_EQ(NormalizeVornFlags(fs, "BaseUrl"), "BaseUrl");
  EXPECT_EQ(NormalizeVornFlags(fs, "source"), "source");
}

TEST(FindAvailablePort, GivesAUsablePort) {
  auto addr = FindAvailablePort();
  ASSERT_TRUE(addr.ok()) << addr.error().message();
  EXPECT_GT(addr->port, 0);
  EXPECT_NE(addr->String().find(":" + std::to_string(addr->port)), std::string::npos);
}

TEST(Version, Texts) {
  EXPECT_EQ(VornVersion(), "0.15");
  EXPECT_EQ(VornReleaseVersion(), "0.15");
  // The suffix follows the number as given, with its dash and with nothing put in between.
  EXPECT_EQ(vornVersion(0.16f, "-DEV"), "0.16-DEV");
  // A whole number prints without a decimal point or zeros.
  EXPECT_EQ(vornVersionNoSuffix(1.0f), "1");
}

}  // namespace
}  // namespace vorn::helpers
