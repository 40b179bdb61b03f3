// The value types: Set, String and Type of each, the fallback a failed Set
// leaves, the list rule, and the typed getters.
#include <gtest/gtest.h>

#include "optset/optset.h"

namespace vorn::optset {
namespace {

using namespace std::chrono_literals;

// Defines a flag "f" of the named type with its zero default.
FlagPtr defineByType(FlagSet& set, std::string_view type) {
  // The tests are independent ifs, not a chain, so a name that matches none of them defines
  // nothing and falls through to the Lookup below. The names must be spelled exactly as Type()
  // returns them, because the table test compares the two.
  if (type == "bool") set.Bool("f", false, "");
  if (type == "count") set.Count("f", "");
  if (type == "duration") set.Duration("f", Duration(0), "");
  if (type == "float32") set.Float32("f", 0, "");
  if (type == "float64") set.Float64("f", 0, "");
  if (type == "int") set.Int("f", 0, "");
  if (type == "int8") set.Int8("f", 0, "");
  if (type == "int32") set.Int32("f", 0, "");
  if (type == "int64") set.Int64("f", 0, "");
  if (type == "uint") set.Uint("f", 0, "");
  if (type == "uint8") set.Uint8("f", 0, "");
  if (type == "uint16") set.Uint16("f", 0, "");
  if (type == "uint32") set.Uint32("f", 0, "");
  if (type == "uint64") set.Uint64("f", 0, "");
  if (type == "string") set.String("f", "", "");
  if (type == "intSlice") set.IntSlice("f", {}, "");
  if (type == "stringSlice") set.StringSlice("f", {}, "");
  if (type == "ip") set.IP("f", IPAddr{}, "");
  if (type == "ipMask") set.IPMask("f", NetMask{}, "");
  if (type == "ipNet") set.IPNet("f", IPNetwork{}, "");
  // For an unmatched name there is no flag "f" to find, which is why the table test asserts on
  // this pointer before it reads through it.
  return set.Lookup("f");
}

// One row: the text passed to Set on a fresh flag with a zero default, and what must be seen
// afterwards. want is checked on failed rows as well, so it also records the fallback: int8 given
// "200" fails and still leaves 127.
struct SetCase {
  std::string type;
  std::string in;
  std::string err;   // empty: success
  std::string want;  // String() afterwards
};

// For numbers, a syntax error leaves 0, while an out-of-range value leaves the nearest limit: int8
// "-129" gives -128 and float64 "1e400" gives +Inf. Addresses, masks and lists stay at their empty
// default instead. Scalar integers honour base prefixes, so "0x10" is 16, "010" is octal 8 and
// "08" fails because 8 is no octal digit; intSlice items are decimal, so "010" there is 10. A
// count given -1 in either base adds one to the current value, and any other number that parses
// replaces it.
const SetCase kSetCases[] = {
    {"bool", "true", "", "true"},
    {"bool", "1", "", "true"},
    {"bool", "T", "", "true"},
    {"bool", "False", "", "false"},
    {"bool", "yes", "ParseBool: parsing \"yes\": invalid syntax", "false"},
    {"count", "-1", "", "1"},
    {"count", "-0x1", "", "1"},
    {"count", "5", "", "5"},
    {"count", "x", "ParseInt: parsing \"x\": invalid syntax", "0"},
    {"count", "99999999999", "ParseInt: parsing \"99999999999\": value out of range", "2147483647"},
    {"duration", "1h30m", "", "1h30m0s"},
    {"duration", "2.5s", "", "2.5s"},
    {"duration", "-150ms", "", "-150ms"},
    {"duration", "750us", "", "750\xC2\xB5s"},
    {"duration", "0", "", "0"},
    {"duration", "1", "missing unit in duration \"1\"", "0"},
    {"duration", "5d", "unknown unit \"d\" in duration \"5d\"", "0"},
    {"float32", "0.5", "", "0.5"},
    {"float32", "0.1", "", "0.1"},
    {"float32", "100000", "", "100000"},
    {"float32", "1e6", "", "1e+06"},
    {"float32", "1.5e-05", "", "1.5e-05"},
    {"float32", ".5", "", "0.5"},
    {"float32", "16777217", "", "1.6777216e+07"},
    {"float32", "3.4e39", "ParseFloat: parsing \"3.4e39\": value out of range", "+Inf"},
    {"float32", "-Infinity", "", "-Inf"},
    {"float32", "nan", "", "NaN"},
    {"float32", "abc", "ParseFloat: parsing \"abc\": invalid syntax", "0"},
    {"float32", "0x1p3", "ParseFloat: parsing \"0x1p3\": invalid syntax", "0"},
    {"float32", "+nan", "ParseFloat: parsing \"+nan\": invalid syntax", "0"},
    {"float32", "infin", "ParseFloat: parsing \"infin\": invalid syntax", "0"},
    {"float64", "0.1", "", "0.1"},
    {"float64", "0.0001", "", "0.0001"},
    {"float64", "0.00001", "", "1e-05"},
    {"float64", "123456789", "", "1.23456789e+08"},
    {"float64", "-0", "", "-0"},
    {"float64", "1e400", "ParseFloat: parsing \"1e400\": value out of range", "+Inf"},
    {"float64", "-1e400", "ParseFloat: parsing \"-1e400\": value out of range", "-Inf"},
    {"float64", "1e", "ParseFloat: parsing \"1e\": invalid syntax", "0"},
    {"int", "42", "", "42"},
    {"int", "0x10", "", "16"},
    {"int", "010", "", "8"},
    {"int", "2147483648", "ParseInt: parsing \"2147483648\": value out of range", "2147483647"},
    {"int", "-2147483649", "ParseInt: parsing \"-2147483649\": value out of range", "-2147483648"},
    {"int", "08", "ParseInt: parsing \"08\": invalid syntax", "0"},
    {"int8", "0x7f", "", "127"},
    {"int8", "200", "ParseInt: parsing \"200\": value out of range", "127"},
    {"int8", "-129", "ParseInt: parsing \"-129\": value out of range", "-128"},
    {"int32", "0X1f", "", "31"},
    {"int32", "4294967296", "ParseInt: parsing \"4294967296\": value out of range", "2147483647"},
    {"int64", "-9223372036854775808", "", "-9223372036854775808"},
    {"int64", "9223372036854775808",
     "ParseInt: parsing \"9223372036854775808\": value out of range", "9223372036854775807"},
    {"uint", "4294967295", "", "4294967295"},
    {"uint", "-1", "ParseUint: parsing \"-1\": invalid syntax", "0"},
    {"uint", "4294967296", "ParseUint: parsing \"4294967296\": value out of range", "4294967295"},
    {"uint8", "0xff", "", "255"},
    {"uint8", "256", "ParseUint: parsing \"256\": value out of range", "255"},
    {"uint16", "65536", "ParseUint: parsing \"65536\": value out of range", "65535"},
    {"uint32", "0x100000000", "ParseUint: parsing \"0x100000000\": value out of range",
     "4294967295"},
    {"uint64", "18446744073709551615", "", "18446744073709551615"},
    {"uint64", "18446744073709551616",
     "ParseUint: parsing \"18446744073709551616\": value out of range", "18446744073709551615"},
    {"string", "", "", ""},
    {"string", "-x y", "", "-x y"},
    {"intSlice", "1,2", "", "[1,2]"},
    {"intSlice", "010", "", "[10]"},
    {"intSlice", "-3", "", "[-3]"},
    {"intSlice", "1,,2", "Atoi: parsing \"\": invalid syntax", "[]"},
    {"intSlice", "1, 2", "Atoi: parsing \" 2\": invalid syntax", "[]"},
    {"intSlice", "", "Atoi: parsing \"\": invalid syntax", "[]"},
    {"intSlice", "2147483648", "Atoi: parsing \"2147483648\": value out of range", "[]"},
    {"stringSlice", "a,b", "", "[a,b]"},
    {"stringSlice", "a,\"b,c\"", "", "[a,b,c]"},
    {"stringSlice", " a", "", "[ a]"},
    {"stringSlice", "", "EOF", "[]"},
    {"stringSlice", "\n", "EOF", "[]"},
    {"stringSlice", "a\"b", "parse error on line 1, column 2: bare \" in non-quoted field", "[]"},
    {"ip", " 10.1.2.3 ", "", "10.1.2.3"},
    {"ip", "::ffff:10.1.2.3", "", "10.1.2.3"},
    {"ip", "2001:db8::1", "", "2001:db8::1"},
    {"ip", " 1.2.3 ", "failed to parse IP: \" 1.2.3 \"", "<nil>"},
    {"ip",
     "\xC2\xA0"
     "1.2.3.4\xE3\x80\x80",
     "", "1.2.3.4"},  // Unicode blanks too
    {"ipMask", "255.255.0.0", "", "ffff0000"},
    {"ipMask", "ffff0000", "", "ffff0000"},
    {"ipMask", "1.2.3.4", "", "01020304"},
    {"ipMask", " 255.0.0.0", "failed to parse IP mask: \" 255.0.0.0\"", "<nil>"},
    {"ipMask", "ffff00", "failed to parse IP mask: \"ffff00\"", "<nil>"},
    {"ipNet", "10.1.2.3/8", "", "10.0.0.0/8"},
    {"ipNet", " 192.168.1.7/24\n", "", "192.168.1.0/24"},
    {"ipNet", "2001:db8::1/32", "", "2001:db8::/32"},
    {"ipNet", " 10.0.0.0 ", "invalid CIDR address: 10.0.0.0", "<nil>"},
    {"ipNet", "10.0.0.0/33", "invalid CIDR address: 10.0.0.0/33", "<nil>"},
};

// Every row gets its own FlagSet because the result of Set can depend on earlier calls: a count
// adds to what it holds and a list appends. With a shared flag the rows would depend on their
// order.
TEST(ValueTypes, SetStringAndType) {
  for (const auto& c : kSetCases) {
    FlagSet set("t", ErrorReturn);
    FlagPtr flag = defineByType(set, c.type);
    ASSERT_TRUE(flag) << c.type;
    EXPECT_EQ(flag->Value->Type(), c.type);
    base::Status st = flag->Value->Set(c.in);
    // A successful Set compares as empty text, so one check serves both kinds of row, and an
    // unexpected failure prints its own message. error() is read only when the status is not ok.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.type << " " << c.in;
    EXPECT_EQ(flag->Value->String(), c.want) << c.type << " " << c.in;
    if (st.ok()) {
      // String writes a form that Set reads back as the same value (lists
      // aside: their text is bracketed).
      if (c.type == "intSlice" || c.type == "stringSlice") continue;
      // The text is read into a second zero-valued flag, so nothing but the text can restore the
      // value. For the count row "-1" the text is "1", which replaces the 0 instead of adding. For
      // float32 "16777217", which is 2^24 + 1 and has no exact float, the text already holds the
      // rounded 1.6777216e+07 and reads back unchanged.
      FlagSet again("t", ErrorReturn);
      FlagPtr copy = defineByType(again, c.type);
      ASSERT_TRUE(copy->Value->Set(flag->Value->String()).ok()) << c.type << " " << c.in;
      // Comparing text instead of values lets the nan row pass, since NaN never equals itself, and
      // keeps "-0" distinct from "0".
      EXPECT_EQ(copy->Value->String(), c.want) << c.type << " " << c.in;
    }
  }
}

// The table starts from empty defaults, so there a variable that was kept looks the same as one
// that was cleared. Here the defaults are not empty, and the variables are inspected through the
// pointers that the define calls return.
TEST(ValueTypes, FailedSetOfAddressesAndListsKeepsTheVariable) {
  FlagSet set("t", ErrorReturn);
  IPAddr* ip = set.IP("ip", ParseIP("1.2.3.4"), "");
  NetMask* mask = set.IPMask("mask", ParseIPv4Mask("255.0.0.0"), "");
  IPNetwork* net = set.IPNet("net", *ParseCIDR("10.0.0.0/8"), "");
  std::vector<int32_t>* ints = set.IntSlice("ints", {7}, "");
  std::vector<std::string>* strs = set.StringSlice("strs", {"x"}, "");
  EXPECT_FALSE(set.Set("ip", "bogus").ok());
  EXPECT_FALSE(set.Set("mask", "bogus").ok());
  EXPECT_FALSE(set.Set("net", "bogus").ok());
  // The first item parses and the second does not. The list must still be {7} below, neither {1}
  // nor {7, 1}, so items may be stored only once the whole text has parsed.
  EXPECT_FALSE(set.Set("ints", "1,x").ok());
  // Empty text is an error for a string list, not a way to empty it: the table shows the same
  // input failing with EOF.
  EXPECT_FALSE(set.Set("strs", "").ok());
  EXPECT_EQ(ip->String(), "1.2.3.4");
  EXPECT_EQ(mask->String(), "ff000000");
  EXPECT_EQ(net->String(), "10.0.0.0/8");
  EXPECT_EQ(*ints, std::vector<int32_t>{7});
  EXPECT_EQ(*strs, std::vector<std::string>{"x"});
}

// A list has to remember whether it was set before. The first successful Set drops the default and
// later ones extend the list, whether they arrive through Parse or through FlagSet::Set.
TEST(ValueTypes, ListsReplaceTheDefaultThenAppend) {
  FlagSet set("t", ErrorReturn);
  std::vector<int32_t> ints;
  // Defining the flag writes the default into the bound variable at once, before any parsing, and
  // DefValue keeps its text form.
  set.IntSliceVar(&ints, "ints", {1, 2}, "");
  EXPECT_EQ(ints, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(set.Lookup("ints")->DefValue, "[1,2]");
  // The first occurrence turns {1, 2} into {3}; the second appends both of its items, giving {3,
  // 4, 5}. If each occurrence replaced the list, only {4, 5} would remain.
  ASSERT_TRUE(set.Parse({"--ints=3", "--ints", "4,5"}).ok());
  EXPECT_EQ(ints, (std::vector<int32_t>{3, 4, 5}));

  std::vector<std::string>* strs = set.StringSlice("strs", {"d"}, "");
  // Items are split by CSV rules, so the quotes keep b,c together and the text yields two items,
  // not three. The default d is gone after this call.
  ASSERT_TRUE(set.Set("strs", "a,\"b,c\"").ok());
  EXPECT_EQ(*strs, (std::vector<std::string>{"a", "b,c"}));
  ASSERT_TRUE(set.Set("strs", "e").ok());
  EXPECT_EQ(*strs, (std::vector<std::string>{"a", "b,c", "e"}));
  // The text form does not quote, so the getter splits the item with a comma.
  EXPECT_EQ(*set.GetStringSlice("strs"), (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST(ValueTypes, CountAddsForBareOccurrencesAndReplacesForNumbers) {
  FlagSet set("t", ErrorReturn);
  // Starts at a value other than 0 so the next check can show that defining the counter overwrites
  // whatever the variable held.
  int32_t verbose = 99;
  set.CountVarP(&verbose, "verbose", "v", "");
  EXPECT_EQ(verbose, 0) << "a counter starts at 0";
  FlagPtr flag = set.Lookup("verbose");
  EXPECT_EQ(flag->DefValue, "0");
  // A bare occurrence passes this text to Set, and -1 is the input that a count treats as "add
  // one".
  EXPECT_EQ(flag->NoOptDefVal, "-1");
  // Three letters in one group are three bare occurrences, so the counter goes 0, 1, 2, 3.
  ASSERT_TRUE(set.Parse({"-vvv"}).ok());
  EXPECT_EQ(verbose, 3);
  // The explicit 5 replaces the 3 left by the previous Parse, then the bare occurrence adds one,
  // giving 6.
  ASSERT_TRUE(set.Parse({"--verbose=5", "--verbose"}).ok());
  EXPECT_EQ(verbose, 6);
  // The optional value is shown as 0, not as the -1 behind a bare occurrence. The space after the
  // colon remains because the usage text is empty.
  EXPECT_EQ(set.FlagUsages(), "  -v, --verbose[=0]: \n");
}

// Covers both ways to reach a value: the Var forms bind a variable of the caller, the others
// return a pointer. The P suffix adds a one-letter name. port and drafts start out different from
// their defaults, so the checks prove that defining writes them.
TEST(ValueTypes, DefineFormsWriteTheDefaultAndBindTheVariable) {
  FlagSet set("t", ErrorReturn);
  int32_t port = 0;
  set.IntVarP(&port, "port", "p", 1313, "");
  EXPECT_EQ(port, 1313);
  bool drafts = true;
  set.BoolVar(&drafts, "drafts", false, "");
  EXPECT_FALSE(drafts);
  std::string* theme = set.StringP("theme", "t", "plain", "");
  EXPECT_EQ(*theme, "plain");
  Duration* wait = set.DurationP("wait", "w", 1500ms, "");
  // DefValue holds the type's own text form, not the literal from the source: 1500ms is written as
  // 1.5s.
  EXPECT_EQ(set.Lookup("wait")->DefValue, "1.5s");
  // One call mixes the accepted spellings: a value in the next argument, a bare bool, a value
  // attached to its letter, and a value after an equals sign. The bare --drafts takes its value
  // from NoOptDefVal, checked below.
  ASSERT_TRUE(set.Parse({"-p", "8080", "--drafts", "-tdark", "-w=2m"}).ok());
  EXPECT_EQ(port, 8080);
  EXPECT_TRUE(drafts);
  EXPECT_EQ(*theme, "dark");
  EXPECT_EQ(*wait, 2min);
  EXPECT_EQ(set.Lookup("drafts")->DefValue, "false") << "DefValue keeps the default";
  EXPECT_EQ(set.Lookup("drafts")->NoOptDefVal, "true");
}

// Apart from the counter, no flag is set here, so the getters must work from defaults alone.
// Several values would not survive a wrong width or sign: 4000000000 exceeds int32, 60000 exceeds
// int16 and 200 exceeds int8.
TEST(Getters, ReadEveryTypeBack) {
  FlagSet set("t", ErrorReturn);
  set.Bool("bool", true, "");
  set.Count("count", "");
  set.Duration("duration", 90s, "");
  set.Float32("float32", 0.25f, "");
  set.Float64("float64", -1e-7, "");
  set.Int("int", -5, "");
  set.Int8("int8", -8, "");
  set.Int32("int32", 32, "");
  set.Int64("int64", INT64_MIN, "");
  set.Uint("uint", 4000000000u, "");
  set.Uint8("uint8", 200, "");
  set.Uint16("uint16", 60000, "");
  set.Uint32("uint32", 7, "");
  set.Uint64("uint64", UINT64_MAX, "");
  set.String("string", "x,y", "");
  set.IntSlice("intSlice", {1, -2}, "");
  // The items contain no comma, because a list getter splits the unquoted text form and would cut
  // such an item in two.
  set.StringSlice("stringSlice", {"a", "b"}, "");
  set.IP("ip", ParseIP("::1"), "");
  set.IPMask("ipMask", ParseIPv4Mask("255.255.255.0"), "");
  set.IPNet("ipNet", *ParseCIDR("10.0.0.0/8"), "");
  // Count takes no default argument, so the counter needs one Set to hold anything but 0.
  ASSERT_TRUE(set.Set("count", "-1").ok());

  EXPECT_EQ(*set.GetBool("bool"), true);
  EXPECT_EQ(*set.GetCount("count"), 1);
  EXPECT_EQ(*set.GetDuration("duration"), 90s);
  EXPECT_EQ(*set.GetFloat32("float32"), 0.25f);
  EXPECT_EQ(*set.GetFloat64("float64"), -1e-7);
  EXPECT_EQ(*set.GetInt("int"), -5);
  EXPECT_EQ(*set.GetInt8("int8"), -8);
  EXPECT_EQ(*set.GetInt32("int32"), 32);
  EXPECT_EQ(*set.GetInt64("int64"), INT64_MIN);
  EXPECT_EQ(*set.GetUint("uint"), 4000000000u);
  EXPECT_EQ(*set.GetUint8("uint8"), 200);
  EXPECT_EQ(*set.GetUint16("uint16"), 60000);
  EXPECT_EQ(*set.GetUint32("uint32"), 7u);
  EXPECT_EQ(*set.GetUint64("uint64"), UINT64_MAX);
  // A plain string is returned whole; its comma separates nothing.
  EXPECT_EQ(*set.GetString("string"), "x,y");
  EXPECT_EQ(*set.GetIntSlice("intSlice"), (std::vector<int32_t>{1, -2}));
  EXPECT_EQ(*set.GetStringSlice("stringSlice"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(set.GetIP("ip")->String(), "::1");
  EXPECT_EQ(set.GetIPv4Mask("ipMask")->String(), "ffffff00");
  EXPECT_EQ(set.GetIPNet("ipNet")->String(), "10.0.0.0/8");
}

TEST(Getters, Errors) {
  FlagSet set("t", ErrorReturn);
  set.Int("port", 1, "");
  set.IP("addr", IPAddr{}, "");
  set.IPMask("mask", NetMask{}, "");
  set.IPNet("odd", IPNetwork{ParseIP("10.0.0.0").To4(), ParseIPv4Mask("1.2.3.4")}, "");
  set.IntSlice("empty", {}, "");
  set.StringSlice("none", {}, "");
  struct Case {
    std::string what;
    base::Status got;
    std::string want;
  };
  // The getters return results of different types. Reducing each to its status lets them share one
  // table and drops the value, which these cases do not need.
  auto status = [](const auto& result) {
    return result.ok() ? base::OkStatus() : base::Status(result.error());
  };
  // An address or mask that was never given a value has the text <nil>, and its getter reports
  // that as an error instead of returning an empty address.
  const Case cases[] = {
      {"type mismatch", status(set.GetString("port")),
       "trying to get string value of flag of type int"},
      {"undefined", status(set.GetInt("nope")), "flag accessed but not defined: nope"},
      {"unset address", status(set.GetIP("addr")),
       "invalid string being converted to IP address: <nil>"},
      {"unset mask", status(set.GetIPv4Mask("mask")), "unable to parse <nil> as an IP mask"},
      {"mask not a prefix", status(set.GetIPNet("odd")),
       "invalid string being converted to IPNet: 10.0.0.0/01020304"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.error().message(), c.want) << c.what;
  }
  // Unlike an unset address, an empty list reads back successfully: its text [] means no items,
  // although Set refuses empty text.
  EXPECT_TRUE(set.GetIntSlice("empty")->empty());
  EXPECT_TRUE(set.GetStringSlice("none")->empty());
}

}  // namespace
}  // namespace vorn::optset
