/*
 * Exercises a layered configuration registry from the outside: a test builds a Confreg, feeds it
 * overrides, defaults, decoded text, bound options or environment variables, and checks what the
 * typed reads return. Log captures pin down how a lookup proceeds, since the number of lines shows
 * how many passes a read made. The file tests work in temporary directories and cover the search
 * order, the kinds of error and the rule that a failed read keeps the previous layer. The watch
 * tests get callbacks on another thread, so they share state under a mutex, wait with a time limit
 * and must stop the watch before that state goes away. Environment variables belong to the whole
 * process, so the registry tests remove theirs after use.
 */
#include "confreg/confreg.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "coerce/coerce.h"
#include "notelog/capture.h"
#include "notelog/notelog.h"
#include "testkit/testkit.h"
#include "value/record.h"

namespace vorn::confreg {
namespace {

namespace fs = std::filesystem;

Value str(const char* s) { return Value::string(s); }

// How many logged lines end with tail.
int lines(const notelog::LogCapture& log, const std::string& tail) {
  // The leading space and the newline anchor the text at both ends, so a line that merely begins
  // with tail, such as a longer path, is not counted.
  return log.count(" " + tail + "\n");
}

TEST(Registry, KeysAreCaseInsensitiveAndLayersStack) {
  Confreg r;
  r.Set("BaseURL", str("http://a/"));
  EXPECT_EQ(r.GetString("baseurl"), "http://a/");
  EXPECT_EQ(r.GetString("BASEURL"), "http://a/");
  EXPECT_EQ(r.AllKeys(), std::vector<std::string>{"baseurl"});

  r.SetDefault("paginate", Value::integer(10));
  EXPECT_EQ(r.GetInt("paginate"), 10);
  ASSERT_TRUE(r.ReadConfig("").ok());  // no type: nothing decoded
  // The type has to be set before ReadConfig, which has no file name to take it from.
  r.SetConfigType("toml");
  ASSERT_TRUE(r.ReadConfig("paginate = 5\ntitle = \"T\"").ok());
  EXPECT_EQ(r.GetInt("paginate"), 5);  // the file beats the default
  r.Set("paginate", Value::integer(7));
  EXPECT_EQ(r.GetInt("paginate"), 7);  // an override beats the file
  EXPECT_TRUE(r.IsSet("title"));
  EXPECT_FALSE(r.IsSet("nothing"));
  // The three are baseurl, paginate and title: paginate now sits in the default, file and override
  // layers but counts once.
  EXPECT_EQ(r.AllSettings().len(), 3u);

  // Case is folded the Unicode way at the top level: a sharp s matches "SS", a final sigma
  // the other sigma. Later segments match nested keys stored in lower case, letters with
  // accents included.
  struct Fold {
    const char* set;
    const char* read;
  };
  for (const auto& row : std::vector<Fold>{{"Größe", "GRÖSSE"},
                                           {"Größe", "grösse"},
                                           {"Σίσυφος", "ΣΊΣΥΦΟΣ"},
                                           {"ÉTÉ", "été"},
                                           {"a.B", "A.b"}}) {
    Confreg u;
    u.Set(row.set, str("v"));
    EXPECT_EQ(u.GetString(row.read), "v") << row.set << " read as " << row.read;
    // The default goes in under the other spelling. If Set and SetDefault folded differently, the
    // two would sit side by side and AllKeys would return 2.
    u.SetDefault(row.read, str("default"));
    EXPECT_EQ(u.AllKeys().size(), 1u) << row.set << " and " << row.read << " are one key";
  }
  Confreg y;
  y.SetConfigType("yaml");
  ASSERT_TRUE(y.ReadConfig("Größe: 3\nParams:\n  ärger: much\n").ok());
  EXPECT_EQ(y.GetInt("GRÖSSE"), 3);
  // Here both segments differ in case from the file: Params is folded as a top-level key, and
  // ÄRGER is lowered to the ärger that the nested map holds.
  EXPECT_EQ(y.GetString("params.ÄRGER"), "much");
  EXPECT_EQ(y.GetString("PARAMS.Ärger"), "much");

  Confreg both;
  both.SetDefault("Theme", str("default"));
  EXPECT_TRUE(both.IsSet("theme"));  // the defaults alone
  both.Set("THEME", str("set"));
  EXPECT_EQ(both.GetString("theme"), "set");
  EXPECT_EQ(both.AllKeys(), std::vector<std::string>{"theme"});
  EXPECT_EQ(both.AllSettings().lookup("theme").unbox().str(), "set");
}

TEST(Registry, LookupLogLines) {
  optset::FlagSet flags("t", optset::ErrorReturn);
  flags.Int("port", 1313, "port");
  flags.String("dest", "public", "destination");
  // Only dest is given on the command line, so port stays unchanged. The "changed option" and
  // "unchanged option" rows depend on this difference.
  ASSERT_TRUE(flags.Parse({"--dest=out"}).ok());
  struct Row {
    const char* rule;
    std::function<void(Confreg&)> act;
    // Each line with how often it is written. A read that finds nothing searches twice (the
    // lower-case key, then the first segment as written), so its lines come twice.
    std::vector<std::pair<std::string, int>> lines;
  };
  std::vector<Row> rows = {
      {"override",
       [](Confreg& r) {
         r.Set("k", str("v"));
         // Read in upper case on purpose: the expected line shows the lowered key k.
         r.Get("K");
       },
       {{"k found in override: v", 1}}},
      {"config",
       [](Confreg& r) {
         r.SetConfigType("toml");
         (void)r.ReadConfig("k = \"v\"");
         r.Get("k");
       },
       {{"k found in config: v", 1}}},
      {"defaults",
       [](Confreg& r) {
         r.SetDefault("k", str("v"));
         r.Get("k");
       },
       {{"k found in defaults: v", 1}}},
      {"nested, also when absent",
       [](Confreg& r) {
         // The parent map exists but is empty, so both passes find p and log it, while the nil
         // result for p.x is logged once.
         r.Set("p", Value::anyMap());
         r.Get("p.x");
       },
       {{"p found in override: map[]", 2}, {"p.x found in nested config: <nil>", 1}}},
      {"changed option",
       [&](Confreg& r) {
         (void)r.BindOptset("dest", flags.Lookup("dest"));
         r.Get("dest");
       },
       {{"dest found in override (via optset): out", 1}}},
      {"unchanged option",
       [&](Confreg& r) {
         (void)r.BindOptset("port", flags.Lookup("port"));
         // The expected line keeps the capital P, so this message carries the key as the caller
         // wrote it, unlike the lower-case k of the first row.
         r.Get("Port");
       },
       {{"Port get optset default <nil>", 1}}},
      {"bound variable",
       [](Confreg& r) {
         // The variable is set just before the read and removed after it, so that later rows and
         // tests do not see it.
         setenv("CONFREG_TEST_V", "9", 1);
         (void)r.BindEnv({"v", "CONFREG_TEST_V"});
         r.Get("v");
         unsetenv("CONFREG_TEST_V");
       },
       {{"v registered as env var CONFREG_TEST_V", 1},
        {"CONFREG_TEST_V found in environment with val: 9", 1}}},
      {"bound variable unset",
       [](Confreg& r) {
         (void)r.BindEnv({"w", "CONFREG_TEST_UNSET"});
         // Nothing is found, so the second pass repeats both the registration line and the unset
         // line. The row above finds a value and stops after one pass.
         r.Get("w");
       },
       {{"w registered as env var CONFREG_TEST_UNSET", 2},
        {"CONFREG_TEST_UNSET env value unset:", 2}}},
      {"automatic environment",
       [](Confreg& r) {
         setenv("CONFREG_TEST_AUTO", "on", 1);
         r.AutomaticEnv();
         // With no binding at all, the key itself is turned into upper case to get the variable
         // name CONFREG_TEST_AUTO.
         r.Get("confreg_test_auto");
         unsetenv("CONFREG_TEST_AUTO");
       },
       {{"confreg_test_auto found in environment with val: on", 1}}},
      {"alias hop",
       [](Confreg& r) {
         r.RegisterAlias("indexes", "taxonomies");
         // Neither name has a value, so the read makes two passes and follows the alias in both.
         r.Get("indexes");
       },
       {{"Alias indexes to taxonomies", 2}}},
      {"alias of itself",
       [](Confreg& r) { r.RegisterAlias("C", "c"); },
       {{"Creating circular reference alias c c c", 1}}},
      {"alias leading back",
       [](Confreg& r) {
         r.RegisterAlias("a", "b");
         // The alias a to b already exists, so b to a would close a loop that a lookup could
         // follow without end. It is refused with a log line.
         r.RegisterAlias("b", "a");
       },
       {{"Creating circular reference alias b a b", 1}}},
  };
  for (const auto& row : rows) {
    // The capture starts before the row acts, because binding and alias calls may log too, and it
    // is new for each row so that the counts start at zero.
    notelog::LogCapture log;
    Confreg r;
    row.act(r);
    for (const auto& [line, times] : row.lines) {
      EXPECT_EQ(lines(log, line), times) << row.rule << ": " << line << "\n" << log.text();
    }
  }
  // A second alias for a name already registered changes nothing and writes nothing.
  Confreg r;
  // Registered before the capture starts, so that the empty text below speaks for the second call
  // alone.
  r.RegisterAlias("a", "b");
  notelog::LogCapture log;
  r.RegisterAlias("a", "c");
  EXPECT_EQ(log.text(), "");
  r.Set("c", str("C"));
  // A value under c does not show through a, which proves that a still leads to b.
  EXPECT_TRUE(r.Get("a").absent());
}

TEST(Registry, NestedKeys) {
  Confreg r;
  r.SetConfigType("yaml");
  ASSERT_TRUE(r.ReadConfig("BaseURL: x\nParams:\n  SiteName: S\n  author: A\na:\n  b: 5\n").ok());
  EXPECT_TRUE(r.InConfig("baseurl"));
  // InConfig does not fold its argument: it looks for the name as given among the file's keys,
  // which are stored in lower case at the top level.
  EXPECT_FALSE(r.InConfig("BaseURL"));
  struct Row {
    const char* key;
    const char* want;  // nullptr: absent
  };
  // "params.SiteName" fails in the lower-case pass but matches in the second one, where the
  // segments are taken as written. "Params.SiteName" fails in both: the first pass looks for
  // sitename, the second for a top-level Params, which is stored as params. "a.b.c" reaches the
  // number 5 at b and ends there.
  std::vector<Row> rows = {{"params.SiteName", "S"},
                           {"params.sitename", nullptr},
                           {"Params.SiteName", nullptr},
                           {"Params.Author", "A"},
                           {"a.b.c", "5"}};
  for (const auto& row : rows) {
    Value v = r.Get(row.key);
    if (!row.want) {
      EXPECT_TRUE(v.absent()) << row.key;
    } else {
      // Integers are rebuilt through int32_t before they become text, so a number added to this
      // table must fit in 32 bits.
      EXPECT_EQ(coerce::ToString(v.unbox().isInt()
                                     ? Value::integer(static_cast<int32_t>(v.unbox().intValue()))
                                     : v),
                row.want)
          << row.key;
    }
  }
  // Below the first segment only maps of any values are searched; any other value, a map of
  // texts among them, is the answer whatever segments remain.
  Confreg t;
  Value texts = Value::map(value::mapOf(value::stringType(), value::stringType()));
  texts.set("k", str("v"));
  Value params = Value::anyMap();
  params.set("m", texts);
  t.Set("params", params);
  EXPECT_EQ(t.GetStringMapString("params.m"), (std::map<std::string, std::string>{{"k", "v"}}));
  // Equal identities mean that the read returns the very map that was put in, not a copy of it.
  EXPECT_EQ(t.Get("params.m").identity(), texts.identity());
  EXPECT_EQ(t.Get("params.m.k").identity(), texts.identity());
  // The search goes from params to m, finds a map of texts there and stops, so k and z are both
  // ignored.
  EXPECT_EQ(t.Get("params.m.k.z").identity(), texts.identity());
  // At the first segment any map is read as a map of any values: a map of texts is empty there.
  t.Set("top", texts);
  EXPECT_TRUE(t.Get("top.k").absent());

  // A flat default under a dotted key is read until a map under the first segment hides it.
  Confreg d;
  d.SetDefault("x.y", str("flat"));
  EXPECT_EQ(d.GetString("x.y"), "flat");
  d.Set("x", Value::anyMap());
  // The empty map is an override and holds no y, yet the search does not fall back to the flat
  // default "x.y" once a map is found under x.
  EXPECT_TRUE(d.Get("x.y").absent());
}

TEST(Registry, Aliases) {
  Confreg r;
  r.SetConfigType("toml");
  ASSERT_TRUE(r.ReadConfig("indexes = \"from file\"").ok());
  r.SetDefault("taxonomies", str("default"));
  // Registering the alias carries the file's value for indexes over to taxonomies, where it beats
  // the default. The order matters: the file has to be read before the alias exists.
  r.RegisterAlias("indexes", "taxonomies");
  EXPECT_EQ(r.GetString("taxonomies"), "from file");
  EXPECT_EQ(r.GetString("indexes"), "from file");
  // A later read keeps the file's own key: neither name finds it.
  ASSERT_TRUE(r.ReadConfig("indexes = \"again\"").ok());
  // The alias sends the read to taxonomies, and the newly decoded layer has no such key, so the
  // default answers under both names.
  EXPECT_EQ(r.GetString("indexes"), "default");
  EXPECT_EQ(r.GetString("taxonomies"), "default");
  EXPECT_FALSE(r.InConfig("taxonomies"));

  r.RegisterAlias("a", "b");
  r.RegisterAlias("b", "a");  // circular: refused
  r.RegisterAlias("c", "c");  // circular: refused
  r.RegisterAlias("a", "z");  // already registered: unchanged
  r.Set("b", str("B"));
  // Had the circular b to a been accepted, or a been redirected to z, this read could not return
  // the value set under b.
  EXPECT_EQ(r.GetString("a"), "B");
  EXPECT_TRUE(r.Get("z").absent());
}

TEST(Registry, TypeByDefaultValueAndBoundOptions) {
  Confreg r;
  r.SetDefault("n", Value::integer(0));
  r.Set("n", str("42"));
  EXPECT_EQ(r.Get("n").type(), value::stringType());
  // The setting acts when a value is read, so it also changes the type of the value stored before
  // it: the text "42" now comes back as an integer because the default 0 is one.
  r.SetTypeByDefaultValue(true);
  EXPECT_EQ(r.Get("n").type(), value::intType());
  EXPECT_EQ(r.Get("n").intValue(), 42);

  // This local hides the namespace alias fs for the rest of the test, so std::filesystem must be
  // spelled out in full here.
  optset::FlagSet fs("t", optset::ErrorReturn);
  fs.Int("port", 1313, "port");
  auto flag = fs.Lookup("port");
  ASSERT_TRUE(flag);
  ASSERT_TRUE(r.BindOptset("Port", flag).ok());
  EXPECT_TRUE(r.IsSet("port"));  // an unchanged option still answers, last
  EXPECT_EQ(r.GetInt("port"), 1313);
  // Parsing comes after binding. The registry looks at the option itself at each unfrozen read, so
  // the new value shows without binding again.
  ASSERT_TRUE(fs.Parse({"--port=8080"}).ok());
  EXPECT_EQ(r.GetInt("port"), 8080);
  // A null option is reported as an error that names the key, so a caller can pass on the result
  // of a failed Lookup without testing it first.
  EXPECT_EQ(r.BindOptset("x", nullptr).error().message(), "flag for \"x\" is nil");
  EXPECT_EQ(r.BindEnv({}).error().message(), "BindEnv missing key to bind to");
}

// Under ReadsFrozen each thread keeps plain answers; changes made through a registry are
// seen at once on every thread, and a handed-out text list is the reader's own.
TEST(Registry, FrozenReads) {
  Confreg r;
  r.Set("title", str("One"));
  r.Set("tags", Value::anyList({str("a")}));
  optset::FlagSet fs("t", optset::ErrorReturn);
  fs.Int("port", 1313, "port");
  ASSERT_TRUE(r.BindOptset("port", fs.Lookup("port")).ok());
  {
    ReadsFrozen frozen;
    // This first read gives the thread an answer to keep. Without it the next check would not show
    // that a change discards the kept answer.
    EXPECT_EQ(r.GetString("title"), "One");
    r.Set("title", str("Two"));  // a change through the registry
    EXPECT_EQ(r.GetString("title"), "Two");
    // The join orders the write before the read below, so the check does not depend on timing.
    std::thread([&] { r.Set("title", str("Three")); }).join();  // on another thread
    EXPECT_EQ(r.GetString("title"), "Three");

    EXPECT_EQ(r.GetInt("port"), 1313);
    ASSERT_TRUE(fs.Parse({"--port=8080"}).ok());  // behind the registry's back
    // Parse changes the option without telling the registry, so the answer kept by the read above
    // stays in force until the scope ends.
    EXPECT_EQ(r.GetInt("port"), 1313);

    std::vector<std::string> tags = r.GetStringSlice("tags");
    // If the read returned the kept list itself, this push_back would turn the next answer into a,
    // b.
    tags.push_back("b");
    EXPECT_EQ(r.GetStringSlice("tags"), std::vector<std::string>{"a"});

    // The same key is used in both registries, so an answer kept by key alone would give "Three"
    // here.
    Confreg other;  // answers are kept per registry
    other.Set("title", str("Other"));
    EXPECT_EQ(other.GetString("title"), "Other");
    EXPECT_EQ(r.GetString("title"), "Three");
  }
  EXPECT_EQ(r.GetInt("port"), 8080);  // seen once the scope has ended
}

TEST(Registry, Environment) {
  Confreg r;
  r.SetEnvPrefix("app");
  ASSERT_TRUE(r.BindEnv({"Port"}).ok());
  // The prefix and the key are joined by an underscore in upper case, so Port is read from
  // APP_PORT. The variable is set after the binding because its value is looked up at read time.
  setenv("APP_PORT", "9000", 1);
  EXPECT_EQ(r.GetString("port"), "9000");
  unsetenv("APP_PORT");
  EXPECT_TRUE(r.Get("port").absent());

  // A second text names the variable exactly; a replacer rewrites the names read.
  Confreg e;
  e.SetEnvPrefix("app");
  // Neither the prefix nor upper case is applied to web_host, although the prefix is already set.
  ASSERT_TRUE(e.BindEnv({"Host", "web_host"}).ok());
  setenv("web_host", "h", 1);
  EXPECT_EQ(e.GetString("host"), "h");
  unsetenv("web_host");
  e.AutomaticEnv();
  // The replacer turns the dot of site.title into an underscore, and prefix and upper case then
  // give APP_SITE_TITLE. Without it the name would keep a dot.
  e.SetEnvKeyReplacer(Replacer{{{".", "_"}}});
  setenv("APP_SITE_TITLE", "T", 1);
  EXPECT_EQ(e.GetString("site.title"), "T");
  unsetenv("APP_SITE_TITLE");
}

TEST(Helpers, SizesPathsAndProperties) {
  struct Row {
    const char* in;
    uint32_t out;
  };
  // Units are powers of 1024: "10 kb" is 10 * 1024 = 10240, and "0x10kb" is 16 * 1024 = 16384. 3gb
  // is 3221225472 and still fits in uint32_t, while 8gb does not and gives 0, as do negative and
  // unreadable sizes. The last row has multi-byte spaces around the text; its literal is split
  // because a hex escape would swallow the digits that follow it.
  for (auto row : std::vector<Row>{{"10 kb", 10240},
                                   {"1MB", 1048576},
                                   {"10b", 10},
                                   {"5b", 0},
                                   {"-5kb", 0},
                                   {"0x10kb", 16384},
                                   {"8gb", 0},
                                   {"3gb", 3221225472u},
                                   {"1 B", 1},
                                   {"kb", 0},
                                   {"\xc2\xa0"
                                    "10 kb"
                                    "\xe2\x80\x83",
                                    10240}}) {
    EXPECT_EQ(parseSizeInBytes(row.in), row.out) << row.in;
  }
  // absPathify expands variables from the environment, so both get fixed values to keep the
  // results independent of the machine.
  setenv("HOME", "/home/u", 1);
  setenv("SITE", "/srv", 1);
  EXPECT_EQ(absPathify("$HOME/site"), "/home/u/site");
  EXPECT_EQ(absPathify("$SITE/x"), "/srv/x");
  // The dot segment and the trailing slash are dropped, so that one directory has one spelling.
  EXPECT_EQ(absPathify("/a/./b/"), "/a/b");
  EXPECT_EQ(absPathify("rel"), (fs::current_path() / "rel").string());

  // The comment line yields no entry, and both = and : separate a key from its value. The
  // backslash joins the next line after dropping its indentation, which gives "one two", and the
  // escape becomes UTF-8.
  auto props = readProperties(
      "# comment\na.b=1\nkey : value with spaces\nlong = one \\\n    two\nuni=\\u00e9\n");
  ASSERT_TRUE(props.ok()) << props.error().message();
  ASSERT_EQ(props->size(), 4u);
  EXPECT_EQ((*props)[0], (std::pair<std::string, std::string>{"a.b", "1"}));
  EXPECT_EQ((*props)[1].second, "value with spaces");
  EXPECT_EQ((*props)[2].second, "one two");
  EXPECT_EQ((*props)[3].second, "\xc3\xa9");
}

TEST(Helpers, PropertiesEscapes) {
  struct Row {
    const char* rule;
    const char* text;
    const char* key;    // with value: the one entry read
    const char* value;  // nullptr: an error
    const char* error;
  };
  std::vector<Row> rows = {
      {"a surrogate pair is one character", "a=\\uD83D\\uDE00", "a", "\xF0\x9F\x98\x80", nullptr},
      {"in a key too", "\\ud83d\\ude00=x", "\xF0\x9F\x98\x80", "x", nullptr},
      {"a lone high surrogate is U+FFFD", "a=\\uD83Dx", "a", "\xEF\xBF\xBDx", nullptr},
      {"a lone low surrogate is U+FFFD", "a=\\uDE00", "a", "\xEF\xBF\xBD", nullptr},
      {"a high surrogate before another escape", "a=\\uD83D\\u0041", "a",
       "\xEF\xBF\xBD"
       "A",
       nullptr},
      {"too few digits", "ok=1\n\na=\\u12", nullptr, nullptr,
       "properties: line 3: malformed \\uXXXX escape \"\\u12\""},
      {"not hexadecimal", "a=\\u12G4", nullptr, nullptr,
       "properties: line 1: malformed \\uXXXX escape \"\\u12G4\""},
      {"in a key", "# c\n\\uZZZZ=1", nullptr, nullptr,
       "properties: line 2: malformed \\uXXXX escape \"\\uZZZZ\""},
      {"after a continuation: the logical line's first line", "a=x\\\n  \\u1", nullptr, nullptr,
       "properties: line 1: malformed \\uXXXX escape \"\\u1\""},
  };
  for (const auto& row : rows) {
    auto props = readProperties(row.text);
    // A row with a value expects success, and error is then not looked at.
    if (row.value) {
      ASSERT_TRUE(props.ok()) << row.rule << ": " << props.error().message();
      ASSERT_EQ(props->size(), 1u) << row.rule;
      EXPECT_EQ(props->front().first, row.key) << row.rule;
      EXPECT_EQ(props->front().second, row.value) << row.rule;
    } else {
      ASSERT_FALSE(props.ok()) << row.rule;
      EXPECT_EQ(props.error().message(), row.error) << row.rule;
    }
  }
  // Through the registry the error is a parse error naming the file.
  testkit::TempDir d;
  Confreg r;
  r.SetConfigFile(d.write("config.properties", "title=T\nbad=\\u00\n"));
  auto st = r.ReadInConfig();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(kConfigParseError));
  // Three parts are joined: the parse error's prefix, the file's path, and the message from
  // readProperties with its line number.
  EXPECT_EQ(st.error().message(), "While parsing config: " + d.file("config.properties") +
                                      ": properties: line 2: malformed \\uXXXX escape \"\\u00\"");
}

TEST(ConfigFile, SearchFormatsAndErrors) {
  testkit::TempDir a, b;
  a.write("config.json", "{\"which\": \"json\"}");
  a.write("config.toml", "which = \"toml\"");
  b.write("config.yml", "which: yml");
  {
    Confreg r;
    r.AddConfigPath(a.path());
    r.AddConfigPath(b.path());
    r.AddConfigPath(a.path());
    // The third call repeats the first directory, and a directory already listed is not added
    // again.
    EXPECT_EQ(r.ConfigPaths().size(), 2u);
    ASSERT_TRUE(r.ReadInConfig().ok());
    // Both files are in the first directory, so the order of the extensions decides, and json is
    // tried before toml.
    EXPECT_EQ(r.GetString("which"), "json");
  }
  {
    // The first search directory that holds any candidate wins.
    testkit::TempDir first, second;
    first.write("config.yml", "which: yml");
    second.write("config.json", "{\"which\": \"json\"}");
    Confreg r;
    r.AddConfigPath(first.path());
    r.AddConfigPath(second.path());
    ASSERT_TRUE(r.ReadInConfig().ok());
    // The order of directories comes before the order of extensions: json would win within one
    // directory, but it lies in the second.
    EXPECT_EQ(r.GetString("which"), "yml");
    EXPECT_EQ(r.ConfigFileUsed(), first.file("config.yml"));
  }
  struct Row {
    const char* file;
    const char* content;
    const char* error;  // nullptr: success
    const base::ErrorKind* kind;
  };
  // The type comes from the extension with its case kept, so TOML is not accepted as toml, and a
  // name without a dot has an empty type. A name that is nothing but ".toml" still counts as toml.
  // For bad.toml just the kind of error is checked.
  std::vector<Row> rows = {
      {"site.yml", "Title: x\n", nullptr, nullptr},
      {"config.TOML", "a = 1", "Unsupported Config Type \"TOML\"", &kUnsupportedConfigError},
      {"config", "a = 1", "Unsupported Config Type \"\"", &kUnsupportedConfigError},
      {"bad.toml", "a = = 1", nullptr, &kConfigParseError},
      {"c.properties", "a.b=1\n", nullptr, nullptr},
      {".toml", "title = \"dot\"", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    Confreg r;
    r.SetDefault("title", str("default"));
    r.SetConfigFile(b.write(row.file, row.content));
    auto st = r.ReadInConfig();
    // The kind decides whether a row expects success. A null error text with a kind set, as for
    // bad.toml, means that the message is not compared.
    if (!row.kind) {
      EXPECT_TRUE(st.ok()) << row.file;
    } else {
      ASSERT_FALSE(st.ok()) << row.file;
      EXPECT_TRUE(st.error().is(*row.kind)) << row.file << ": " << st.error().message();
      if (row.error) {
        EXPECT_EQ(st.error().message(), row.error);
      }
    }
  }
  {
    Confreg p;
    p.SetConfigFile(b.write("flat.properties", "a.b=1\nTitle = T\n"));
    ASSERT_TRUE(p.ReadInConfig().ok());
    // Properties keys stay flat: a.b is one key with a dot in it, not a map a that holds b, and
    // InConfig finds it under that name.
    EXPECT_TRUE(p.InConfig("a.b"));
    EXPECT_EQ(p.Get("a.b").type(), value::stringType());
    EXPECT_EQ(p.GetString("a.b"), "1");
    EXPECT_EQ(p.GetString("title"), "T");

    Confreg j;
    j.SetConfigFile(b.write("n.json", "{\"Paginate\": 10}"));
    ASSERT_TRUE(j.ReadInConfig().ok());
    // JSON numbers are decoded as floating point, whole ones too, and GetInt converts 10.0 to 10.
    EXPECT_EQ(j.Get("paginate").type(), value::float64Type());
    EXPECT_EQ(j.GetInt("paginate"), 10);

    Confreg d;
    d.SetConfigFile(b.write("dot.toml", "title = \"dot\""));
    ASSERT_TRUE(d.ReadInConfig().ok());
    // The file comes from the ".toml" row of the loop above, so this block has to run after it.
    d.SetConfigFile(b.file(".toml"));
    ASSERT_TRUE(d.ReadInConfig().ok());
    EXPECT_EQ(d.GetString("title"), "dot");
  }
  {
    // A candidate that is a directory is found, but reading it fails and keeps the layer.
    testkit::TempDir dir;
    fs::create_directory(dir.file("config.toml"));
    Confreg r;
    r.SetConfigType("toml");
    // This layer is there to be kept: the read below must fail without clearing it.
    ASSERT_TRUE(r.ReadConfig("kept = 1").ok());
    r.AddConfigPath(dir.path());
    auto st = r.ReadInConfig();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "read " + dir.file("config.toml") + ": is a directory");
    EXPECT_EQ(r.GetInt("kept"), 1);
  }
  {
    // A configuration file that is a FIFO is refused at once instead of waiting for a writer.
    testkit::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("config.toml").c_str(), 0600), 0);
    Confreg r;
    r.AddConfigPath(dir.path());
    auto st = r.ReadInConfig();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "read " + dir.file("config.toml") + ": not a regular file");
  }
  Confreg r;
  r.SetConfigFile(b.write("bad.toml", "title = "));
  auto st = r.ReadInConfig();
  ASSERT_FALSE(st.ok());
  // The decoder's message, which names the line, comes after the file's name.
  EXPECT_EQ(st.error().message().rfind(
                "While parsing config: " + b.file("bad.toml") + ": toml: line 1", 0),
            0u)
      << st.error().message();
  r.SetDefault("title", str("default"));
  // The failed decode stores nothing under title, so the default shows through.
  EXPECT_EQ(r.GetString("title"), "default");

  Confreg missing;
  missing.SetConfigType("toml");
  ASSERT_TRUE(missing.ReadConfig("kept = 1").ok());
  missing.SetConfigFile(a.file("nope.toml"));
  auto m = missing.ReadInConfig();
  ASSERT_FALSE(m.ok());
  // A missing file keeps its own kind of error instead of being wrapped as a parse error, so
  // callers can tell the two apart.
  EXPECT_TRUE(m.error().is(base::kNotExist));
  EXPECT_EQ(missing.GetInt("kept"), 1);

  Confreg none;
  // Nothing creates this directory, so the search finds no file and the type stays empty. The
  // error is therefore about the type, not about a missing file.
  none.AddConfigPath(a.file("empty"));
  auto n = none.ReadInConfig();
  EXPECT_EQ(n.error().message(), "Unsupported Config Type \"\"");
}

TEST(ConfigFile, NonRegularFilesAreRefusedWithoutWaiting) {
  testkit::TempDir d;
  const std::string fifo = d.file("config.toml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Found by the search like any entry; reading it must not wait for a writer.
  Confreg r;
  r.SetConfigType("toml");
  ASSERT_TRUE(r.ReadConfig("kept = 1").ok());
  r.AddConfigPath(d.path());
  // The read runs on another thread because opening a FIFO for reading can block until a writer
  // comes, and on this thread that would hang the whole test run.
  auto pending = std::async(std::launch::async, [&r] { return r.ReadInConfig(); });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Unblock the reader so that the test ends.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening the write end releases a reader blocked in open, and closing it gives that reader
    // end of file. With O_NONBLOCK the open fails at once if nobody is reading, hence the check of
    // fd.
    if (fd >= 0) ::close(fd);
    pending.wait();
    FAIL() << "reading a FIFO waited for a writer";
  }
  auto st = pending.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "read " + fifo + ": not a regular file");
  EXPECT_EQ(r.GetInt("kept"), 1);
}

TEST(ConfigFile, SearchLogLines) {
  testkit::TempDir d;
  d.write("config.toml", "a = 1");
  std::string dir = d.path();
  // Started before the paths are added, since resolving and adding them is logged as well.
  notelog::LogCapture log;
  Confreg r;
  r.AddConfigPath(dir);
  // The trailing slash is removed when the path is resolved, so this is the same directory again.
  // The "adding" line is still written twice, although the list keeps one entry.
  r.AddConfigPath(dir + "/");
  EXPECT_EQ(r.ConfigPaths(), std::vector<std::string>{dir});
  ASSERT_TRUE(r.ReadInConfig().ok());
  struct Row {
    std::string line;
    int times;
  };
  std::vector<Row> rows = {
      {"Trying to resolve absolute path to " + dir, 1},
      {"Trying to resolve absolute path to " + dir + "/", 1},
      {"adding " + dir + " to paths to search", 2},
      {"Attempting to read in config file", 1},
      {"Searching for config in  [" + dir + "]", 1},
      {"Searching for config in  " + dir, 1},
      {"Checking for " + dir + "/config.json", 1},
      {"Checking for " + dir + "/config.toml", 1},
      {"Found:  " + dir + "/config.toml", 1},
  };
  for (const auto& row : rows) EXPECT_EQ(lines(log, row.line), row.times) << row.line;
  // The search ends at the first hit: json is checked and missing, toml is found, and later
  // extensions are not tried.
  EXPECT_EQ(lines(log, "Checking for " + dir + "/config.yaml"), 0);

  EXPECT_TRUE(r.AddRemoteProvider("etcd", "http://e", "/p").ok());
  EXPECT_EQ(lines(log, "adding etcd:http://e to remote provider list"), 1);
}

TEST(ConfigFile, WatchRereadsOnWriteAndOnRenameOver) {
  testkit::TempDir d;
  std::string file = d.write("config.toml", "title = \"one\"");
  Confreg r;
  r.SetConfigFile(file);
  ASSERT_TRUE(r.ReadInConfig().ok());
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  r.WatchConfig();
  // Set after the watch has started, whereas other tests set it before. The callback in force when
  // a change arrives is the one called.
  r.OnConfigChange([&](const inotify::Event&) {
    std::lock_guard<std::mutex> lk(mu);
    ++calls;
    cv.notify_all();
  });
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> lk(mu);
    // The predicate tests the count, so a callback that ran before the wait began is not missed.
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return calls >= n; });
  };
  { std::ofstream(file) << "title = \"two\""; }
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(r.GetString("title"), "two");

  // An editor's save: a new file renamed over the old one.
  for (int i = 0; i < 50 && r.GetString("title") != "two"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string tmp = d.write(".config.toml.swp", "title = \"three\"");
  int before;
  {
    std::lock_guard<std::mutex> lk(mu);
    // One save may cause more than one callback, so the count is taken right before the rename
    // rather than assumed to be 1.
    before = calls;
  }
  fs::rename(tmp, file);
  ASSERT_TRUE(waitFor(before + 1));
  // A late callback from the first save could have satisfied the wait above, so the title is
  // polled for up to 50 * 20 ms, about one second.
  for (int i = 0; i < 50 && r.GetString("title") != "three"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.GetString("title"), "three");
  // The callback uses mu, cv and calls, which are declared after r and so destroyed before it. The
  // watch has to end while they still exist.
  r.StopWatching();
}

// Counts the change callback's calls and keeps the events.
struct Changes {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<inotify::Event> events;
  ChangeCallback callback() {
    return [this](const inotify::Event& e) {
      std::lock_guard<std::mutex> lk(mu);
      events.push_back(e);
      cv.notify_all();
    };
  }
  // Returns false when fewer than n events have arrived within five seconds, so a lost event fails
  // the test instead of hanging it.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
  // Returns a copy made under the lock, which the test can examine while further events arrive.
  std::vector<inotify::Event> seen() {
    std::lock_guard<std::mutex> lk(mu);
    return events;
  }
};

TEST(ConfigFile, WatchBrokenSaveAndUnwrittenChanges) {
  testkit::TempDir d;
  std::string file = d.write("config.toml", "title = \"one\"");
  Changes changes;  // outlives the watch
  Confreg r;
  // A path written with a doubled separator still names the watched file.
  r.SetConfigFile(d.path() + "//config.toml");
  ASSERT_TRUE(r.ReadInConfig().ok());
  // With this default in place, a broken save that dropped the file's layer would show up as
  // "default" in the last check.
  r.SetDefault("title", str("default"));
  r.OnConfigChange(changes.callback());
  r.WatchConfig();

  // A mode change alone does nothing; the write after it is the first event handed on.
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
  // Capturing starts before the write, because the error comes from the watching thread and could
  // be printed at any moment after it.
  testing::internal::CaptureStderr();
  {
    // Overwritten in place in one write, so every read after the event sees the broken text.
    std::fstream out(file, std::ios::in | std::ios::out);
    // Both texts are 13 characters long, so the old one is replaced completely although the file
    // is not truncated.
    out << "title = = = =";
  }
  bool called = changes.waitFor(1);
  // Taken before the assertion: a failed ASSERT returns from the test and would leave stderr
  // captured.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(called);
  auto seen = changes.seen();
  EXPECT_TRUE(seen[0].has(inotify::Op::Write)) << seen[0].String();
  EXPECT_NE(err.find(" error: While parsing config: " + d.path() + "//config.toml: toml: line 1"),
            std::string::npos)
      << err;
  EXPECT_EQ(r.GetString("title"), "one");  // a broken save keeps the previous layer
  r.StopWatching();
}

TEST(ConfigFile, WatchReadsASaveOnceWhenItHasSettled) {
  testkit::TempDir d;
  std::string file = d.write("config.toml", "title = \"one\"\n");
  Confreg r;
  r.SetConfigFile(file);
  ASSERT_TRUE(r.ReadInConfig().ok());
  r.SetDefault("title", str("default"));
  const auto settle = std::chrono::milliseconds(200);
  // The pieces below are written about 5 ms apart, far less than the 200 ms of quiet asked for, so
  // the whole save falls within one settling period.
  r.SetWatchSettleTime(settle);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;  // the title each callback found
  r.OnConfigChange([&](const inotify::Event&) {
    // The registry is read before mu is taken, so that no registry call is made while the test's
    // lock is held.
    std::string title = r.GetString("title") + "/" + r.GetString("n");
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back(title);
    cv.notify_all();
  });
  r.WatchConfig();
  testing::internal::CaptureStderr();
  {
    // An editor's save in place: truncation, then the text in pieces.
    std::ofstream out(file, std::ios::trunc);
    for (const char* piece : {"title = ", "\"two\"\n", "n = 2\n"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      out << piece << std::flush;
    }
  }
  std::unique_lock<std::mutex> lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !seen.empty(); }));
  // No second read follows once the file is quiet.
  cv.wait_for(lk, 2 * settle, [&] { return seen.size() > 1; });
  // A read right after the truncation would have recorded "default/", and one before the last
  // piece "two/". A single "two/2" shows one read of the finished text.
  EXPECT_EQ(seen, std::vector<std::string>{"two/2"});
  // Releases the lock so that a callback waiting for it can finish before the watch is stopped.
  lk.unlock();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("error:"), std::string::npos) << err;
  r.StopWatching();
}

TEST(ConfigFile, WatchSearchDirectoriesWithoutAFile) {
  testkit::TempDir d;
  Changes changes;  // outlives the watch
  Confreg r;
  r.AddConfigPath(d.path());
  r.OnConfigChange(changes.callback());
  r.WatchConfig();
  testing::internal::CaptureStderr();
  // This file is no candidate for the search. With no configuration file to follow, a change to
  // any name in the directory should reach the callback.
  d.write("notes.txt", "x");
  bool called = changes.waitFor(1);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(called);
  EXPECT_EQ(changes.seen()[0].name, d.file("notes.txt"));
  // The event makes the registry search again, which finds nothing and leaves the type empty. That
  // error is logged and the callback is still called.
  EXPECT_NE(err.find(" error: Unsupported Config Type \"\"\n"), std::string::npos) << err;
  r.StopWatching();
}

TEST(Remote, NoSourcesExist) {
  Confreg r;
  EXPECT_TRUE(r.AddRemoteProvider("redis", "e", "p").error().is(kUnsupportedRemoteProviderError));
  EXPECT_EQ(r.AddRemoteProvider("redis", "e", "p").error().message(),
            "Unsupported Remote Provider Type \"redis\"");
  EXPECT_TRUE(r.AddRemoteProvider("etcd", "http://e", "/p").ok());
  // The provider was accepted, but reading from it fails: registering does not contact the
  // endpoint.
  EXPECT_TRUE(r.ReadRemoteConfig().error().is(kRemoteConfigError));
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix, whatever text follows.
  EXPECT_EQ(r.ReadRemoteConfig().error().message().rfind("Remote Configurations Error: ", 0), 0u);
  Confreg none;
  EXPECT_EQ(none.WatchRemoteConfig().error().message(),
            "Remote Configurations Error: No Files Found");
  EXPECT_TRUE(none.AddRemoteProvider("consul", "", "/p").ok());  // no endpoint: nothing added
  // The same error as before any call shows that the provider without an endpoint was dropped,
  // although adding it returned success.
  EXPECT_EQ(none.WatchRemoteConfig().error().message(),
            "Remote Configurations Error: No Files Found");
}

}  // namespace
}  // namespace vorn::confreg
