// Flag sets: adding and sharing flags, normalisation, visiting, marking, the
// usage text, the process-wide set and the adoption of basic flags.
#include <gtest/gtest.h>

#include <sstream>

#include "optset/optset.h"

namespace vorn::optset {
namespace {

using namespace std::chrono_literals;

// Lower case with "_" read as "-": enough to show where normalisation applies.
NormalizedName dashLower(const FlagSet&, std::string_view name) {
  std::string n;
  // Maps one character at a time, so "Base_URL" becomes "base-url" and the length is unchanged.
  for (char c : name) n += c == '_' ? '-' : static_cast<char>(std::tolower(c));
  return n;
}

// Pins what a fresh set answers: lookups give null, Changed gives false for an unknown name, and
// the constructor leaves the dash position at -1 with interspersed arguments on.
TEST(FlagSet, EmptySet) {
  FlagSet set("empty", ErrorReturn);
  EXPECT_EQ(set.FlagUsages(), "");
  EXPECT_FALSE(set.HasFlags());
  EXPECT_EQ(set.NFlag(), 0);
  EXPECT_EQ(set.Lookup("x"), nullptr);
  EXPECT_FALSE(set.Changed("x"));
  int calls = 0;
  set.VisitAll([&](const FlagPtr&) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(set.ArgsLenAtDash(), -1);
  EXPECT_TRUE(set.Interspersed());
  EXPECT_FALSE(set.Parsed());
}

TEST(FlagSet, InitLeavesInterspersedAlone) {
  // The default constructor leaves interspersed off, unlike the one taking a name. Init must not
  // turn it on.
  FlagSet zero;
  EXPECT_FALSE(zero.Interspersed());
  zero.Init("late", ErrorExit);
  EXPECT_EQ(zero.Name(), "late");
  EXPECT_EQ(zero.GetErrorHandling(), ErrorExit);
  EXPECT_EQ(zero.ArgsLenAtDash(), -1);
  EXPECT_FALSE(zero.Interspersed());
}

// The flags are defined out of order on purpose: the expected lines follow the byte order of the
// long names, from buildDrafts to wait.
TEST(FlagSet, UsageLinesByteForByte) {
  FlagSet set("test", ErrorReturn);
  set.BoolP("buildDrafts", "D", false, "include content marked as draft");
  set.StringP("source", "s", "", "filesystem path to read files relative from");
  set.Int("port", 1313, "port on which the server will listen");
  // The default holds quotes and a line break, so the expected text shows both escaped on a single
  // usage line.
  set.String("quote", "say \"hi\"\n", "a quoted default");
  set.CountP("verbose", "v", "more output");
  set.IntSlice("ints", {1, 2}, "numbers");
  set.Duration("wait", 1500ms, "how long");
  // The percent sign must come out unchanged, which would fail if the usage text were used as a
  // format string.
  set.Float64("ratio", 0.5, "100% of it");
  set.Bool("secret", false, "hidden");
  set.String("old", "", "deprecated");
  set.StringP("theme", "t", "", "theme to use");
  ASSERT_TRUE(set.MarkHidden("secret").ok());
  ASSERT_TRUE(set.MarkDeprecated("old", "gone").ok());
  ASSERT_TRUE(set.MarkShorthandDeprecated("theme", "use --theme").ok());
  // "secret" and "old" are absent, and "theme" has lost its "-t" but keeps its line. The boolean
  // and the counter have bracketed defaults because they can be given without a value.
  EXPECT_EQ(set.FlagUsages(),
            "  -D, --buildDrafts[=false]: include content marked as draft\n"
            "      --ints=[1,2]: numbers\n"
            "      --port=1313: port on which the server will listen\n"
            "      --quote=\"say \\\"hi\\\"\\n\": a quoted default\n"
            "      --ratio=0.5: 100% of it\n"
            "  -s, --source=\"\": filesystem path to read files relative from\n"
            "      --theme=\"\": theme to use\n"
            "  -v, --verbose[=0]: more output\n"
            "      --wait=1.5s: how long\n");

  std::ostringstream out;
  set.SetOutput(&out);
  set.PrintDefaults();
  EXPECT_EQ(out.str(), set.FlagUsages());
  // Hidden and deprecated flags still parse and are still found.
  testing::internal::CaptureStderr();
  // The three arguments cover a hidden flag, a deprecated flag and a deprecated shorthand. The
  // set's output is still the string stream, so the capture shows that notices go to standard
  // error instead, in argument order.
  ASSERT_TRUE(set.Parse({"--secret", "--old=x", "-t", "dark"}).ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Flag --old has been deprecated, gone\n"
            "Flag shorthand -t has been deprecated, use --theme\n");
  EXPECT_TRUE(set.Lookup("old")->Changed);
}

// Upper-case letters have lower byte values than lower-case ones, so "Z" comes before "a".
TEST(FlagSet, VisitOrderIsByteOrderAndFixedBeforeTheVisit) {
  FlagSet set("test", ErrorReturn);
  set.Bool("b", false, "");
  set.Bool("A", false, "");
  set.Bool("a", false, "");
  set.Bool("Z", false, "");
  std::vector<std::string> names;
  set.VisitAll([&](const FlagPtr& flag) {
    names.push_back(flag->Name);
    // "c" sorts after "A", so a walk over the live map would still reach it. The list of four
    // names shows that the pass was fixed beforehand, and the usage text below shows that "c" was
    // really added.
    if (flag->Name == "A") set.Bool("c", false, "");  // added during the visit
  });
  EXPECT_EQ(names, (std::vector<std::string>{"A", "Z", "a", "b"}));
  EXPECT_EQ(set.FlagUsages(),
            "      --A[=false]: \n      --Z[=false]: \n      --a[=false]: \n"
            "      --b[=false]: \n      --c[=false]: \n");
}

TEST(FlagSet, DefaultUsageWritesTheHeadingEvenWithoutAName) {
  FlagSet set("", ErrorReturn);
  std::ostringstream out;
  set.SetOutput(&out);
  set.Int("n", 1, "count");
  // Calls the function directly. The empty name leaves nothing between "of " and the colon.
  defaultUsage(set);
  EXPECT_EQ(out.str(), "Usage of :\n      --n=1: count\n");
}

// Merging shares flags and does not copy them, so state kept on the Flag is common to both sets
// while state kept in a set is not.
TEST(FlagSet, AddFlagSetSharesFlagObjects) {
  FlagSet parent("parent", ErrorReturn);
  FlagSet child("child", ErrorReturn);
  parent.StringP("source", "s", "", "");
  parent.Bool("x", false, "parent's x");
  // Both sets define "x" with different types, so a wrongly replaced flag would be a different
  // object from the one remembered here.
  child.Int("x", 0, "child's x");
  FlagPtr childX = child.Lookup("x");
  child.AddFlagSet(&parent);
  // A null set is accepted and changes nothing.
  child.AddFlagSet(nullptr);
  EXPECT_EQ(child.Lookup("x"), childX) << "a flag present already stays";
  EXPECT_EQ(child.Lookup("source"), parent.Lookup("source")) << "the same object";
  ASSERT_TRUE(child.Parse({"-s", "site"}).ok());
  // The child did the parsing, yet the parent sees Changed and the value, since both live on the
  // shared object.
  EXPECT_TRUE(parent.Changed("source"));
  EXPECT_EQ(*parent.GetString("source"), "site");
  EXPECT_EQ(parent.NFlag(), 0) << "the other set's list of set flags is its own";
}

TEST(FlagSet, NormalisedLookupAndRenaming) {
  FlagSet set("test", ErrorReturn);
  set.StringP("Base_URL", "b", "", "");
  // Without a normaliser a name matches only in its exact spelling, so "base-url" isn't found yet.
  EXPECT_NE(set.Lookup("Base_URL"), nullptr);
  EXPECT_EQ(set.Lookup("base-url"), nullptr);
  set.SetNormalizeFunc(dashLower);
  // The normaliser applies to the text looked up as well as to the stored name: "BASE_url" becomes
  // "base-url".
  FlagPtr flag = set.Lookup("BASE_url");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Name, "base-url") << "installing a normaliser renames defined flags";
  ASSERT_TRUE(set.Parse({"-b", "x"}).ok()) << "shorthands stay";
  EXPECT_TRUE(set.Changed("Base-Url"));
  // Set normalises its argument too. The value is then read through the pointer fetched earlier,
  // which shows it is still the same flag.
  ASSERT_TRUE(set.Set("BASE_URL", "y").ok());
  EXPECT_EQ(flag->Value->String(), "y");
  EXPECT_EQ(set.GetNormalizeFunc()(set, "A_B"), "a-b");
  FlagSet plain("plain", ErrorReturn);
  // A set without a normaliser still returns a callable function, one that gives the name back
  // unchanged.
  EXPECT_EQ(plain.GetNormalizeFunc()(plain, "A_B"), "A_B");
}

TEST(FlagSet, SetByName) {
  FlagSet set("test", ErrorReturn);
  std::ostringstream out;
  set.SetOutput(&out);
  set.Bool("verbose", false, "");
  base::Status missing = set.Set("nope", "1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no such flag -nope");
  // "yes" is not among the accepted boolean spellings, while "t" below is. The value's own message
  // reaches the caller without a prefix.
  base::Status bad = set.Set("verbose", "yes");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "ParseBool: parsing \"yes\": invalid syntax");
  // A rejected value must leave no trace: the flag stays unchanged and the count of set flags
  // stays at 0.
  EXPECT_FALSE(set.Changed("verbose"));
  EXPECT_EQ(set.NFlag(), 0);
  EXPECT_EQ(out.str(), "") << "Set writes nothing to the output";
  ASSERT_TRUE(set.Set("verbose", "t").ok());
  EXPECT_TRUE(set.Changed("verbose"));
  EXPECT_EQ(set.NFlag(), 1);
}

TEST(FlagSet, MarkingErrors) {
  FlagSet set("test", ErrorReturn);
  set.Bool("x", false, "");
  struct Case {
    std::string what;
    base::Status got;
    std::string want;
  };
  // The calls run while the array is built, in the order listed, and the loop only compares their
  // results. The first row has both an unknown name and an empty message, which shows which check
  // comes first. The name with a quote in it shows that names are escaped in these messages, while
  // SetAnnotation has its own wording.
  const Case cases[] = {
      {"deprecate missing (existence first)", set.MarkDeprecated("nope", ""),
       "flag \"nope\" does not exist"},
      {"deprecate without message", set.MarkDeprecated("x", ""),
       "deprecated message for flag \"x\" must be set"},
      {"shorthand missing", set.MarkShorthandDeprecated("nope", "m"),
       "flag \"nope\" does not exist"},
      {"shorthand without message", set.MarkShorthandDeprecated("x", ""),
       "deprecated message for flag \"x\" must be set"},
      {"hide missing", set.MarkHidden("no\"pe"), "flag \"no\\\"pe\" does not exist"},
      {"annotate missing", set.SetAnnotation("nope", "k", {"v"}), "no such flag -nope"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.what;
    EXPECT_EQ(c.got.error().message(), c.want) << c.what;
  }
  // The refused calls on "x" must not have altered it, so the fields they would have written are
  // still empty.
  FlagPtr x = set.Lookup("x");
  EXPECT_TRUE(x->Deprecated.empty());
  EXPECT_TRUE(x->ShorthandDeprecated.empty());
  EXPECT_TRUE(x->Annotations.empty());
}

TEST(FlagSet, AnnotationsReplacePerKey) {
  FlagSet set("test", ErrorReturn);
  set.SetNormalizeFunc(dashLower);
  set.String("config", "", "");
  // The flag name goes through the normaliser, so "Config" and "config" are the same flag. The key
  // does not, and keeps its underscore.
  ASSERT_TRUE(set.SetAnnotation("Config", "filename_ext", {"json"}).ok());
  ASSERT_TRUE(set.SetAnnotation("config", "filename_ext", {"toml", "yaml"}).ok());
  // An empty list still creates its key, which is why two keys are expected from three calls.
  ASSERT_TRUE(set.SetAnnotation("config", "other", {}).ok());
  const auto& notes = set.Lookup("config")->Annotations;
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.at("filename_ext"), (std::vector<std::string>{"toml", "yaml"}));
}

TEST(FlagSetDeathTest, DefinitionErrorsStopTheProgram) {
  // In this style the test program is run anew for the child process, which doesn't depend on
  // forking a process that may have threads. The expected texts below are regular expressions
  // matched against standard error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message goes to the set's output (standard error here), then the stop text.
  EXPECT_EXIT(
      {
        FlagSet set("test", ErrorReturn);
        set.SetNormalizeFunc(dashLower);
        set.String("base-url", "", "");
        set.String("Base_Url", "", "");
      },
      testing::ExitedWithCode(2), "test flag redefined: Base_Url\ntest flag redefined: Base_Url\n");
  // Here the two messages differ: the first names the set and the shorthand, the second is the
  // plain stop text.
  EXPECT_EXIT(
      {
        FlagSet set("test", ErrorReturn);
        set.BoolP("all", "ab", false, "");
      },
      testing::ExitedWithCode(2),
      "test shorthand more than ASCII character: ab\nshorthand is more than one character\n");
  // One letter on screen but two bytes in the string, and the length check counts bytes.
  EXPECT_EXIT(
      {
        FlagSet set("test", ErrorReturn);
        set.BoolP("eacute", "\xC3\xA9", false, "");
      },
      testing::ExitedWithCode(2), "shorthand is more than one character");
  // The long names differ, so the second definition passes the name check and fails on the
  // shorthand.
  EXPECT_EXIT(
      {
        FlagSet set("test", ErrorReturn);
        set.BoolP("verbose", "v", false, "");
        set.IntP("version", "v", 0, "");
      },
      testing::ExitedWithCode(2),
      "test shorthand reused: 'v' for version already used for verbose\nshorthand redefinition\n");
  // AddFlag is called directly with a flag owned by another set. The message starts with "child",
  // the set being added to, and names the new flag before the one holding the letter.
  EXPECT_EXIT(
      {
        FlagSet parent("parent", ErrorReturn);
        FlagSet child("child", ErrorReturn);
        parent.BoolP("drafts", "D", false, "");
        child.BoolP("debug", "D", false, "");
        child.AddFlag(parent.Lookup("drafts"));
      },
      testing::ExitedWithCode(2), "child shorthand reused: 'D' for drafts already used for debug");
}

TEST(CommandLine, IsNamedAfterTheProgramAndExitsOnError) {
  FlagSet& cl = CommandLine();
  // Two calls must give the same object, since usage() recognises this set by its address.
  EXPECT_EQ(&cl, &CommandLine());
  EXPECT_EQ(cl.GetErrorHandling(), ErrorExit);
  // The name may include a path that depends on how the program was started, so the test looks for
  // a part of it.
  EXPECT_NE(cl.Name().find("optset_test"), std::string::npos) << cl.Name();
}

TEST(CommandLineDeathTest, UsesTheProcessWideUsage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is defined inside the child process, so the process-wide set of the test program
  // itself stays as it was. The brackets are escaped because they are special in a regular
  // expression.
  EXPECT_EXIT(
      {
        CommandLine().Bool("cl-flag", false, "on the process-wide set");
        (void)CommandLine().Parse({"--help"});
      },
      testing::ExitedWithCode(2), "Usage of .*optset_test:\n      --cl-flag\\[=false\\]: on the");
  // The hook is also assigned in the child alone. The error line comes first, then the hook's text
  // in place of the flag listing.
  EXPECT_EXIT(
      {
        Usage = [] { std::cerr << "custom usage\n"; };
        (void)CommandLine().Parse({"--nope"});
      },
      testing::ExitedWithCode(2), "unknown flag: --nope\ncustom usage\n");
}

// Basic values named the way the bridge reads type names.
class durationValue : public BasicValue {
 public:
  base::Status Set(std::string_view text) override {
    text_ = std::string(text);
    return base::OkStatus();
  }
  std::string String() const override { return text_; }

 private:
  // The starting text is what a basic flag records as its default, unlike the "5s" set later in
  // the test.
  std::string text_ = "1s";
};

class boolValue : public BasicValue {
 public:
  base::Status Set(std::string_view text) override {
    on_ = text == "true";
    return text == "true" || text == "false" ? base::OkStatus() : base::Error("not a bool");
  }
  std::string String() const override { return on_ ? "true" : "false"; }
  // This answer makes the adopted flag usable without a value.
  std::optional<bool> IsBoolFlag() const override { return true; }

 private:
  bool on_ = false;
};

// Each override serves both bases at once, so the bridge finds a complete Value in the object and
// needs no wrapper.
class fullValue : public BasicValue, public Value {
 public:
  base::Status Set(std::string_view) override { return base::OkStatus(); }
  std::string String() const override { return "full"; }
  std::string Type() const override { return "custom"; }
};

class levelValueValue : public BasicValue {
 public:
  base::Status Set(std::string_view) override { return base::OkStatus(); }
  std::string String() const override { return "3"; }
};

TEST(Bridge, WrapsBasicValuesAndAdoptsBasicFlags) {
  auto full = std::make_shared<fullValue>();
  // The object has two bases that may lie at different addresses, so the cast picks the Value part
  // before comparing pointers.
  EXPECT_EQ(wrapBasicValue(full).get(), static_cast<Value*>(full.get()))
      << "a value that has Type is used unchanged";
  EXPECT_EQ(wrapBasicValue(std::make_shared<durationValue>())->Type(), "duration");
  EXPECT_EQ(wrapBasicValue(std::make_shared<levelValueValue>())->Type(), "levelValue")
      << "only one trailing Value goes";

  BasicFlagSet basic;
  auto debug = std::make_shared<boolValue>();
  basic.Var(debug, "debug", "debug output");
  auto wait = std::make_shared<durationValue>();
  basic.Var(wait, "wait", "how long");
  ASSERT_TRUE(wait->Set("5s").ok());  // after definition: the adopted default is the current text

  FlagSet set("test", ErrorReturn);
  // Defined before the adoption, so the basic "wait" must be skipped and the usage text below
  // stays the set's own.
  set.String("wait", "", "already here");
  set.AddBasicFlagSet(&basic);
  set.AddBasicFlagSet(nullptr);
  EXPECT_EQ(set.Lookup("wait")->Usage, "already here");
  FlagPtr adopted = set.Lookup("debug");
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(adopted->NoOptDefVal, "true");
  EXPECT_EQ(adopted->DefValue, "false");
  // The name comes from the class boolValue with its suffix removed.
  EXPECT_EQ(adopted->Value->Type(), "bool");
  // No value is given, so the text "true" from NoOptDefVal is what reaches the basic value.
  ASSERT_TRUE(set.Parse({"--debug"}).ok());
  EXPECT_TRUE(*set.GetBool("debug"));

  BasicFlag waitFlag = *basic.Lookup("wait");
  // The basic flag keeps the text from its definition, "1s", while the flag made from it takes the
  // present text, "5s".
  EXPECT_EQ(waitFlag.DefValue, "1s");
  FlagPtr made = FlagFromBasicFlag(waitFlag);
  EXPECT_EQ(made->DefValue, "5s");
  // durationValue doesn't override IsBoolFlag, so the flag made from it still requires a value.
  EXPECT_EQ(made->NoOptDefVal, "");
  EXPECT_EQ(made->Value->Type(), "duration");
}

}  // namespace
}  // namespace vorn::optset
