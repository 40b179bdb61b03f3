// The parser's rules: long and short forms, clusters, "--", values given
// without a value, interspersed words, and every failure with its message.
#include <gtest/gtest.h>

#include <sstream>

#include "optset/optset.h"

namespace vorn::optset {
namespace {

// A set with one flag of each kind the rules treat differently.
struct Fixture {
  // Declared before set so that it is destroyed after it; the set writes to this stream through a
  // pointer.
  std::ostringstream out;
  // ErrorReturn is needed here because the other two policies would end the test program on the
  // first failing case.
  std::unique_ptr<FlagSet> set = NewFlagSet("test", ErrorReturn);

  Fixture() {
    set->SetOutput(&out);
    // verbose, cnt and flag can stand without a value; num, name and ints need one, attached or
    // from the next word.
    set->BoolP("verbose", "v", false, "say more");
    set->IntP("num", "x", 0, "a number");
    set->StringP("name", "n", "", "a name");
    set->CountP("cnt", "c", "a counter");
    set->IntSliceP("ints", "i", {}, "numbers");
    set->Bool("flag", false, "a bool without a letter");
  }
  // The Lookup result is used unchecked, so the name must be one defined on the set.
  std::string value(const std::string& flag) const { return set->Lookup(flag)->Value->String(); }
};

using Values = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

// One row of the table: the words to parse and the full state expected afterwards.
struct ParseCase {
  std::string rule;
  Words words;
  std::string err;  // empty: success
  // Flags that are not listed are not checked, so a row names those whose value matters to its
  // rule.
  Values want;      // flag -> String() afterwards
  Words args;       // positional arguments afterwards
  // Stays -1 when no "--" was met; 0 means it came before any positional argument.
  int32_t dash = -1;
};

// Rows with an error also list flag values, to pin down what was already set when parsing stopped.
const ParseCase kCases[] = {
    {"long with =", {"--num=42"}, "", {{"num", "42"}}, {}},
    {"long, value in next word", {"--num", "42"}, "", {{"num", "42"}}, {}},
    {"long bool bare", {"--verbose"}, "", {{"verbose", "true"}}, {}},
    {"long bool =false", {"--verbose=false"}, "", {{"verbose", "false"}}, {}},
    {"bool takes no next word", {"--verbose", "false"}, "", {{"verbose", "true"}}, {"false"}},
    {"long = empty value", {"--name="}, "", {{"name", ""}}, {}},
    {"long value holds =", {"--name=a=b"}, "", {{"name", "a=b"}}, {}},
    {"next word taken even with a dash",
     {"--name", "--verbose"},
     "",
     {{"name", "--verbose"}, {"verbose", "false"}},
     {}},
    {"short, next word", {"-x", "5"}, "", {{"num", "5"}}, {}},
    {"short, next word negative", {"-x", "-5"}, "", {{"num", "-5"}}, {}},
    {"short attached", {"-x5"}, "", {{"num", "5"}}, {}},
    {"short with =", {"-x=5"}, "", {{"num", "5"}}, {}},
    {"short bool with =false", {"-v=false"}, "", {{"verbose", "false"}}, {}},
    {"cluster, last letter takes next word",
     {"-vx", "7"},
     "",
     {{"verbose", "true"}, {"num", "7"}},
     {}},
    {"cluster, last letter with =", {"-vx=5"}, "", {{"verbose", "true"}, {"num", "5"}}, {}},
    {"cluster of value-less letters", {"-vcc"}, "", {{"verbose", "true"}, {"cnt", "2"}}, {}},
    {"bool letter never takes the rest",
     {"-vn", "x"},
     "",
     {{"verbose", "true"}, {"name", "x"}},
     {}},
    {"two-byte x= gives the value =", {"-n="}, "", {{"name", "="}}, {}},
    {"counter counts each occurrence", {"-ccc", "--cnt"}, "", {{"cnt", "4"}}, {}},
    {"later value wins", {"--num=1", "-x2"}, "", {{"num", "2"}}, {}},
    {"lists append", {"--ints=1,2", "-i", "3"}, "", {{"ints", "[1,2,3]"}}, {}},
    {"empty word and lone dash are positional",
     {"", "-", "--verbose"},
     "",
     {{"verbose", "true"}},
     {"", "-"}},
    {"interspersed", {"a", "--verbose", "b"}, "", {{"verbose", "true"}}, {"a", "b"}},
    {"dash ends the flags",
     {"a", "--", "-b", "c", "--", "--num=1"},
     "",
     {{"num", "0"}},
     {"a", "-b", "c", "--", "--num=1"},
     1},
    {"dash first", {"--"}, "", {}, {}, 0},
    {"bad syntax ---", {"---x"}, "bad flag syntax: ---x", {}, {}},
    {"bad syntax --=", {"--=x"}, "bad flag syntax: --=x", {}, {}},
    {"unknown long", {"--nope"}, "unknown flag: --nope", {}, {}},
    {"unknown long with value", {"--nope=3"}, "unknown flag: --nope", {}, {}},
    {"unknown letter", {"-z"}, "unknown shorthand flag: 'z' in -z", {}, {}},
    {"unknown letter after a set one",
     {"-vz"},
     "unknown shorthand flag: 'z' in -z",
     {{"verbose", "true"}},
     {}},
    {"= after a value-less letter",
     {"-v="},
     "unknown shorthand flag: '=' in -=",
     {{"verbose", "true"}},
     {}},
    {"unprintable letter", {"-\x01q"}, "unknown shorthand flag: '\\x01' in -\x01q", {}, {}},
    {"long needs a value", {"--num"}, "flag needs an argument: --num", {}, {}},
    {"letter needs a value", {"-x"}, "flag needs an argument: 'x' in -x", {}, {}},
    {"last letter needs a value",
     {"-vx"},
     "flag needs an argument: 'x' in -x",
     {{"verbose", "true"}},
     {}},
    {"bad value, long",
     {"--num=abc"},
     "invalid argument \"abc\" for --num=abc: ParseInt: parsing \"abc\": invalid syntax",
     {},
     {}},
    {"bad value, next word",
     {"--num", "abc"},
     "invalid argument \"abc\" for --num: ParseInt: parsing \"abc\": invalid syntax",
     {},
     {}},
    {"bad value, letter",
     {"-vx", "9999999999"},
     "invalid argument \"9999999999\" for x: ParseInt: parsing \"9999999999\": value out of range",
     {{"verbose", "true"}, {"num", "2147483647"}},
     {}},
    {"bad bool",
     {"--verbose=yes"},
     "invalid argument \"yes\" for --verbose=yes: ParseBool: parsing \"yes\": invalid syntax",
     {{"verbose", "false"}},
     {}},
    {"first failure stops the loop",
     {"a", "--num=1", "--nope", "b", "--name=x"},
     "unknown flag: --nope",
     {{"num", "1"}, {"name", ""}},
     {"a"}},
};

TEST(Parse, Rules) {
  for (const auto& c : kCases) {
    // A new set for each row, since values and the dash position would otherwise leak from one row
    // into the next.
    Fixture f;
    base::Status st = f.set->Parse(c.words);
    EXPECT_TRUE(f.set->Parsed()) << c.rule;
    if (c.err.empty()) {
      EXPECT_TRUE(st.ok()) << c.rule << ": " << (st.ok() ? "" : st.error().message());
      // A successful parse must print nothing.
      EXPECT_EQ(f.out.str(), "") << c.rule;
    } else {
      // ASSERT rather than EXPECT because the lines below read the error. It leaves the whole
      // test, so later rows do not run after such a failure.
      ASSERT_FALSE(st.ok()) << c.rule;
      EXPECT_EQ(st.error().message(), c.err) << c.rule;
      // None of these failures may be mistaken for a help request, which callers tell apart with
      // IsErrHelp.
      EXPECT_FALSE(IsErrHelp(st.error())) << c.rule;
      // The error line, then the default usage, on the set's output.
      EXPECT_EQ(f.out.str(), c.err + "\nUsage of test:\n" + f.set->FlagUsages()) << c.rule;
    }
    // Runs for failed parses too. "-vx 9999999999" must leave verbose true and num at the 32-bit
    // maximum 2147483647, because a failed Set can still store a value.
    for (const auto& [flag, want] : c.want) EXPECT_EQ(f.value(flag), want) << c.rule << " " << flag;
    EXPECT_EQ(f.set->Args(), c.args) << c.rule;
    EXPECT_EQ(f.set->ArgsLenAtDash(), c.dash) << c.rule;
  }
}

TEST(Parse, ClusterRestIsTheValueOfAValueTakingLetter) {
  Fixture f;
  // x takes "vc" as its value, which is no number.
  base::Status st = f.set->Parse({"-xvc"});
  ASSERT_FALSE(st.ok());
  // The message quotes the cluster from the failing letter on, without the dash: "xvc", not
  // "-xvc".
  EXPECT_EQ(st.error().message(),
            "invalid argument \"vc\" for xvc: ParseInt: parsing \"vc\": invalid syntax");
  // The v inside the value was never looked up as a letter.
  EXPECT_EQ(f.value("verbose"), "false");
}

TEST(Parse, ChangedActualAndArgAccessors) {
  Fixture f;
  // -v takes no word, so p1 stays positional, while --num consumes "3". That gives two flags and
  // two arguments.
  ASSERT_TRUE(f.set->Parse({"p0", "-v", "p1", "--num", "3"}).ok());
  EXPECT_TRUE(f.set->Changed("verbose"));
  EXPECT_TRUE(f.set->Changed("num"));
  EXPECT_FALSE(f.set->Changed("name"));
  // Asking about a name that was never defined is answered with false, not an error.
  EXPECT_FALSE(f.set->Changed("nope"));
  EXPECT_EQ(f.set->NFlag(), 2);
  EXPECT_EQ(f.set->NArg(), 2);
  EXPECT_EQ(f.set->Arg(0), "p0");
  EXPECT_EQ(f.set->Arg(1), "p1");
  // An index past either end gives an empty text instead of failing.
  EXPECT_EQ(f.set->Arg(2), "");
  EXPECT_EQ(f.set->Arg(-1), "");
  std::vector<std::string> visited;
  f.set->Visit([&](const FlagPtr& flag) { visited.push_back(flag->Name); });
  // Visit goes by name, not by order of use: num comes before verbose although -v was given first.
  EXPECT_EQ(visited, (std::vector<std::string>{"num", "verbose"}));
}

TEST(Parse, SecondParseKeepsValuesChangedAndDashPosition) {
  Fixture f;
  // The first of three parses on the same set; the checks below depend on what each one leaves
  // behind.
  ASSERT_TRUE(f.set->Parse({"a", "--", "b", "--verbose"}).ok());
  EXPECT_EQ(f.set->ArgsLenAtDash(), 1);
  EXPECT_FALSE(f.set->Changed("verbose")) << "after -- nothing is a flag";
  ASSERT_TRUE(f.set->Parse({"--num=4", "c"}).ok());
  EXPECT_EQ(f.set->Args(), (Words{"c"})) << "each parse starts a fresh list";
  EXPECT_EQ(f.set->ArgsLenAtDash(), 1) << "the dash position is not reset";
  // A parse of no words at all still clears the positional list but leaves num changed and at 4.
  ASSERT_TRUE(f.set->Parse({}).ok());
  EXPECT_TRUE(f.set->Changed("num"));
  EXPECT_EQ(f.value("num"), "4");
}

TEST(Parse, InterspersedOff) {
  Fixture f;
  f.set->SetInterspersed(false);
  // --num=3 stands before the first positional word and is still read as a flag. From "a" on
  // nothing is.
  ASSERT_TRUE(f.set->Parse({"--num=3", "a", "--verbose", "b", "--", "c"}).ok());
  EXPECT_EQ(f.set->Args(), (Words{"a", "--verbose", "b", "--", "c"}));
  EXPECT_EQ(f.value("num"), "3");
  EXPECT_EQ(f.value("verbose"), "false");
  // The "--" came after parsing had stopped, so it was copied as a plain word and no dash position
  // was recorded.
  EXPECT_EQ(f.set->ArgsLenAtDash(), -1);
}

TEST(Parse, HelpRequestWhenHelpIsNotDefined) {
  // The long form with and without a value, the letter alone, and the letter after and before
  // another one. The value in "--help=3" is ignored.
  const Words cases[] = {{"--help"}, {"--help=3"}, {"-h"}, {"-vh"}, {"a", "-hv"}};
  for (const auto& words : cases) {
    Fixture f;
    base::Status st = f.set->Parse(words);
    ASSERT_FALSE(st.ok()) << words.back();
    // Help is reported through the same failed status as an error, so the caller has to test for
    // it.
    EXPECT_TRUE(IsErrHelp(st.error())) << words.back();
    EXPECT_EQ(st.error().message(), "optset: help requested");
    // Usage only, no error line.
    EXPECT_EQ(f.out.str(), "Usage of test:\n" + f.set->FlagUsages()) << words.back();
    // Letters after h are not examined.
    EXPECT_EQ(f.value("verbose"), words.back() == "-vh" ? "true" : "false") << words.back();
  }
}

TEST(Parse, DefinedHelpFlagIsAnOrdinaryFlag) {
  Fixture f;
  // Once defined, both lookups find the flag, so the built-in help answer is never reached.
  f.set->BoolP("help", "h", false, "help for test");
  ASSERT_TRUE(f.set->Parse({"-h"}).ok());
  EXPECT_TRUE(*f.set->GetBool("help"));
  EXPECT_EQ(f.out.str(), "");
}

TEST(Parse, OwnUsageFunctionRunsOnFailure) {
  Fixture f;
  int calls = 0;
  // A caller's function replaces the default usage text but not the error line, which failf writes
  // itself.
  f.set->Usage = [&] { ++calls; };
  EXPECT_FALSE(f.set->Parse({"--nope"}).ok());
  EXPECT_FALSE(f.set->Parse({"--help"}).ok());
  // Once for the unknown flag and once for the help request. Only the first wrote a line to the
  // output, as the next check shows.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(f.out.str(), "unknown flag: --nope\n");
}

TEST(Parse, LongNamesAreNormalisedLettersAreNot) {
  Fixture f;
  f.set->StringP("base-url", "B", "", "");
  // Set after the flags are defined; the names already present are lower case with dashes, so they
  // map to themselves.
  f.set->SetNormalizeFunc([](const FlagSet&, std::string_view name) {
    std::string n;
    for (char c : name) n += c == '_' ? '-' : static_cast<char>(std::tolower(c));
    return n;
  });
  // "Base_URL" becomes "base-url" and finds the flag. The letter B then sets the same flag again,
  // and the later value is the one kept.
  ASSERT_TRUE(f.set->Parse({"--Base_URL=http://x/", "-Bhttp://y/"}).ok());
  EXPECT_EQ(f.value("base-url"), "http://y/");
  // Letters skip the normalising function: if it applied, "-B" and "-b" would mean the same flag.
  base::Status st = f.set->Parse({"-b", "z"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unknown shorthand flag: 'b' in -b");
}

TEST(Parse, DeprecationNoticesGoToStandardError) {
  Fixture f;
  f.set->StringP("old", "o", "", "");
  f.set->StringP("theme", "t", "", "");
  // both gets each kind of notice, to check that the two are independent and come in a fixed
  // order, flag first.
  f.set->BoolP("both", "b", false, "");
  ASSERT_TRUE(f.set->MarkDeprecated("old", "use --name instead").ok());
  ASSERT_TRUE(f.set->MarkShorthandDeprecated("theme", "use --theme").ok());
  ASSERT_TRUE(f.set->MarkDeprecated("both", "gone").ok());
  ASSERT_TRUE(f.set->MarkShorthandDeprecated("both", "no letter").ok());
  struct Case {
    Words words;
    std::string notices;
  };
  // Only a use by letter brings the shorthand notice. In "-vt=x" the cluster passed on for t is
  // "t=x", and the letter is looked for before the "=".
  const Case cases[] = {
      {{"--old=x"}, "Flag --old has been deprecated, use --name instead\n"},
      {{"-o", "x"}, "Flag --old has been deprecated, use --name instead\n"},
      {{"--theme=x"}, ""},
      {{"--theme", "x"}, ""},
      {{"-t", "x"}, "Flag shorthand -t has been deprecated, use --theme\n"},
      {{"-vt=x"}, "Flag shorthand -t has been deprecated, use --theme\n"},
      {{"-b"},
       "Flag --both has been deprecated, gone\nFlag shorthand -b has been deprecated, no letter\n"},
      {{"--both"}, "Flag --both has been deprecated, gone\n"},
  };
  // All rows share one set, so a notice must appear again on each use rather than once per flag.
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    base::Status st = f.set->Parse(c.words);
    std::string notices = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st.ok()) << c.words[0];
    EXPECT_EQ(notices, c.notices) << c.words[0];
  }
  EXPECT_EQ(f.out.str(), "") << "notices never reach the set's output";
  EXPECT_EQ(f.value("theme"), "x");

  // Set prints the flag notice but never the shorthand one.
  testing::internal::CaptureStderr();
  // Setting by name has no argument text to look for a letter in, so theme stays silent and both
  // gives one notice.
  ASSERT_TRUE(f.set->Set("both", "true").ok());
  ASSERT_TRUE(f.set->Set("theme", "y").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Flag --both has been deprecated, gone\n");
}

TEST(ParseDeathTest, AbortPolicyEndsTheProgram) {
  // This style starts the test program afresh for the child instead of continuing from a fork,
  // which is safer if threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FlagSet set("abort", ErrorAbort);
  std::ostringstream out;
  set.SetOutput(&out);
  // The pattern is matched against the child's standard error. The error line and usage go to the
  // string stream there, so only the panic line can match.
  EXPECT_DEATH((void)set.Parse({"--nope"}), "panic: unknown flag: --nope");
}

TEST(ParseDeathTest, ExitPolicyEndsWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FlagSet set("exit", ErrorExit);
  set.Int("num", 0, "a number");
  // No output is set here, so the error line and usage reach standard error, where the pattern
  // expects them in that order. Exit status 2 is checked as well.
  EXPECT_EXIT((void)set.Parse({"--num=x"}), testing::ExitedWithCode(2),
              "invalid argument \"x\" for --num=x: ParseInt: parsing \"x\": invalid syntax\n"
              "Usage of exit:\n      --num=0: a number\n");
}

}  // namespace
}  // namespace vorn::optset
