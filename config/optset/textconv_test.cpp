// Text conversions under the value types: quoting, numbers, durations and IP
// addresses.
#include <gtest/gtest.h>

#include "gofmt/gofmt.h"
#include "optset/internal.h"
#include "optset/optset.h"

namespace vorn::optset {
namespace {

TEST(Quote, EscapesLikeTheUsageLinesNeed) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},            // printable non-ASCII kept
      {"\xff", R"("\xff")"},                         // not UTF-8
      {"\xC0\x80", R"("\xc0\x80")"},                 // overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},         // encoded surrogate
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space
      {"\xE2\x80\x8B", R"("\u200b")"},               // format character
      {"\xEE\x80\x80", R"("\ue000")"},               // private use
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},       // private use, plane 15
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji kept
      {"a\xE2\x82", R"("a\xe2\x82")"},               // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(gofmt::Quote(c.in), c.want) << c.in;
}

// The quote that needs a backslash is the one used as delimiter, so here the single quote is
// escaped and the double quote stays bare, the reverse of Quote.
TEST(Quote, RunesInSingleQuotes) {
  EXPECT_EQ(gofmt::QuoteRune('a'), "'a'");
  EXPECT_EQ(gofmt::QuoteRune('\''), R"('\'')");
  EXPECT_EQ(gofmt::QuoteRune('"'), "'\"'");
  EXPECT_EQ(gofmt::QuoteRune('\\'), R"('\\')");
  EXPECT_EQ(gofmt::QuoteRune(0x01), R"('\x01')");
  EXPECT_EQ(gofmt::QuoteRune('\n'), R"('\n')");
  EXPECT_EQ(gofmt::QuoteRune(0xE9), "'\xC3\xA9'");  // a byte above 0x7f reads as that code point
  EXPECT_EQ(gofmt::QuoteRune(0x85), R"('\u0085')");
}

// Base 0 reads the base from the prefix: "0X1f" is 31 and "010" is 8, and "08" fails because 8 is
// no octal digit. Base 10 takes no prefix, so the same "010" is 10 and "0x10" is refused.
TEST(Numbers, SignedIntegers) {
  struct Case {
    std::string in;
    int base;
    int bits;
    int64_t want;
    std::string err;  // empty: success
  };
  // A syntax error yields 0, but an out-of-range number yields the nearest limit of the given
  // width along with its error: "200" in 8 bits gives 127, "-129" gives -128.
  const Case cases[] = {
      {"42", 0, 32, 42, ""},
      {"+7", 0, 32, 7, ""},
      {"-0x1", 0, 32, -1, ""},
      {"0X1f", 0, 32, 31, ""},
      {"010", 0, 32, 8, ""},
      {"0", 0, 32, 0, ""},
      {"010", 10, 32, 10, ""},
      {"0x10", 10, 32, 0, "ParseInt: parsing \"0x10\": invalid syntax"},
      {"08", 0, 32, 0, "ParseInt: parsing \"08\": invalid syntax"},
      {"0x", 0, 32, 0, "ParseInt: parsing \"0x\": invalid syntax"},
      {"0b1", 0, 32, 0, "ParseInt: parsing \"0b1\": invalid syntax"},
      {"1_000", 0, 32, 0, "ParseInt: parsing \"1_000\": invalid syntax"},
      {"", 0, 32, 0, "ParseInt: parsing \"\": invalid syntax"},
      {"-", 0, 32, 0, "ParseInt: parsing \"-\": invalid syntax"},
      {" 1", 0, 32, 0, "ParseInt: parsing \" 1\": invalid syntax"},
      {"2147483647", 0, 32, 2147483647, ""},
      {"2147483648", 0, 32, 2147483647, "ParseInt: parsing \"2147483648\": value out of range"},
      {"-2147483648", 0, 32, -2147483648LL, ""},
      {"-2147483649", 0, 32, -2147483648LL,
       "ParseInt: parsing \"-2147483649\": value out of range"},
      {"200", 0, 8, 127, "ParseInt: parsing \"200\": value out of range"},
      {"-129", 0, 8, -128, "ParseInt: parsing \"-129\": value out of range"},
      {"9223372036854775807", 0, 64, INT64_MAX, ""},
      {"-9223372036854775808", 0, 64, INT64_MIN, ""},
      {"9223372036854775808", 0, 64, INT64_MAX,
       "ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-99999999999999999999999", 0, 64, INT64_MIN,
       "ParseInt: parsing \"-99999999999999999999999\": value out of range"},
  };
  for (const auto& c : cases) {
    // No row expects 12345, so a parser that left the output untouched on failure would be caught.
    // The value setters rely on that write.
    int64_t got = 12345;
    base::Status st = internal::parseInt(c.in, c.base, c.bits, got);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.in;
  }
}

// Unsigned parsing refuses either sign as a syntax error, even "+1", and clamps only at the top:
// "256" in 8 bits gives 255 with a range error.
TEST(Numbers, UnsignedIntegers) {
  struct Case {
    std::string in;
    int bits;
    uint64_t want;
    std::string err;
  };
  const Case cases[] = {
      {"4294967295", 32, 4294967295u, ""},
      {"0xff", 32, 255, ""},
      {"-1", 32, 0, "ParseUint: parsing \"-1\": invalid syntax"},
      {"+1", 32, 0, "ParseUint: parsing \"+1\": invalid syntax"},
      {"4294967296", 32, 4294967295u, "ParseUint: parsing \"4294967296\": value out of range"},
      {"256", 8, 255, "ParseUint: parsing \"256\": value out of range"},
      {"18446744073709551615", 64, UINT64_MAX, ""},
      {"18446744073709551616", 64, UINT64_MAX,
       "ParseUint: parsing \"18446744073709551616\": value out of range"},
  };
  for (const auto& c : cases) {
    uint64_t got = 12345;
    base::Status st = internal::parseUint(c.in, 0, c.bits, got);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.in;
  }
}

// The values include the smallest subnormal and the largest finite double, where a formatter that
// drops a digit would show first.
TEST(Numbers, FloatFormatRoundTrips) {
  // Every shortest text reads back as the same value.
  const double values[] = {0.1,        1.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308,
                           123456.789, -2.5e-7, 100000, 1e6};
  for (double v : values) {
    double back = 0;
    // ASSERT stops the test here, since comparing back means nothing once the parse has failed.
    ASSERT_TRUE(internal::parseFloat(internal::formatFloat(v, 64), 64, back).ok()) << v;
    EXPECT_EQ(back, v);
  }
  // Starting at 1 proves that the underflowing text really stores 0.
  double tiny = 1;
  EXPECT_TRUE(internal::parseFloat("1e-400", 64, tiny).ok()) << "underflow is no error";
  EXPECT_EQ(tiny, 0);
}

// A duration is a count of nanoseconds in an int64_t, built by adding up number and unit pairs:
// 1h1m1s1ms1us1ns is 3661 seconds plus 1001001 ns.
TEST(Durations, ParseAndFormat) {
  struct Case {
    std::string in;
    int64_t want;
    std::string err;
  };
  const int64_t s = 1000000000;
  // The range is not symmetric: a final ...808s is accepted with a minus sign, where it is
  // INT64_MIN, and refused without one. A bare "0" needs no unit, but a bare "1" does.
  const Case cases[] = {
      {"0", 0, ""},
      {"-0", 0, ""},
      {"1h30m", 5400 * s, ""},
      {"2.5s", 2500000000, ""},
      {"-150ms", -150000000, ""},
      {"+5s", 5 * s, ""},
      {".5s", 500000000, ""},
      {"1.s", s, ""},
      {"750us", 750000, ""},
      {"1\xC2\xB5s", 1000, ""},  // micro sign
      {"1\xCE\xBCs", 1000, ""},  // Greek mu
      {"3ns", 3, ""},
      {"1h1m1s1ms1us1ns", 3661001001001, ""},
      {"2562047h47m16.854775807s", INT64_MAX, ""},
      {"-2562047h47m16.854775808s", INT64_MIN, ""},
      {"", 0, "invalid duration \"\""},
      {"x", 0, "invalid duration \"x\""},
      {"-", 0, "invalid duration \"-\""},
      {".s", 0, "invalid duration \".s\""},
      {"1", 0, "missing unit in duration \"1\""},
      {"1s2", 0, "missing unit in duration \"1s2\""},
      {"1x", 0, "unknown unit \"x\" in duration \"1x\""},
      {"1S", 0, "unknown unit \"S\" in duration \"1S\""},
      {"9999999999h", 0, "invalid duration \"9999999999h\""},
      {"2562047h47m16.854775808s", 0, "invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999ns", 0, "invalid duration \"99999999999999999999ns\""},
  };
  for (const auto& c : cases) {
    // 77 is no expected result, so the error rows also check that a refused text sets the output
    // to 0.
    int64_t got = 77;
    base::Status st = internal::parseDuration(c.in, got);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }

  struct Format {
    int64_t ns;
    std::string want;
  };
  // Below one second a single unit is used, with a fraction where needed. From one second up, each
  // unit below the largest is written even when zero, as in "1h0m0s". The 999999999 row checks
  // that nothing is rounded up to a full second.
  const Format formats[] = {
      {0, "0"},
      {1, "1ns"},
      {-3, "-3ns"},
      {1000, "1\xC2\xB5s"},
      {1500000, "1.5ms"},
      {999999999, "999.999999ms"},
      {s, "1s"},
      {3723 * s + s / 2, "1h2m3.5s"},
      {3600 * s, "1h0m0s"},
      {60 * s, "1m0s"},
      {-150000000, "-150ms"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& f : formats) EXPECT_EQ(internal::formatDuration(f.ns), f.want) << f.ns;
}

TEST(Addresses, ParseAndPrint) {
  struct Case {
    std::string in;
    std::string want;  // "<nil>": refused
  };
  const Case cases[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::1", "::1"},
      {"::", "::"},
      {"fe80::", "fe80::"},
      {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1.2.3", "<nil>"},
      {"1.2.3.4.5", "<nil>"},
      {"256.1.1.1", "<nil>"},
      {"01.2.3.4", "<nil>"},
      {" 1.2.3.4", "<nil>"},
      {"::1::", "<nil>"},
      {"1::2::3", "<nil>"},
      {"1:2:3:4:5:6:7:8:9", "<nil>"},
      {"1:2:3:4:5:6:7:8::", "<nil>"},
      {"1:2:3:4:5:6:7:8:", "<nil>"},
      {"12345::", "<nil>"},
      {"1:2:3:4:1.2.3.4", "<nil>"},
      {":1", "<nil>"},
      {"", "<nil>"},
      {"abc", "<nil>"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIP(c.in).String(), c.want) << c.in;
  EXPECT_EQ(ParseIP("1.2.3.4").bytes.size(), 16u) << "IPv4 is kept in its mapped form";
}

TEST(Addresses, MasksAndNetworks) {
  struct MaskCase {
    std::string in;
    std::string want;
  };
  // A mask may be dotted, eight hex digits in either case, or an IPv4-mapped IPv6 address:
  // ::ffff:ff00:0 ends in ff00 0000 and so means 255.0.0.0. Surrounding spaces are not trimmed.
  const MaskCase masks[] = {
      {"255.255.0.0", "ffff0000"}, {"ffff0000", "ffff0000"},      {"FFFFFF00", "ffffff00"},
      {"1.2.3.4", "01020304"},     {"::ffff:ff00:0", "ff000000"}, {"ffff00", "<nil>"},
      {"gggggggg", "<nil>"},       {" 255.0.0.0", "<nil>"},       {"", "<nil>"},
  };
  for (const auto& c : masks) EXPECT_EQ(ParseIPv4Mask(c.in).String(), c.want) << c.in;

  struct NetCase {
    std::string in;
    std::string want;  // or the error
  };
  const NetCase nets[] = {
      {"10.1.2.3/8", "10.0.0.0/8"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"192.168.1.7/32", "192.168.1.7/32"},
      {"2001:db8::1/32", "2001:db8::/32"},
      {"10.0.0.0", "invalid CIDR address: 10.0.0.0"},
      {"10.0.0.0/33", "invalid CIDR address: 10.0.0.0/33"},
      {"10.0.0.0/", "invalid CIDR address: 10.0.0.0/"},
      {"10.0.0.0/x", "invalid CIDR address: 10.0.0.0/x"},
      {"::/129", "invalid CIDR address: ::/129"},
      {"x/8", "invalid CIDR address: x/8"},
  };
  for (const auto& c : nets) {
    auto net = ParseCIDR(c.in);
    EXPECT_EQ(net.ok() ? net->String() : net.error().message(), c.want) << c.in;
  }

  // ParseIP returns 16 bytes even for IPv4, so To4 is needed to give the address the same length
  // as the IPv4 mask.
  IPNetwork odd{ParseIP("10.0.0.0").To4(), ParseIPv4Mask("1.2.3.4")};
  EXPECT_EQ(odd.String(), "10.0.0.0/01020304") << "a mask that is not a prefix shows in hex";
  EXPECT_EQ(IPNetwork{}.String(), "<nil>");
  IPNetwork mixed{ParseIP("::1"), ParseIPv4Mask("255.0.0.0")};
  EXPECT_EQ(mixed.String(), "<nil>") << "an IPv6 address with an IPv4 mask does not fit";
}

}  // namespace
}  // namespace vorn::optset
