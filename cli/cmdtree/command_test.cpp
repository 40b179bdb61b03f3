/*
 * Checks lookup, execution and flag handling on a small sample tree, comparing exact output text.
 * Tree::run feeds words to the root and returns the status, the command and the captured output,
 * while the tree records what ran, with which words, and the order of events. Lookup tests call
 * Find directly and so run no command. A new Tree is built for each table case because lookups and
 * parsing change the flag sets. The process words, the initializers and the prefix switch are
 * global, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include "cmdtree/cmdtree.h"
#include "cmdtree/internal.h"
#include "cmdtree/test_tree.h"

namespace vorn::cmdtree {
namespace {

using testing::CaptureStd;
using testing::Tree;

TEST(CommandNames, PathsUseLinesAndAliases) {
  Tree t;
  EXPECT_EQ(t.site.Name(), "site");
  EXPECT_EQ(t.site.CommandPath(), "vorn new site");
  EXPECT_EQ(t.site.UseLine(), "vorn new site [path]");
  EXPECT_EQ(t.root.UseLine(), "vorn");
  EXPECT_EQ(t.server.NameAndAliases(), "server, serve");
  EXPECT_TRUE(t.server.HasAlias("serve"));
  // Aliases are compared exactly, case included.
  EXPECT_FALSE(t.server.HasAlias("Serve"));
  EXPECT_EQ(t.site.Root(), &t.root);
  std::vector<std::string> parents;
  // Parents are visited from the nearest upwards, ending at the root.
  t.site.VisitParents([&](Command* c) { parents.push_back(c->Name()); });
  EXPECT_EQ(parents, (std::vector<std::string>{"new", "vorn"}));
}

TEST(CommandTree, RemoveCommandRecomputesWidths) {
  Tree t;
  Command longName;
  longName.Use = "averyveryverylongname";
  longName.Run = [](Command*, const std::vector<std::string>&) {};
  t.root.AddCommand(&longName);
  // 21 is the length of the new sibling's name: server takes its padding from widths kept by the
  // parent. After the removal it drops back to 11, which shows that the widths are measured again.
  EXPECT_EQ(t.server.NamePadding(), 21);
  t.root.RemoveCommand(&longName);
  EXPECT_EQ(longName.Parent(), nullptr);
  EXPECT_EQ(t.server.NamePadding(), 11);
  EXPECT_EQ(t.root.Commands().size(), 7u);
}

TEST(CommandTreeDeathTest, AddingACommandToItselfStops) {
  Command c;
  c.Use = "loop";
  // The call ends the process, so it runs in a child process, where the exit code and the error
  // text are matched.
  EXPECT_EXIT(c.AddCommand(&c), ::testing::ExitedWithCode(2), "Command can't be a child of itself");
}

TEST(CommandTreeDeathTest, FlagDefinedLocallyAndPersistentlyStops) {
  Command c;
  c.Use = "twice";
  c.Flags()->String("name", "", "one");
  c.PersistentFlags()->String("name", "", "two");
  // Both definitions succeed on their own, as they go into separate sets. The clash appears when
  // LocalFlags() first puts the two sets into one snapshot.
  EXPECT_EXIT((void)c.LocalFlags(), ::testing::ExitedWithCode(2), "flag redefined: name");
}

// How the command words are picked out of the words without parsing them.
TEST(Find, CommandWordsAndRemainingWords) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
    std::vector<std::string> remaining;
  };
  // The remaining words keep everything but the command words. In {"-t", "server"} the string flag
  // takes "server" as its value, so the lookup stays at the root; -D is a switch, so there
  // "server" is the command. The quoted cases pass over everything from the opening quote to the
  // closing one, even a word such as new.
  const Case cases[] = {
      {{}, "vorn", {}},
      {{"serve"}, "vorn server", {}},
      {{"--source", "x", "server"}, "vorn server", {"--source", "x"}},
      {{"-D", "server"}, "vorn server", {"-D"}},
      {{"-t", "server"}, "vorn", {"-t", "server"}},
      {{"--", "server"}, "vorn", {"--", "server"}},
      {{"--theme", "server", "server"}, "vorn server", {"--theme", "server"}},
      {{"new", "foo"}, "vorn new", {"foo"}},
      {{"new", "site", "x", "--port=1"}, "vorn new site", {"x", "--port=1"}},
      {{"--source=\"a", "server\"", "new"}, "vorn new", {"--source=\"a", "server\""}},
      {{"\"new", "x\"", "server"}, "vorn server", {"\"new", "x\""}},
      {{"\"new\"", "server"}, "vorn server", {"\"new\""}},
      {{"--buildDrafts", "server"}, "vorn server", {"--buildDrafts"}},
  };
  for (const auto& c : cases) {
    Tree t;
    FindResult r = t.root.Find(c.args);
    ASSERT_NE(r.command, nullptr);
    EXPECT_TRUE(r.status.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.command->CommandPath(), c.target) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.args, c.remaining) << ::testing::PrintToString(c.args);
  }
}

TEST(Find, UnknownCommandWithSuggestions) {
  struct Case {
    std::string word;
    std::string message;
  };
  // "srever" is two substitutions from "server", within the default distance of 2, and "SERVER"
  // shows that case is ignored. "ser" is two from both "new" and "gen" but three from "server", so
  // distance alone does not explain that suggestion.
  const Case cases[] = {
      {"srever", "unknown command \"srever\" for \"vorn\"\n\nDid you mean this?\n\tserver\n"},
      {"SERVER", "unknown command \"SERVER\" for \"vorn\"\n\nDid you mean this?\n\tserver\n"},
      {"ser",
       "unknown command \"ser\" for \"vorn\"\n\nDid you mean this?\n\tserver\n\tnew\n\tgen\n"},
      {"zzzzzz", "unknown command \"zzzzzz\" for \"vorn\""},
      {"secre", "unknown command \"secre\" for \"vorn\""},  // hidden: never suggested
  };
  for (const auto& c : cases) {
    Tree t;
    FindResult r = t.root.Find({c.word});
    ASSERT_FALSE(r.status.ok()) << c.word;
    EXPECT_EQ(r.status.error().message(), c.message);
    EXPECT_EQ(r.command, &t.root);
  }
}

TEST(Find, SuggestForAndDisabledSuggestions) {
  Tree t;
  // The word matches a SuggestFor entry without regard to case, although "http" is nowhere near
  // "server" in spelling.
  t.server.SuggestFor = {"HTTP"};
  FindResult r = t.root.Find({"http"});
  EXPECT_EQ(r.status.error().message(),
            "unknown command \"http\" for \"vorn\"\n\nDid you mean this?\n\tserver\n");
  // The failed lookup above leaves the default distance in the field.
  EXPECT_EQ(t.root.SuggestionsMinimumDistance, 2);
  t.root.DisableSuggestions = true;
  r = t.root.Find({"srever"});
  EXPECT_EQ(r.status.error().message(), "unknown command \"srever\" for \"vorn\"");
}

TEST(Find, FirstOfTwoSameNamedChildrenWinsAndPrefixMatching) {
  Tree t;
  Command twin;
  twin.Use = "server";
  twin.Run = [](Command*, const std::vector<std::string>&) {};
  t.root.AddCommand(&twin);
  // The twin was added after the tree's own server, and the search returns at the first exact
  // match.
  EXPECT_EQ(t.root.Find({"server"}).command, &t.server);

  // A global switch, so it is turned off again below for the tests that follow. "vers" is the
  // start of one name only and resolves to version.
  EnablePrefixMatching = true;
  EXPECT_EQ(t.root.Find({"vers"}).command, &t.version);
  EXPECT_FALSE(t.root.Find({"s"}).status.ok());  // server, serve alias, secret, twin
  EnablePrefixMatching = false;
  EXPECT_FALSE(t.root.Find({"vers"}).status.ok());
}

TEST(Execute, RunsTargetWithPositionalWordsAndSharedPersistentFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string ran;
    std::vector<std::string> positional;
  };
  // In the third case the lookup finds no command word, so the root runs, and the parser then
  // hands over "server" as a positional word. After "--" even "-b" is positional.
  const Case cases[] = {
      {{"serve"}, "vorn server", {}},
      {{"new", "foo"}, "vorn new", {"foo"}},
      {{"--", "server"}, "vorn", {"server"}},
      {{"new", "site", "a", "--", "-b"}, "vorn new site", {"a", "-b"}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.run(c.args);
    EXPECT_TRUE(o.status.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(t.ran, c.ran);
    EXPECT_EQ(t.ranArgs, c.positional);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
  }

  Tree t;
  // A flag may stand before the command that parses it. The lookup takes out the first "server",
  // and server then parses {"--source", "x", "-D", "-p", "8080", "--theme", "server"}, where the
  // last word is the theme.
  auto o = t.run({"--source", "x", "server", "-D", "-p", "8080", "--theme", "server"});
  ASSERT_TRUE(o.status.ok()) << o.err;
  EXPECT_EQ(t.ran, "vorn server");
  EXPECT_EQ(t.source, "x");
  EXPECT_TRUE(t.drafts);
  EXPECT_EQ(t.theme, "server");
  EXPECT_EQ(t.port, 8080);
  // Parsing happened on server's set, yet the root's flag shows the change, because both sets hold
  // the same flag record.
  EXPECT_TRUE(t.root.PersistentFlags()->Lookup("source")->Changed);
  EXPECT_EQ(t.server.Flag("source"), t.root.PersistentFlags()->Lookup("source"));
}

TEST(Execute, ArgsLenAtDash) {
  Tree t;
  ASSERT_TRUE(t.run({"new", "a", "--", "b"}).status.ok());
  // The count of positional words before "--"; without a "--" it is -1, as below.
  EXPECT_EQ(t.newCmd.ArgsLenAtDash(), 1);
  Tree u;
  ASSERT_TRUE(u.run({"new", "a"}).status.ok());
  EXPECT_EQ(u.newCmd.ArgsLenAtDash(), -1);
}

TEST(Execute, ProcessArgumentsWhenNothingIsPreset) {
  {
    Tree t;
    // With no words preset the process's list is used. The first entry is dropped as the program's
    // path, so nothing is left and the root itself runs.
    SetProcessArgs({"/usr/bin/vorn"});
    auto o = t.run({});
    EXPECT_TRUE(o.status.ok());
    EXPECT_EQ(t.ran, "vorn");
    EXPECT_TRUE(t.ranArgs.empty());
  }
  {
    Tree t;
    SetProcessArgs({"/usr/bin/vorn", "new", "x"});
    ASSERT_TRUE(t.run({}).status.ok());
    EXPECT_EQ(t.ran, "vorn new");
    EXPECT_EQ(t.ranArgs, std::vector<std::string>{"x"});
  }
  {
    // The test binary's own arguments are never taken for commands.
    Tree t;
    SetProcessArgs({"/tmp/cmdtree.test", "server"});
    ASSERT_TRUE(t.run({}).status.ok());
    EXPECT_EQ(t.ran, "vorn");
  }
  // Leaves a harmless list for later tests, which would otherwise read the one set above.
  SetProcessArgs({"vorn"});
}

TEST(Execute, HooksRunInOrderWithTheRunningCommand) {
  Tree t;
  // Builds a hook that logs its label, the command it was given and the positional words. The
  // label is copied because the hook outlives this call.
  auto note = [&](std::string what) {
    return [&t, what](Command* c, const std::vector<std::string>& args) {
      std::string line = what + " " + c->Name();
      for (const auto& a : args) line += " " + a;
      t.events.push_back(line);
    };
  };
  t.root.PersistentPreRun = note("root-ppre");  // shadowed by new's
  t.newCmd.PersistentPreRunE = [&](Command* c, const std::vector<std::string>& args) {
    note("new-ppre")(c, args);
    return base::OkStatus();
  };
  t.site.PreRun = note("pre");
  t.site.PostRun = note("post");
  t.root.PersistentPostRun = note("root-ppost");
  // Captures the local tree by reference, so the list has to be cleared before the tree goes out
  // of scope.
  initializers.push_back([&] { t.events.push_back("init"); });
  auto o = t.run({"new", "site", "x"});
  initializers.clear();
  ASSERT_TRUE(o.status.ok());
  // The initializer comes before the hooks. Each hook logs site, even those set on new or the
  // root, and the root's post hook runs because neither site nor new has one.
  EXPECT_EQ(t.events,
            (std::vector<std::string>{"init", "new-ppre site x", "pre site x", "run vorn new site",
                                      "post site x", "root-ppost site x"}));
}

TEST(Execute, FailingHookStopsTheRest) {
  Tree t;
  t.site.PreRunE = [](Command*, const std::vector<std::string>&) -> base::Status {
    return base::Error("not today");
  };
  // PreRunE is also set, so this hook would not be called even if the first one succeeded.
  t.site.PreRun = [&](Command*, const std::vector<std::string>&) { t.events.push_back("pre"); };
  t.root.PersistentPostRun = [&](Command*, const std::vector<std::string>&) {
    t.events.push_back("ppost");
  };
  // Keeps the usage text out of the output, so that the error line can be compared alone.
  t.site.SilenceUsage = true;
  auto o = t.run({"new", "site"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.status.error().message(), "not today");
  // Empty also means that the command itself never ran, since running it would have logged an
  // event.
  EXPECT_TRUE(t.events.empty());
  EXPECT_EQ(o.err, "Error: not today\n");
}

TEST(Execute, HelpCommandSkipsAncestorsPersistentHooks) {
  Tree t;
  t.root.PersistentPreRun = [&](Command*, const std::vector<std::string>&) {
    t.events.push_back("ppre");
  };
  auto o = t.run({"help", "server"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(t.events.empty());
  EXPECT_TRUE(o.err.starts_with("Vorn serves your site.\n\nUsage:\n")) << o.err;
}

TEST(Execute, UnknownCommandPrintsErrorSuggestionAndPointer) {
  Tree t;
  auto o = t.run({"srever"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.command, &t.root);
  EXPECT_EQ(o.out, "");
  // The message already ends in a newline after the suggestion and Println adds another, which
  // gives the blank line before the pointer.
  EXPECT_EQ(o.err,
            "Error: unknown command \"srever\" for \"vorn\"\n"
            "\n"
            "Did you mean this?\n"
            "\tserver\n"
            "\n"
            "Run 'vorn --help' for usage.\n");
  EXPECT_EQ(t.ran, "");
}

TEST(Execute, UnknownFlagPrintsErrorAndUsage) {
  Tree t;
  auto o = t.run({"server", "--bogus"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.command, &t.server);
  EXPECT_EQ(o.out, "");
  // No help flag is listed. The lookup reached server with "--bogus" left over, which took the
  // local snapshot before execute() added help.
  EXPECT_EQ(o.err, "Error: " + o.status.error().message() +
                       "\n"
                       "Usage:\n"
                       "  vorn server [flags]\n"
                       "\n"
                       "Aliases:\n"
                       "  server, serve\n"
                       "\n"
                       "\n"
                       "Flags:\n"
                       "  -p, --port=1313: port on which the server will listen\n"
                       "\n"
                       "Global Flags:\n"
                       "  -D, --buildDrafts[=false]: include content marked as draft\n"
                       "      --config=\"\": config file\n"
                       "      --source=\"\": filesystem path to read files from\n"
                       "  -t, --theme=\"\": theme to use\n"
                       "\n");
  EXPECT_NE(o.status.error().message().find("bogus"), std::string::npos);
  // What optset printed about the failure is collected, never shown.
  EXPECT_NE(t.server.errorMsgFromParse(), "<nil>");
}

// Nothing is left after "version", so the lookup returns before merging flags. The snapshot is
// first taken in ParseFlags, after the help flag was added, and the usage lists it.
TEST(Execute, FailingCommandShowsUsageWithHelpFlagWhenSnapshotCameLate) {
  Tree t;
  t.versionFails = true;
  auto o = t.run({"version"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.err,
            "Error: version broke\n"
            "Usage:\n"
            "  vorn version [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help[=false]: help for version\n"
            "\n"
            "Global Flags:\n"
            "  -D, --buildDrafts[=false]: include content marked as draft\n"
            "      --config=\"\": config file\n"
            "      --source=\"\": filesystem path to read files from\n"
            "  -t, --theme=\"\": theme to use\n"
            "\n");
}

TEST(Execute, SilencedErrorsAndUsage) {
  Tree t;
  // Set on the root alone, yet they silence server as well, because ExecuteC checks both commands.
  t.root.SilenceErrors = true;
  t.root.SilenceUsage = true;
  auto o = t.run({"server", "--bogus"});
  EXPECT_FALSE(o.status.ok());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");

  // With errors silenced a help request is returned as an error, after the usage.
  Tree u;
  u.root.SilenceErrors = true;
  o = u.run({"server", "--help"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_TRUE(optset::IsErrHelp(o.status.error()));
  EXPECT_TRUE(o.err.starts_with("Usage:\n  vorn server [flags]\n")) << o.err;
}

TEST(Execute, DeprecatedCommandStillRuns) {
  Tree t;
  auto o = t.run({"old"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_EQ(t.ran, "vorn old");
  // The notice goes to the error stream before the command runs and does not change its status.
  EXPECT_EQ(o.err, "Command \"old\" is deprecated, use new instead\n");
}

TEST(Execute, NonBooleanHelpFlag) {
  Tree t;
  // Being declared already, this flag is the one execute() reads, and reading a string as a bool
  // fails. Two lines result: execute() prints the first and ExecuteC reports the returned error.
  t.newCmd.Flags()->String("help", "", "a help that is no switch");
  t.newCmd.SilenceUsage = true;
  auto o = t.run({"new"});
  ASSERT_FALSE(o.status.ok());
  EXPECT_EQ(o.err,
            "\"help\" flag declared as non-bool. Please correct your code\n"
            "Error: trying to get bool value of flag of type string\n");
}

TEST(Execute, NormalizerReachesEveryCommand) {
  Tree t;
  Command late;
  late.Use = "late";
  late.Run = [](Command*, const std::vector<std::string>&) {};
  late.Flags()->Bool("uglyURLs", false, "ugly");
  auto normalize = [](const optset::FlagSet&, std::string_view name) {
    std::string n(name);
    if (n == "baseUrl") n = "baseURL";
    if (n == "uglyUrls") n = "uglyURLs";
    return n;
  };
  std::string baseURL;
  t.root.PersistentFlags()->StringVar(&baseURL, "baseURL", "", "hostname");
  t.root.SetGlobalNormalizationFunc(normalize);
  // Added after the normalizer was set, so it can only have received it through AddCommand.
  t.root.AddCommand(&late);
  ASSERT_TRUE(t.run({"server", "--baseUrl", "http://x/"}).status.ok());
  EXPECT_EQ(baseURL, "http://x/");
  ASSERT_TRUE(late.GlobalNormalizationFunc());
  // The lookup name is normalized from "uglyUrls" to "uglyURLs", which finds the flag defined
  // before the normalizer arrived.
  EXPECT_NE(late.Flags()->Lookup("uglyUrls"), nullptr);
}

TEST(Flags, LocalAndInheritedSets) {
  Tree t;
  auto names = [](const optset::FlagSet& set) {
    std::vector<std::string> out;
    set.VisitAll([&](const optset::FlagPtr& f) { out.push_back(f->Name); });
    return out;
  };
  // The root counts its persistent flags as local, next to its own watch, and with no parent it
  // inherits nothing.
  EXPECT_EQ(names(*t.root.LocalFlags()),
            (std::vector<std::string>{"buildDrafts", "config", "source", "theme", "watch"}));
  EXPECT_TRUE(names(*t.root.InheritedFlags()).empty());
  EXPECT_EQ(names(*t.site.LocalFlags()), std::vector<std::string>{});
  EXPECT_EQ(names(*t.site.InheritedFlags()),
            (std::vector<std::string>{"buildDrafts", "config", "source", "theme"}));
  // A command's own flag beats an inherited one of the same name.
  bool own = false;
  // Defined before the first merge on server; a merge would already have put the root's
  // buildDrafts into the same set under this name.
  t.server.Flags()->BoolVar(&own, "buildDrafts", false, "server's own");
  EXPECT_EQ(names(*t.server.InheritedFlags()),
            (std::vector<std::string>{"config", "source", "theme"}));
  EXPECT_EQ(t.server.Flag("buildDrafts")->Usage, "server's own");
  EXPECT_EQ(t.server.Flag("nosuch"), nullptr);
}

TEST(Flags, DebugFlagsInventory) {
  Tree t;
  std::ostringstream out;
  t.root.SetOutput(&out);
  t.man.DebugFlags();
  // man has no stream of its own, so the text climbs to the root's. It has no flags either, and
  // the blank line is its empty error buffer. Inherited flags are not listed, as nothing has
  // merged them.
  EXPECT_EQ(out.str(), "DebugFlags called on man\n\n");
  out.str("");
  Command lone;
  lone.Use = "lone";
  lone.SetOutput(&out);
  lone.Flags()->BoolP("fast", "f", false, "go fast");
  lone.PersistentFlags()->String("where", "here", "place");
  lone.DebugFlags();
  // A flag without a shorthand still prints its dash and comma. The double space before the
  // current value comes from an empty argument to Println.
  EXPECT_EQ(out.str(),
            "DebugFlags called on lone\n"
            "lone\n"
            "  -f, --fast [false]  false   [L]\n"
            "  -, --where [here]  here   [P]\n"
            "\n");
}

}  // namespace
}  // namespace vorn::cmdtree
