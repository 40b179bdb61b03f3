/*
 * Checks a configuration registry that answers a lookup from stacked layers, where an override
 * beats the config file, the file beats a default, and a bound option left unchanged answers last.
 * Config text enters through ReadConfig or ReadInConfig, is decoded according to its type, and
 * comes back through Get and the typed getters. The order of calls matters: the type must be known
 * before ReadConfig decodes anything, and an alias moves only what was loaded before it was
 * registered. Tests that need files use a temporary directory, while environment variables are
 * shared by the whole process.
 */
#include "confreg/confreg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "coerce/coerce.h"
#include "value/record.h"

namespace confreg {
namespace {

namespace fs = std::filesystem;

Value str(const char* s) { return Value::string(s); }

// Owns a directory for one scope and deletes it with its contents at the end. The process id keeps
// parallel runs apart, and the counter separates several directories in one process, such as a and
// b in the search test.
struct TempDir {
  fs::path path;
  TempDir() {
    static int n = 0;
    path = fs::temp_directory_path() /
           ("confreg_test_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  // Creates the file or replaces its content. The stream is a temporary that closes at the end of
  // its statement, so the content is written out before the path is returned.
  std::string write(const std::string& name, const std::string& content) const {
    auto p = path / name;
    std::ofstream(p) << content;
    return p.string();
  }
};

TEST(Registry, KeysAreCaseInsensitiveAndLayersStack) {
  Confreg r;
  r.Set("BaseURL", str("http://a/"));
  EXPECT_EQ(r.GetString("baseurl"), "http://a/");
  EXPECT_EQ(r.GetString("BASEURL"), "http://a/");
  EXPECT_EQ(r.AllKeys(), std::vector<std::string>{"baseurl"});

  r.SetDefault("paginate", Value::integer(10));
  EXPECT_EQ(r.GetInt("paginate"), 10);
  ASSERT_TRUE(r.ReadConfig("").ok());  // no type: nothing decoded
  r.SetConfigType("toml");
  ASSERT_TRUE(r.ReadConfig("paginate = 5\ntitle = \"T\"").ok());
  EXPECT_EQ(r.GetInt("paginate"), 5);  // the file beats the default
  r.Set("paginate", Value::integer(7));
  EXPECT_EQ(r.GetInt("paginate"), 7);  // an override beats the file
  EXPECT_TRUE(r.IsSet("title"));
  EXPECT_FALSE(r.IsSet("nothing"));
  // The three are baseurl, paginate and title. paginate has a default, a file value and an
  // override but counts once.
  EXPECT_EQ(r.AllSettings().len(), 3u);
}

TEST(Registry, NestedKeys) {
  Confreg r;
  r.SetConfigType("yaml");
  ASSERT_TRUE(r.ReadConfig("BaseURL: x\nParams:\n  SiteName: S\n  author: A\na:\n  b: 5\n").ok());
  // InConfig compares the name as given with the lower-case stored key, so the file's own spelling
  // BaseURL is not found, although Get would accept it.
  EXPECT_TRUE(r.InConfig("baseurl"));
  EXPECT_FALSE(r.InConfig("BaseURL"));
  struct Row {
    const char* key;
    const char* want;  // nullptr: absent
  };
  // Top-level keys are stored in lower case, keys inside a map as written. So params.SiteName
  // matches as typed and Params.Author matches in lower case, but Params.SiteName matches neither
  // way. In a.b.c the path reaches the number 5 at b, and the leftover segment is ignored.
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
      // An integer is rebuilt through Value::integer first, so the 5 read from YAML is turned into
      // text in that one integer form.
      EXPECT_EQ(coerce::ToString(v.unbox().isInt()
                                     ? Value::integer(static_cast<int32_t>(v.unbox().intValue()))
                                     : v),
                row.want)
          << row.key;
    }
  }
  // A flat default under a dotted key is read until a map under the first segment hides it.
  Confreg d;
  d.SetDefault("x.y", str("flat"));
  EXPECT_EQ(d.GetString("x.y"), "flat");
  // The map is empty and still wins: once x exists as an override, the search for x.y ends there
  // and never reaches the default.
  d.Set("x", Value::anyMap());
  EXPECT_TRUE(d.Get("x.y").absent());
}

TEST(Registry, Aliases) {
  Confreg r;
  r.SetConfigType("toml");
  ASSERT_TRUE(r.ReadConfig("indexes = \"from file\"").ok());
  r.SetDefault("taxonomies", str("default"));
  // Registering after the read matters. The file's value sits under the alias name and is moved to
  // taxonomies, where it beats the default.
  r.RegisterAlias("indexes", "taxonomies");
  EXPECT_EQ(r.GetString("taxonomies"), "from file");
  EXPECT_EQ(r.GetString("indexes"), "from file");
  // A later read keeps the file's own key: neither name finds it.
  ASSERT_TRUE(r.ReadConfig("indexes = \"again\"").ok());
  // Both names now resolve to taxonomies, which has only its default left, while the new value
  // stays under indexes.
  EXPECT_EQ(r.GetString("indexes"), "default");

  r.RegisterAlias("a", "b");
  r.RegisterAlias("b", "a");  // circular: refused
  r.RegisterAlias("c", "c");  // circular: refused
  r.RegisterAlias("a", "z");  // already registered: unchanged
  // Reading B through a proves that a still points to b and that the later attempt to point it to
  // z changed nothing.
  r.Set("b", str("B"));
  EXPECT_EQ(r.GetString("a"), "B");
  EXPECT_TRUE(r.Get("z").absent());
}

TEST(Registry, TypeByDefaultValueAndBoundOptions) {
  Confreg r;
  r.SetDefault("n", Value::integer(0));
  r.Set("n", str("42"));
  EXPECT_EQ(r.Get("n").type(), value::stringType());
  // From here on a value is converted to the type of its default. The default 0 matters only for
  // its type: the text "42" comes back as the integer 42.
  r.SetTypeByDefaultValue(true);
  EXPECT_EQ(r.Get("n").type(), value::intType());
  EXPECT_EQ(r.Get("n").intValue(), 42);

  // This local name hides the filesystem alias fs until the end of the test.
  optset::FlagSet fs("t", optset::ErrorReturn);
  fs.Int("port", 1313, "port");
  auto flag = fs.Lookup("port");
  ASSERT_TRUE(flag);
  // The registry consults the flag at lookup time instead of taking its value now, so the Parse
  // below changes the answer from 1313 to 8080 without a new binding.
  ASSERT_TRUE(r.BindOptset("Port", flag).ok());
  EXPECT_TRUE(r.IsSet("port"));  // an unchanged option still answers, last
  EXPECT_EQ(r.GetInt("port"), 1313);
  ASSERT_TRUE(fs.Parse({"--port=8080"}).ok());
  EXPECT_EQ(r.GetInt("port"), 8080);
  EXPECT_EQ(r.BindOptset("x", nullptr).error().message(), "flag for \"x\" is nil");
  EXPECT_EQ(r.BindEnv({}).error().message(), "BindEnv missing key to bind to");
}

TEST(Registry, Environment) {
  Confreg r;
  r.SetEnvPrefix("app");
  // The variable name is the prefix and the key in upper case, joined by an underscore: app and
  // Port give APP_PORT. It is read on lookup, so setting it after the binding works and unsetting
  // it makes the key absent again.
  ASSERT_TRUE(r.BindEnv({"Port"}).ok());
  setenv("APP_PORT", "9000", 1);
  EXPECT_EQ(r.GetString("port"), "9000");
  unsetenv("APP_PORT");
  EXPECT_TRUE(r.Get("port").absent());
}

TEST(Helpers, SizesPathsAndProperties) {
  struct Row {
    const char* in;
    uint32_t out;
  };
  // Units are powers of 1024: "10 kb" is 10 * 1024 = 10240, and the hex count in "0x10kb" gives 16
  // * 1024 = 16384. A negative size gives 0, and so does 8gb, which is 2^33 and does not fit in
  // uint32_t.
  for (auto row : std::vector<Row>{{"10 kb", 10240},
                                   {"1MB", 1048576},
                                   {"10b", 10},
                                   {"5b", 0},
                                   {"-5kb", 0},
                                   {"0x10kb", 16384},
                                   {"8gb", 0}}) {
    EXPECT_EQ(parseSizeInBytes(row.in), row.out) << row.in;
  }
  // Both variables stay set for the rest of the process, so tests that run later see these values.
  setenv("HOME", "/home/u", 1);
  setenv("SITE", "/srv", 1);
  EXPECT_EQ(absPathify("$HOME/site"), "/home/u/site");
  EXPECT_EQ(absPathify("$SITE/x"), "/srv/x");
  EXPECT_EQ(absPathify("/a/./b/"), "/a/b");
  EXPECT_EQ(absPathify("rel"), (fs::current_path() / "rel").string());

  auto props = readProperties(
      "# comment\na.b=1\nkey : value with spaces\nlong = one \\\n    two\nuni=\\u00e9\n");
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[0], (std::pair<std::string, std::string>{"a.b", "1"}));
  EXPECT_EQ(props[1].second, "value with spaces");
  EXPECT_EQ(props[2].second, "one two");
  EXPECT_EQ(props[3].second, "\xc3\xa9");
}

TEST(ConfigFile, SearchFormatsAndErrors) {
  TempDir a, b;
  a.write("config.json", "{\"which\": \"json\"}");
  a.write("config.toml", "which = \"toml\"");
  b.write("config.yml", "which: yml");
  {
    Confreg r;
    r.AddConfigPath(a.path.string());
    r.AddConfigPath(b.path.string());
    r.AddConfigPath(a.path.string());
    // The path added twice is kept once. The first directory wins over the second, and within it
    // config.json is chosen before config.toml.
    EXPECT_EQ(r.ConfigPaths().size(), 2u);
    ASSERT_TRUE(r.ReadInConfig().ok());
    EXPECT_EQ(r.GetString("which"), "json");
  }
  // kind decides the outcome: null means the read must succeed. A kind with a null error checks
  // only the kind, as for bad.toml, where the wording of the message is left open.
  struct Row {
    const char* file;
    const char* content;
    const char* error;  // nullptr: success
    const base::ErrorKind* kind;
  };
  std::vector<Row> rows = {
      {"site.yml", "Title: x\n", nullptr, nullptr},
      {"config.TOML", "a = 1", "Unsupported Config Type \"TOML\"", &kUnsupportedConfigError},
      {"config", "a = 1", "Unsupported Config Type \"\"", &kUnsupportedConfigError},
      {"bad.toml", "a = = 1", nullptr, &kConfigParseError},
      {"c.properties", "a.b=1\n", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    Confreg r;
    r.SetDefault("title", str("default"));
    r.SetConfigFile(b.write(row.file, row.content));
    auto st = r.ReadInConfig();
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
  Confreg r;
  r.SetConfigFile(b.write("bad.toml", "title = "));
  auto st = r.ReadInConfig();
  ASSERT_FALSE(st.ok());
  // Finding the prefix at position 0 checks how the message starts and leaves the parser's own
  // wording open.
  EXPECT_EQ(st.error().message().rfind("While parsing config: ", 0), 0u);
  r.SetDefault("title", str("default"));
  EXPECT_EQ(r.GetString("title"), "default");

  Confreg missing;
  missing.SetConfigType("toml");
  ASSERT_TRUE(missing.ReadConfig("kept = 1").ok());
  missing.SetConfigFile((a.path / "nope.toml").string());
  auto m = missing.ReadInConfig();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().is(base::kNotExist));
  // A missing file is reported before the loaded settings are touched, so the value from the
  // earlier ReadConfig survives.
  EXPECT_EQ(missing.GetInt("kept"), 1);

  Confreg none;
  // This directory is never created, so the search finds no file and no extension. The result is
  // the unsupported-type error with an empty type, not a not-found error.
  none.AddConfigPath((a.path / "empty").string());
  auto n = none.ReadInConfig();
  EXPECT_EQ(n.error().message(), "Unsupported Config Type \"\"");
}

TEST(ConfigFile, WatchRereadsOnWriteAndOnRenameOver) {
  TempDir d;
  std::string file = d.write("config.toml", "title = \"one\"");
  Confreg r;
  r.SetConfigFile(file);
  ASSERT_TRUE(r.ReadInConfig().ok());
  // mu guards calls, which the change handler increments while the test waits on cv.
  std::mutex mu;
  std::condition_variable cv;
  int calls = 0;
  r.WatchConfig();
  r.OnConfigChange([&](const inotify::Event&) {
    std::lock_guard<std::mutex> lk(mu);
    ++calls;
    cv.notify_all();
  });
  // n is a running total since the start, not a number of further calls. The predicate also covers
  // a notification that came before the wait began, and false means five seconds passed without
  // enough calls.
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return calls >= n; });
  };
  { std::ofstream(file) << "title = \"two\""; }
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(r.GetString("title"), "two");

  // An editor's save: a new file renamed over the old one.
  for (int i = 0; i < 50 && r.GetString("title") != "two"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The new file is written in the same directory, so the rename stays within one file system and
  // replaces the target in a single step.
  std::string tmp = d.write(".config.toml.swp", "title = \"three\"");
  int before;
  {
    std::lock_guard<std::mutex> lk(mu);
    // One save can raise several events, so the current total is read here instead of being
    // assumed to be 1.
    before = calls;
  }
  fs::rename(tmp, file);
  ASSERT_TRUE(waitFor(before + 1));
  // A late event from the earlier write can satisfy the wait above before the new content is
  // loaded, so the title is polled for up to 50 * 20 ms, one second.
  for (int i = 0; i < 50 && r.GetString("title") != "three"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.GetString("title"), "three");
  // The handler refers to mu, cv and calls, which are destroyed before r because they were
  // declared after it, so watching has to end first.
  r.StopWatching();
}

TEST(Remote, NoSourcesExist) {
  Confreg r;
  EXPECT_TRUE(r.AddRemoteProvider("redis", "e", "p").error().is(kUnsupportedRemoteProviderError));
  EXPECT_EQ(r.AddRemoteProvider("redis", "e", "p").error().message(),
            "Unsupported Remote Provider Type \"redis\"");
  // A known provider name is accepted at registration; the failure appears only when
  // ReadRemoteConfig tries to read from it.
  EXPECT_TRUE(r.AddRemoteProvider("etcd", "http://e", "/p").ok());
  EXPECT_TRUE(r.ReadRemoteConfig().error().is(kRemoteConfigError));
}

}  // namespace
}  // namespace confreg
