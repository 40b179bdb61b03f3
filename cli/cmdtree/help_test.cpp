/*
 * Checks the wording, layout and destination of the help and usage screens, along with the rules
 * and functions behind them. The screen tests build a command tree, then either run a command line
 * and compare the captured streams or call a command directly. Most expected screens are spelled
 * out in full, so a change to a default template, a flag description or the padding shows up here.
 * Trees are made afresh because running one changes it, for instance by adding the help command.
 * The last tests call the distance and comparison functions without a tree.
 */
#include <gtest/gtest.h>

#include "cmdtree/cmdtree.h"
#include "cmdtree/test_tree.h"
#include "value/record.h"

namespace vorn::cmdtree {
namespace {

using testing::CaptureStd;
using testing::Tree;

// The tail shared by the subcommand screens: the root's persistent flags, sorted by long name.
const std::string kGlobalFlags =
    "Global Flags:\n"
    "  -D, --buildDrafts[=false]: include content marked as draft\n"
    "      --config=\"\": config file\n"
    "      --source=\"\": filesystem path to read files from\n"
    "  -t, --theme=\"\": theme to use\n";

// Names are padded to 11, while the topic column is 12 wide, the length of "vorn version", the
// longest path listed. The help command is missing on purpose: it is neither available nor a help
// topic.
const std::string kRootUsage =
    "Usage:\n"
    "  vorn [flags]\n"
    "  vorn [command]\n"
    "\n"
    "Available Commands:\n"
    "  server      A high performance webserver\n"
    "  version     Print the version number\n"
    "  new         Create new content for your site\n"
    "  gen         A collection of several useful generators.\n"
    "\n"
    "Flags:\n"
    "  -D, --buildDrafts[=false]: include content marked as draft\n"
    "      --config=\"\": config file\n"
    "      --source=\"\": filesystem path to read files from\n"
    "  -t, --theme=\"\": theme to use\n"
    "  -w, --watch[=false]: watch filesystem for changes\n"
    "\n"
    "Additional help topics:\n"
    "  vorn topic   A help topic\n"
    "\n"
    "Use \"vorn [command] --help\" for more information about a command.\n";

// Must stay below kRootUsage: constants in one source file are initialised in order, and this one
// reads the other.
const std::string kRootHelp = "vorn is the main command, used to build your site.\n\n" + kRootUsage;

TEST(HelpScreens, RootHelpGoesToStandardOutput) {
  for (auto args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"},
                    std::vector<std::string>{"-h"}}) {
    // A new tree for each spelling keeps parsed flags and the added help command from carrying
    // over.
    Tree t;
    auto o = t.run(args);
    ASSERT_TRUE(o.status.ok()) << ::testing::PrintToString(args);
    EXPECT_EQ(o.out, kRootHelp) << ::testing::PrintToString(args);
    EXPECT_EQ(o.err, "");
    // Asking for help must not run the command itself.
    EXPECT_EQ(t.ran, "");
  }
}

TEST(HelpScreens, SubcommandHelpGoesToStandardError) {
  // Two blank lines follow the aliases because that section ends with a newline of its own and the
  // next begins with two.
  const std::string serverHelp =
      "Vorn serves your site.\n"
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
      "\n" +
      kGlobalFlags;
  // The flag and the help command must lead to the same screen.
  for (auto args :
       {std::vector<std::string>{"server", "--help"}, std::vector<std::string>{"help", "server"}}) {
    Tree t;
    auto o = t.run(args);
    ASSERT_TRUE(o.status.ok());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, serverHelp) << ::testing::PrintToString(args);
  }
}

// Running a command that has children but no run function succeeds and shows its help instead of
// failing.
TEST(HelpScreens, CommandWithoutRunShowsItsHelp) {
  Tree t;
  auto o = t.run({"gen"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "A collection of several useful generators.\n"
            "\n"
            "Usage:\n"
            "  vorn gen [command]\n"
            "\n"
            "Available Commands:\n"
            "  man         Generate man pages for the Vorn CLI\n"
            "\n"
            "Flags:\n"
            "  -h, --help[=false]: help for gen\n"
            "\n" +
                kGlobalFlags +
                "\n"
                "Use \"vorn gen [command] --help\" for more information about a command.\n");
}

TEST(HelpScreens, NestedHelpAndShortAsDescription) {
  Tree t;
  auto o = t.run({"help", "new", "site"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_EQ(o.err,
            "Create a new site in the provided directory.\n"
            "\n"
            "Usage:\n"
            "  vorn new site [path] [flags]\n"
            "\n" +
                kGlobalFlags);

  // This command is described by its Short text. Just the start is compared, as the rest of the
  // screen is covered elsewhere.
  Tree u;
  o = u.run({"new", "--help"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_TRUE(
      o.err.starts_with("Create new content for your site\n\nUsage:\n  vorn new [path] [flags]\n"))
      << o.err;
}

TEST(HelpScreens, HelpTopicShowsOnlyItsDescription) {
  Tree t;
  auto o = t.run({"help", "topic"});
  ASSERT_TRUE(o.status.ok());
  // The topic neither runs nor has children, so the help template stops after the description and
  // its blank line.
  EXPECT_EQ(o.err, "About topics.\n\n");

  // Neither Long nor Short: nothing before "Usage:".
  Tree u;
  u.server.Long.clear();
  u.server.Short.clear();
  o = u.run({"help", "server"});
  EXPECT_TRUE(o.err.starts_with("Usage:\n")) << o.err;
}

// An unknown topic still counts as success, since the help command's run function has no status to
// return. The message has no newline, so the usage follows it directly.
TEST(HelpScreens, UnknownHelpTopic) {
  Tree t;
  auto o = t.run({"help", "nosuch"});
  ASSERT_TRUE(o.status.ok());
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Unknown help topic [`nosuch`]." + kRootUsage);
}

TEST(HelpScreens, ExampleSectionAndCustomTemplatesInherit) {
  Tree t;
  t.site.Example = "  vorn new site /tmp/blog";
  std::string usage = t.site.UsageString();
  EXPECT_NE(usage.find("[flags]\n\nExamples:\n  vorn new site /tmp/blog\n\nGlobal Flags:"),
            std::string::npos)
      << usage;

  // Set on the middle command, so the child inherits it while the root keeps the default. rpad
  // fills "site" with four spaces to reach 8, and gt gives false because neither command has
  // aliases.
  t.newCmd.SetUsageTemplate(
      "{{.CommandPath}} |{{rpad .Name 8}}|{{trim \"  x  \"}}|"
      "{{trimRightSpace \"y \\t\\n\"}}|{{gt .Aliases 0}}\n");
  EXPECT_EQ(t.site.UsageString(), "vorn new site |site    |x|y|false\n");
  EXPECT_EQ(t.newCmd.UsageString(), "vorn new |new     |x|y|false\n");
  EXPECT_EQ(t.root.UsageTemplate(), kDefaultUsageTemplate);

  // Custom templates may ask for the other query operations too.
  struct QueryCase {
    Command* cmd;
    std::string templ;
    std::string want;
  };
  const QueryCase queries[] = {
      // Usage merges first, so the full set holds the inherited flags too.
      {&t.server, "{{.Flags.FlagUsages}}",
       "  -D, --buildDrafts[=false]: include content marked as draft\n"
       "      --config=\"\": config file\n"
       "  -p, --port=1313: port on which the server will listen\n"
       "      --source=\"\": filesystem path to read files from\n"
       "  -t, --theme=\"\": theme to use\n"},
      {&t.server, "{{.Flags.Name}} {{.Flags.NFlag}} {{.Flags.Changed \"port\"}}", "server 0 false"},
      {&t.root, "{{.PersistentFlags.HasFlags}} {{len .PersistentFlags.Args}}", "true 0"},
      {&t.server, "{{.PersistentFlags.HasFlags}}", "false"},
      {&t.root, "{{range .SuggestionsFor \"ser\"}}[{{.}}]{{end}}", "[server]"},
  };
  for (const auto& q : queries) {
    q.cmd->SetUsageTemplate(q.templ);
    // Catches the template error that the default usage function prints to standard output, so a
    // failing case can show it.
    CaptureStd capture;
    EXPECT_EQ(q.cmd->UsageString(), q.want) << q.templ << capture.out();
    // An empty template means not set, so the command goes back to inheriting before the next
    // case.
    q.cmd->SetUsageTemplate("");
  }

  t.root.SetHelpTemplate("help of {{.Name}}\n");
  std::ostringstream out;
  t.root.SetOutput(&out);
  // The template comes from the root and so does the stream, but the name printed is that of the
  // command asked.
  ASSERT_TRUE(t.site.Help().ok());
  EXPECT_EQ(out.str(), "help of site\n");
}

TEST(HelpScreens, CustomUsageAndHelpFunctions) {
  Tree t;
  std::vector<std::string> seen;
  t.root.SetUsageFunc([&](Command* c) {
    seen.push_back("usage " + c->Name());
    return base::OkStatus();
  });
  t.newCmd.SetHelpFunc([&](Command* c, const std::vector<std::string>& args) {
    seen.push_back("help " + c->Name() + " " + std::to_string(args.size()));
  });
  EXPECT_TRUE(t.site.Usage().ok());
  auto o = t.run({"new", "site", "--help"});
  ASSERT_TRUE(o.status.ok());
  // Functions set on an ancestor receive the command in question, not their owner. The count of 3
  // shows that the help function gets the whole command line: "new", "site" and "--help".
  EXPECT_EQ(seen, (std::vector<std::string>{"usage site", "help site 3"}));
}

TEST(HelpScreens, TemplateFailures) {
  Tree t;
  // A list on the left makes eq fail, so rendering breaks off after "before ". The text so far is
  // kept, and the error goes to standard output rather than into the usage string.
  t.server.SetUsageTemplate("before {{eq .Aliases .Aliases}} after");
  CaptureStd capture;
  std::string usage = t.server.UsageString();
  EXPECT_EQ(usage, "before ");
  EXPECT_NE(capture.out().find("Eq called on unsupported type"), std::string::npos)
      << capture.out();
}

TEST(HelpScreensDeathTest, TemplateThatDoesNotParseStops) {
  Tree t;
  t.server.SetUsageTemplate("{{if}");
  // A parse failure ends the process with status 2 instead of returning, so it has to be tested in
  // a child process.
  EXPECT_EXIT((void)t.server.Usage(), ::testing::ExitedWithCode(2), "");
}

TEST(Availability, ListingRules) {
  Tree t;
  t.run({"version"});  // adds the help command
  EXPECT_TRUE(t.server.IsAvailableCommand());
  EXPECT_TRUE(t.gen.IsAvailableCommand());
  EXPECT_FALSE(t.old.IsAvailableCommand());
  EXPECT_FALSE(t.secret.IsAvailableCommand());
  EXPECT_FALSE(t.topic.IsAvailableCommand());
  EXPECT_TRUE(t.topic.IsHelpCommand());
  ASSERT_NE(t.root.HelpCommand(), nullptr);
  // The help command can run, so it fails both tests for different reasons: it is the parent's own
  // help command, and a runnable command is no topic.
  EXPECT_FALSE(t.root.HelpCommand()->IsAvailableCommand());
  EXPECT_FALSE(t.root.HelpCommand()->IsHelpCommand());
  // A parent whose only children are hidden or deprecated is itself not available.
  t.man.Hidden = true;
  // gen has no run function and was available only through man. It does not become a topic either,
  // because man can still run.
  EXPECT_FALSE(t.gen.IsAvailableCommand());
  EXPECT_FALSE(t.gen.IsHelpCommand());
}

TEST(Suggestions, DistanceAndPrefix) {
  Tree t;
  t.root.SuggestionsMinimumDistance = 2;
  struct Case {
    std::string typed;
    std::vector<std::string> names;
  };
  // "ser" is a prefix of "server" and two replacements away from both "new" and "gen". "NE" shows
  // that case is ignored. "ol" finds nothing although "old" is one edit away, because that command
  // is not available.
  const Case cases[] = {
      {"srver", {"server"}},
      {"serer", {"server"}},
      {"ser", {"server", "new", "gen"}},
      {"NE", {"new", "gen"}},
      {"x", {}},
      {"ol", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(t.root.SuggestionsFor(c.typed), c.names) << c.typed;
}

TEST(TemplateFunctions, LevenshteinDistance) {
  // Without ignoreCase a capital counts as a different byte, which costs one replacement.
  EXPECT_EQ(ld("Server", "server", false), 1);
  EXPECT_EQ(ld("Server", "server", true), 0);
  EXPECT_EQ(ld("", "abc", false), 3);
  EXPECT_EQ(ld("kitten", "sitting", false), 3);
  // Both sides are lower-cased beyond ASCII before their bytes are compared.
  EXPECT_EQ(ld("ÄB", "äb", true), 0);
}

TEST(TemplateFunctions, GtAndEq) {
  using value::Value;
  const Value three = Value::stringList({"a", "b", "c"});
  const Value none = Value::stringList({});
  EXPECT_TRUE(Gt(three, Value::integer(0)));
  EXPECT_FALSE(Gt(none, Value::integer(0)));
  // Compared as numbers; as text "10" would sort before "9".
  EXPECT_TRUE(Gt(Value::string("10"), Value::string("9")));
  EXPECT_FALSE(Gt(Value::string("x"), Value::integer(0)));
  // The oversized number is clamped to INT64_MAX, which is just one more than the right side.
  EXPECT_TRUE(Gt(Value::string("99999999999999999999999"), Value::int64(INT64_MAX - 1)));
  // Floats and booleans count as 0, and 0 is not greater than 0.
  EXPECT_FALSE(Gt(Value::float64(3.5), Value::integer(0)));
  EXPECT_FALSE(Gt(Value::boolean(true), Value::integer(0)));

  // Integers of different declared widths are equal when their values are.
  EXPECT_TRUE(Eq(Value::integer(3), Value::int64(3)).value());
  EXPECT_FALSE(Eq(Value::integer(3), Value::integer(4)).value());
  EXPECT_TRUE(Eq(Value::string("a"), Value::string("a")).value());
  // Booleans are not a kind Eq compares, so even equal ones give false, without an error.
  EXPECT_FALSE(Eq(Value::boolean(true), Value::boolean(true)).value());
  auto err = Eq(three, three);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "Eq called on unsupported type");
}

}  // namespace
}  // namespace vorn::cmdtree
