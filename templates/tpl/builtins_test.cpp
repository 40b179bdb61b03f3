/*
 * Renders the ten shortcodes and nine templates by name through a newly made store and compares
 * the markup with expected text. The fixture builds the store and sets the shared configuration;
 * shortcode() adds the internal name prefix and wraps the record, ok() expects success and
 * squeezes white space, and exec() runs the template and hands back output or error. Tests that
 * expect a failure call exec() directly, since ok() would record it as a test failure.
 * Configuration and fetch settings are process-wide, while the store and the records belong to one
 * test.
 */
#include "tpl/builtins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "confreg/confreg.h"
#include "notelog/capture.h"
#include "testkit/testkit.h"
#include "tpl/data.h"
#include "tpl/test_records.h"
#include "tpl/tpl.h"

namespace vorn::tpl {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TNode;
using testing::TPage;
using testing::TShortcode;
using value::Value;

// Output with runs of white space between elements squeezed out, so the
// checks read the markup alone.
std::string squeeze(const std::string& s) {
  // White space goes only where it stands between a closing and an opening bracket. Space next to
  // text stays, so "<p>Cap <a" keeps its blank and a template that drops or adds one there still
  // fails its test.
  std::string out = std::regex_replace(s, std::regex(R"(>\s+<)"), "><");
  // Trims both ends, so output made of nothing but blank lines becomes "". The tests that expect a
  // template to print nothing rely on this.
  out = std::regex_replace(out, std::regex(R"(^\s+|\s+$)"), "");
  return out;
}

// The named flag is not derived from params. A caller that passes named parameters must also pass
// true, because the record reports the flag and the map separately.
TShortcode scOf(Value params, std::string inner = "", bool named = false) {
  TShortcode sc;
  sc.params = std::move(params);
  sc.inner = std::move(inner);
  sc.named = named;
  return sc;
}

// The test framework constructs a new fixture for each test, so functions replaced or errors
// collected in one test's store do not carry over to the next.
class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::registerRecords();
    confreg::Set("BaseURL", Value::string("http://example.org/"));
    confreg::Set("theme", Value::string(""));
    store_ = New();
  }

  // Output is collected in a local string through the writer. When execution stops with an error,
  // whatever was already written is dropped and only the error is returned, so callers never see
  // half a page.
  base::Result<std::string> exec(std::string_view name, const Value& data) {
    std::string out;
    gotmpl::Writer w(out);
    base::Status st = store_->ExecuteTemplate(w, name, data);
    if (!st.ok()) return st.error();
    return out;
  }
  std::string ok(std::string_view name, const Value& data) {
    auto r = exec(name, data);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().message();
    // A failed run yields "", which a test expecting empty output would accept; the expectation
    // above has already marked the test as failed by then.
    return r.ok() ? squeeze(*r) : "";
  }
  // Takes the record by value and puts a copy behind a shared pointer, so one record can be passed
  // to several shortcodes in a row, as the ref and relref test does.
  std::string shortcode(std::string_view name, TShortcode sc) {
    return ok("_internal/shortcodes/" + std::string(name),
              value::refOf(std::make_shared<TShortcode>(sc)));
  }

  std::shared_ptr<GoHTMLTemplate> store_;
};

// Checks registration as a whole. The shortcodes are compared name by name in order, while for the
// templates only the number and the lookup are checked. The lookups go to the store as New() left
// it, so they also prove that no separate call to embed the built-ins is needed.
TEST_F(BuiltinTest, AllNineteenParseInOrder) {
  std::vector<std::string> names;
  for (const auto& b : builtinShortcodes()) names.push_back(std::string(b.name));
  EXPECT_THAT(
      names, ::testing::ElementsAre("ref.html", "relref.html", "highlight.html", "test.html",
                                    "figure.html", "speakerdeck.html", "youtube.html", "vimeo.html",
                                    "gist.html", "tweet.html"));
  EXPECT_EQ(builtinTemplates().size(), 9u);
  // Registration ignores its results, so this list is the place where a built-in that does not
  // parse would show up.
  EXPECT_TRUE(store_->errors().empty());
  for (const auto& b : builtinShortcodes()) {
    EXPECT_TRUE(store_->Lookup("_internal/shortcodes/" + std::string(b.name))) << b.name;
  }
  for (const auto& b : builtinTemplates()) {
    // Rebuilds the full name from its parts. The prefix "_default" and the name "rss.xml" give
    // "_internal/_default/rss.xml"; an empty prefix must not leave a second slash, so
    // "pagination.html" gives "_internal/pagination.html".
    const std::string full =
        "_internal/" + (b.prefix.empty() ? "" : std::string(b.prefix) + "/") + std::string(b.name);
    EXPECT_TRUE(store_->Lookup(full)) << full;
  }
}

TEST_F(BuiltinTest, RefRelRefAndTest) {
  // One record serves three shortcodes. The "/ref/" and "rel:" marks in the expected text tell
  // which of the two lookups the template asked for, and test.html prints its fixed text whatever
  // the parameters are.
  TShortcode sc = scOf(testing::positional({"post/a.md"}));
  EXPECT_EQ(shortcode("ref.html", sc), "/ref/post/a.md");
  EXPECT_EQ(shortcode("relref.html", sc), "/ref/rel:post/a.md");
  EXPECT_EQ(shortcode("test.html", sc), "This is a simple Test");
}

TEST_F(BuiltinTest, HighlightPassesOptionsOnlyWithExactlyTwoParams) {
  // A stand-in highlighter shows what the shortcode hands over.
  store_->set().Funcs(
      {{"highlight", value::makeFunc([](Value code, std::string lang, std::string opts) {
          // Joins the three arguments with bars so that an empty options string stays visible:
          // "x|go|" means code "x", language "go" and no options. The built-ins were parsed in
          // SetUp, so this works only if the function is looked up when the template runs.
          return std::string(code.str()) + "|" + lang + "|" + opts;
        })}});
  struct Case {
    std::vector<std::string> params;
    std::string want;
  };
  // With one parameter there are no options to pass, and with three the second is ignored as well:
  // "linenos=true" reaches the highlighter only in the middle case.
  const Case cases[] = {
      {{"go"}, "x|go|"},
      {{"go", "linenos=true"}, "x|go|linenos=true"},
      {{"go", "linenos=true", "more"}, "x|go|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcode("highlight.html", scOf(testing::positional(c.params), "x")), c.want);
  }
}

TEST_F(BuiltinTest, Figure) {
  struct Case {
    const char* rule;
    std::vector<std::pair<std::string, std::string>> params;
    std::string want;
  };
  // The optional parts follow different tests. An explicit alt wins over the caption, which
  // otherwise doubles as alt text. A title counts as soon as it is present, even when empty, and
  // gives an h4. The paragraph appears only with a caption or an attr, and attr is wrapped in a
  // link only when attrlink is given too.
  const Case cases[] = {
      {"src only: no class, alt, width or caption",
       {{"src", "/a.png"}},
       R"(<!-- image --><figure><img src="/a.png" /></figure><!-- image -->)"},
      {"caption alone is also the alt text",
       {{"src", "/a.png"}, {"caption", "Cap"}},
       R"(<!-- image --><figure><img src="/a.png" alt="Cap" /><figcaption><p>Cap</p></figcaption></figure><!-- image -->)"},
      {"everything",
       {{"src", "/a.png"},
        {"link", "/big.png"},
        {"class", "wide"},
        {"alt", "Alt"},
        {"caption", "Cap"},
        {"width", "300"},
        {"title", "T"},
        {"attr", "Me"},
        {"attrlink", "/me"}},
       R"(<!-- image --><figure class="wide"><a href="/big.png"><img src="/a.png" alt="Alt" width="300" /></a><figcaption><h4>T</h4><p>Cap <a href="/me">Me</a></p></figcaption></figure><!-- image -->)"},
      {"attr without link; an empty title still gives its heading",
       {{"src", "/a.png"}, {"title", ""}, {"attr", "Me"}},
       R"(<!-- image --><figure><img src="/a.png" /><figcaption><h4></h4><p>Me</p></figcaption></figure><!-- image -->)"},
      {"caption and attr without link",
       {{"src", "/a.png"}, {"caption", "Cap"}, {"attr", "Me"}},
       R"(<!-- image --><figure><img src="/a.png" alt="Cap" /><figcaption><p>Cap Me</p></figcaption></figure><!-- image -->)"},
      {"title alone: heading, no paragraph",
       {{"src", "/a.png"}, {"title", "T"}},
       R"(<!-- image --><figure><img src="/a.png" /><figcaption><h4>T</h4></figcaption></figure><!-- image -->)"},
  };
  for (const auto& c : cases) {
    // The figure template reads its parameters by name, so both the named map and the true flag
    // are needed here.
    TShortcode sc = scOf(testing::named(c.params), "", true);
    EXPECT_EQ(shortcode("figure.html", sc), c.want) << c.rule;
  }
}

// The positional list has no "src" to look up by name, so execution must end in an error instead
// of an image without a source.
TEST_F(BuiltinTest, FigureWithPositionalParamsFails) {
  TShortcode sc = scOf(testing::positional({"/a.png"}));
  EXPECT_FALSE(
      exec("_internal/shortcodes/figure.html", value::refOf(std::make_shared<TShortcode>(sc)))
          .ok());
}

// The gist shortcode builds its path from two positional values, "user" and "123" becoming
// "user/123.js". Given a named map instead, it has no first and second value to read and must
// fail.
TEST_F(BuiltinTest, EmbedsOfOutsideServices) {
  EXPECT_EQ(
      shortcode("speakerdeck.html", scOf(testing::positional({"abc"}))),
      R"(<script async class="speakerdeck-embed" data-id="abc" data-ratio="1.33333333333333" src="//speakerdeck.com/assets/embed.js"></script>)");
  EXPECT_EQ(shortcode("gist.html", scOf(testing::positional({"user", "123"}))),
            R"(<script src="//gist.github.com/user/123.js"></script>)");
  EXPECT_FALSE(
      exec("_internal/shortcodes/gist.html", value::refOf(std::make_shared<TShortcode>(
                                                 scOf(testing::named({{"user", "u"}}), "", true))))
          .ok());
}

TEST_F(BuiltinTest, VideoEmbeds) {
  // The default wrapper style. CSS takes percentage padding from the width, so 56.25%, which is
  // 9/16, keeps the box in a 16:9 shape at any width; the frame inside is then stretched over it
  // by the second style.
  const std::string container =
      R"(style="position: relative; padding-bottom: 56.25%; padding-top: 30px; height: 0; overflow: hidden;")";
  const std::string inner =
      R"(style="position: absolute; top: 0; left: 0; width: 100%; height: 100%;")";
  struct Case {
    const char* rule;
    const char* name;
    TShortcode sc;
    std::string want;
  };
  // The wrapper and the frame are styled separately. An id alone gives both styles, and an id with
  // a class gives the class and no style. Three positional values fall between the two: "wide" is
  // not used as a class, the wrapper keeps its default style, and the frame has none.
  const Case cases[] = {
      {"youtube id alone: both styles", "youtube.html", scOf(testing::positional({"vid"})),
       "<div " + container + R"(><iframe src="//www.youtube.com/embed/vid" )" + inner +
           R"( allowfullscreen frameborder="0"></iframe></div>)"},
      {"youtube id and class: class, no styles", "youtube.html",
       scOf(testing::positional({"vid", "wide"})),
       R"(<div class="wide"><iframe src="//www.youtube.com/embed/vid" allowfullscreen frameborder="0"></iframe></div>)"},
      {"youtube three positional: container style only", "youtube.html",
       scOf(testing::positional({"vid", "wide", "x"})),
       "<div " + container +
           R"(><iframe src="//www.youtube.com/embed/vid" allowfullscreen frameborder="0"></iframe></div>)"},
      {"youtube named with class", "youtube.html",
       scOf(testing::named({{"id", "vid"}, {"class", "c"}}), "", true),
       R"(<div class="c"><iframe src="//www.youtube.com/embed/vid" allowfullscreen frameborder="0"></iframe></div>)"},
      {"youtube named without class", "youtube.html",
       scOf(testing::named({{"id", "vid"}}), "", true),
       "<div " + container + R"(><iframe src="//www.youtube.com/embed/vid" )" + inner +
           R"( allowfullscreen frameborder="0"></iframe></div>)"},
      {"vimeo id alone", "vimeo.html", scOf(testing::positional({"42"})),
       "<div " + container + R"(><iframe src="//player.vimeo.com/video/42" )" + inner +
           R"( webkitallowfullscreen mozallowfullscreen allowfullscreen></iframe></div>)"},
      {"vimeo named with class", "vimeo.html",
       scOf(testing::named({{"id", "42"}, {"class", "c"}}), "", true),
       R"(<div class="c"><iframe src="//player.vimeo.com/video/42" webkitallowfullscreen mozallowfullscreen allowfullscreen></iframe></div>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcode(c.name, c.sc), c.want) << c.rule;
}

TEST_F(BuiltinTest, TweetTakesPositionalParamsOnly) {
  // With named parameters the id lookup fails before anything is fetched.
  auto r = exec(
      "_internal/shortcodes/tweet.html",
      value::refOf(std::make_shared<TShortcode>(scOf(testing::named({{"id", "1"}}), "", true))));
  EXPECT_FALSE(r.ok());
}

TEST_F(BuiltinTest, TweetQueryEscapesItsId) {
  // The request URL is read from the download cache, so no request is made.
  testkit::TempDir tmp;
  ASSERT_FALSE(tmp.path().empty());
  // The cache puts the directory and the file name together without a separator, so the configured
  // directory has to end in a slash.
  const std::string cache = tmp.path() + "/";
  confreg::Set("CacheDir", Value::string(cache));
  // With IgnoreCache true the lookup reports a miss even when the file is there, and the shortcode
  // would go on to download.
  confreg::Set("IgnoreCache", Value::boolean(false));
  // The id "1&x=y z" must arrive as one query value: "&" becomes %26, "=" becomes %3D and the
  // space becomes "+". Left unescaped, "&x=y" would start a second parameter.
  const std::string url = "https://api.twitter.com/1/statuses/oembed.json?id=1%26x%3Dy+z";
  // The file name is the whole URL escaped once more, so its "%26" turns into "%2526". At 61
  // characters the URL cannot grow past 183, well below the 255 where names are shortened, so
  // escaping alone gives the right name. The stream is a temporary that closes at the end of this
  // statement, before the template reads the file.
  std::ofstream(cache + queryEscape(url)) << R"({"html": "<blockquote>t</blockquote>"})";
  FetchSettings saved = fetchSettings(), quick = saved;
  // If the template built a different URL, the cache would miss and a real request would follow.
  // Short timeouts and no pause between retries let the test fail quickly in that case.
  quick.connectTimeout = quick.totalTimeout = std::chrono::milliseconds(500);
  quick.retrySleep = std::chrono::milliseconds(0);
  setFetchSettings(quick);
  notelog::LogCapture log;
  EXPECT_EQ(shortcode("tweet.html", scOf(testing::positional({"1&x=y z"}))),
            "<blockquote>t</blockquote>");
  // The fetch settings are shared by the whole process and have to be put back. The check above is
  // an EXPECT, so this line is reached even when the output differs.
  setFetchSettings(saved);
}

// The number makes title, link and body unique, so a test can tell which pages reached the output.
// The body holds tags and a bare "&" to show how the feed escapes them, and the fixed zone of 3600
// seconds prints as +0100.
std::shared_ptr<TPage> samplePage(const std::shared_ptr<testing::TSite>& site, int i) {
  auto p = std::make_shared<TPage>();
  p->title = "Post " + std::to_string(i);
  p->permalink = "http://example.org/post/" + std::to_string(i) + "/";
  p->content = "<p>Body " + std::to_string(i) + " & more</p>";
  p->date = gotime::Date(2015, 11, 10, 23, 0, 0, 0, gotime::FixedZone("CET", 3600));
  p->site = site;
  return p;
}

TEST_F(BuiltinTest, RSSFeed) {
  auto site = std::make_shared<testing::TSite>();
  site->languageCode = "en-us";
  site->copyright = "(c) me";
  site->author.set("email", Value::string("me@example.org"));
  site->author.set("name", Value::string("Me"));
  auto node = std::make_shared<TNode>();
  node->title = "Posts";
  node->permalink = "http://example.org/post/";
  node->url = "http://example.org/post/index.xml";
  node->date = gotime::Date(2015, 11, 10, 23, 0, 0, 0, gotime::FixedZone("CET", 3600));
  node->site = site;
  // More pages than the feed takes. Of the twenty, posts 0 to 14 are expected and post 15 is not,
  // which fixes the limit at fifteen.
  for (int i = 0; i < 20; ++i) node->pages.push_back(samplePage(site, i));

  const std::string out = ok("_internal/_default/rss.xml", value::refOf(node));
  // The body "<p>Body 0 & more</p>" must come out escaped exactly once: "&lt;p&gt;" and "&amp;",
  // not "&amp;lt;".
  EXPECT_THAT(
      out,
      ::testing::StartsWith(
          R"(<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom"><channel><title>Posts on My Site</title><link>http://example.org/post/</link><description>Recent content in Posts on My Site</description><generator>Vorn -- vorn.dev</generator><language>en-us</language><managingEditor>me@example.org (Me)</managingEditor><webMaster>me@example.org (Me)</webMaster><copyright>(c) me</copyright><lastBuildDate>Tue, 10 Nov 2015 23:00:00 +0100</lastBuildDate><atom:link href="http://example.org/post/index.xml" rel="self" type="application/rss+xml" /><item><title>Post 0</title><link>http://example.org/post/0/</link><pubDate>Tue, 10 Nov 2015 23:00:00 +0100</pubDate><author>me@example.org (Me)</author><guid>http://example.org/post/0/</guid><description>&lt;p&gt;Body 0 &amp; more&lt;/p&gt;</description></item>)"));
  EXPECT_THAT(out, HasSubstr("<title>Post 14</title>"));
  EXPECT_THAT(out, Not(HasSubstr("<title>Post 15</title>")));
  EXPECT_THAT(out, ::testing::EndsWith("</item></channel></rss>"));

  // Without a node title, author, language, copyright or date.
  auto bare = std::make_shared<TNode>();
  // Everything else keeps its default, so the optional elements must vanish completely instead of
  // appearing empty. The description also changes its wording, from "content in Posts on" to
  // "content on", when the node has no title.
  bare->url = "/index.xml";
  const std::string plain = ok("_internal/_default/rss.xml", value::refOf(bare));
  EXPECT_THAT(plain, HasSubstr("<title>My Site</title>"));
  EXPECT_THAT(plain, HasSubstr("<description>Recent content on My Site</description>"));
  for (const char* absent : {"<language>", "<managingEditor>", "<webMaster>", "<copyright>",
                             "<lastBuildDate>", "<item>"}) {
    EXPECT_THAT(plain, Not(HasSubstr(absent))) << absent;
  }
}

TEST_F(BuiltinTest, Sitemap) {
  auto node = std::make_shared<TNode>();
  auto a = std::make_shared<TPage>();
  a->permalink = "http://example.org/a/";
  a->lastmod = gotime::Date(2015, 11, 10, 23, 0, 0, 0, gotime::UTC());
  // The three pages cover the optional fields: this one has them all, the next has no date or
  // frequency and priority 0, and the last has priority 1, which must print without decimals.
  a->sitemap = {"weekly", 0.5};
  auto b = std::make_shared<TPage>();
  b->permalink = "http://example.org/b/";
  b->sitemap = {"", 0};
  auto c = std::make_shared<TPage>();
  c->permalink = "http://example.org/c/";
  c->sitemap = {"", 1};
  node->pages = {a, b, c};
  EXPECT_EQ(
      ok("_internal/_default/sitemap.xml", value::refOf(node)),
      R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)"
      R"(<url><loc>http://example.org/a/</loc><lastmod>2015-11-10T23:00:00+00:00</lastmod><changefreq>weekly</changefreq><priority>0.5</priority></url>)"
      R"(<url><loc>http://example.org/b/</loc><priority>0</priority></url>)"
      R"(<url><loc>http://example.org/c/</loc><priority>1</priority></url></urlset>)");
  // Zero is a real priority and is printed, as checked above; a negative value stands for "not
  // set" and leaves the element out.
  b->sitemap.priority = -1;
  EXPECT_THAT(ok("_internal/_default/sitemap.xml", value::refOf(node)),
              HasSubstr("<url><loc>http://example.org/b/</loc></url>"));
}

TEST_F(BuiltinTest, Pagination) {
  auto node = std::make_shared<TNode>();
  // The arguments are the number of pages and the zero-based index of the current one. A single
  // page needs no navigation, so nothing is printed.
  testing::paginate(*node, 1, 0);
  EXPECT_EQ(ok("_internal/pagination.html", value::refOf(node)), "");

  // Index 1 of three is the middle page: "/page/2/" is active, Previous leads to 1 and Next to 3,
  // so neither end is disabled.
  testing::paginate(*node, 3, 1);
  EXPECT_EQ(
      ok("_internal/pagination.html", value::refOf(node)),
      R"(<ul class="pagination">)"
      R"(<li><a href="/page/1/" aria-label="First"><span aria-hidden="true">&laquo;&laquo;</span></a></li>)"
      R"(<li><a href="/page/1/" aria-label="Previous"><span aria-hidden="true">&laquo;</span></a></li>)"
      R"(<li><a href="/page/1/">1</a></li>)"
      R"(<li class="active"><a href="/page/2/">2</a></li>)"
      R"(<li><a href="/page/3/">3</a></li>)"
      R"(<li><a href="/page/3/" aria-label="Next"><span aria-hidden="true">&raquo;</span></a></li>)"
      R"(<li><a href="/page/3/" aria-label="Last"><span aria-hidden="true">&raquo;&raquo;</span></a></li></ul>)");

  // On the first page there is nothing to go back to, so Previous stays in the list but is
  // disabled and has an empty link, while Next works.
  testing::paginate(*node, 2, 0);
  const std::string first = ok("_internal/pagination.html", value::refOf(node));
  EXPECT_THAT(first, HasSubstr(R"(<li class="disabled"><a href="" aria-label="Previous">)"));
  EXPECT_THAT(first, HasSubstr(R"(<li class="active"><a href="/page/1/">1</a></li>)"));
  EXPECT_THAT(first, HasSubstr(R"(<li><a href="/page/2/" aria-label="Next">)"));

  // Content pages have no paginator.
  EXPECT_FALSE(exec("_internal/pagination.html", value::refOf(std::make_shared<TPage>())).ok());
}

TEST_F(BuiltinTest, Disqus) {
  auto p = std::make_shared<TPage>();
  p->title = "It's";
  p->permalink = "http://example.org/p/";
  // No short name is set on the site yet, and without one the template prints nothing at all.
  EXPECT_EQ(ok("_internal/disqus.html", value::refOf(p)), "");

  p->site->disqusShortname = "short";
  // Overrides the page title "It's" for the comment thread. No identifier is set, so the permalink
  // is expected in its place.
  p->params.set("disqus_title", Value::string("custom"));
  const std::string out = ok("_internal/disqus.html", value::refOf(p));
  EXPECT_THAT(out, ::testing::StartsWith(
                       R"(<div id="disqus_thread"></div><script type="text/javascript">)"));
  EXPECT_THAT(out, HasSubstr("var disqus_shortname = 'short';"));
  // Inside a script string each slash is written as "\/", so the permalink looks different here
  // than it would in an HTML attribute.
  EXPECT_THAT(out, HasSubstr(R"(var disqus_identifier = 'http:\/\/example.org\/p\/';)"));
  EXPECT_THAT(out, HasSubstr("var disqus_title = 'custom';"));
  EXPECT_THAT(out, HasSubstr("'.disqus.com/embed.js'"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(<noscript>Please enable JavaScript to view the <a href="https://disqus.com/?ref_noscript">comments powered by Disqus.</a></noscript>)"));
  EXPECT_THAT(
      out,
      ::testing::EndsWith(
          R"(<a href="https://disqus.com" class="dsq-brlink">comments powered by <span class="logo-disqus">Disqus</span></a>)"));

  auto node = std::make_shared<TNode>();
  // Sharing the page's site gives the node a short name, which takes the template past the case
  // where it prints nothing and on to members that only a page has.
  node->site = p->site;
  EXPECT_FALSE(exec("_internal/disqus.html", value::refOf(node)).ok());
}

// Builds one taxonomy: a map from each term to a record holding its pages. The page list may be
// empty when a template needs only the term names, as in the schema test.
Value taxonomy(
    const std::vector<std::pair<std::string, std::vector<std::shared_ptr<TPage>>>>& terms) {
  Value t = Value::anyMap();
  for (const auto& [term, pages] : terms) {
    t.set(term, value::refOf(std::make_shared<testing::TWeighted>(testing::TWeighted{pages})));
  }
  return t;
}

TEST_F(BuiltinTest, OpenGraphOnAPage) {
  auto site = std::make_shared<testing::TSite>();
  site->params.set("title", Value::string("Site T"));
  site->social.set("facebook", Value::string("pub"));
  site->social.set("facebook_admin", Value::string("adm"));
  // A site record stands in for an author here, because the templates read nothing from an author
  // but its social map.
  auto author = std::make_shared<testing::TSite>();
  author->social.set("facebook", Value::string("auth"));
  Value authors = Value::anyMap();
  authors.set("a1", value::refOf(author));
  site->authors = authors;

  auto p = std::make_shared<TPage>();
  p->site = site;
  p->title = "T";
  p->permalink = "http://example.org/p/";
  p->summary = "Sum";
  p->section = "post";
  p->date = gotime::Date(2015, 11, 10, 23, 0, 0, 0, gotime::FixedZone("CET", 3600));
  p->publishDate = p->date;
  std::vector<Value> images;
  // Eight images are given and only img0 to img5 are expected, so the template stops after six.
  for (int i = 0; i < 8; ++i) images.push_back(Value::string("/img" + std::to_string(i) + ".png"));
  p->params.set("images", Value::anyList(images));
  p->params.set("videos", Value::anyList({Value::string("/v.mp4")}));
  p->params.set("locale", Value::string("en_US"));
  p->params.set("series", Value::anyList({Value::string("s1")}));
  p->params.set("tags", Value::anyList({Value::string("go"), Value::string("web")}));

  auto other = std::make_shared<TPage>();
  other->permalink = "http://example.org/other/";
  Value taxonomies = Value::anyMap();
  // The series holds the page itself and one other. Only the other may appear as og:see_also,
  // since a page should not list itself as related.
  taxonomies.set("series", taxonomy({{"s1", {p, other}}}));
  site->taxonomies = taxonomies;

  const std::string out = ok("_internal/opengraph.html", value::refOf(p));
  // The plus sign of the zone offset is written as &#43; inside attributes. The updated time uses
  // the ISO form with "T", while the article times use the default time format that ends in the
  // zone name. The site name comes from the site's "title" parameter, and the description falls
  // back to the summary.
  const std::string want =
      R"(<meta property="og:title" content="T" />)"
      R"(<meta property="og:description" content="Sum" />)"
      R"(<meta property="og:type" content="article" />)"
      R"(<meta property="og:url" content="http://example.org/p/" />)"
      R"(<meta property="og:image" content="http://example.org/img0.png" />)"
      R"(<meta property="og:image" content="http://example.org/img1.png" />)"
      R"(<meta property="og:image" content="http://example.org/img2.png" />)"
      R"(<meta property="og:image" content="http://example.org/img3.png" />)"
      R"(<meta property="og:image" content="http://example.org/img4.png" />)"
      R"(<meta property="og:image" content="http://example.org/img5.png" />)"
      R"(<meta property="og:updated_time" content="2015-11-10T23:00:00&#43;01:00" />)"
      R"(<meta property="og:locale" content="en_US" />)"
      R"(<meta property="og:site_name" content="Site T" />)"
      R"(<meta property="og:video" content="http://example.org/v.mp4" />)"
      R"(<!-- If it is part of a series, include a link to related articles -->)"
      R"(<meta property="og:see_also" content="http://example.org/other/" />)"
      R"(<meta property="article:author" content="https://www.facebook.com/auth" />)"
      R"(<meta property="article:publisher" content="https://www.facebook.com/pub" />)"
      R"(<meta property="article:published_time" content="2015-11-10 23:00:00 &#43;0100 CET" />)"
      R"(<meta property="article:modified_time" content="2015-11-10 23:00:00 &#43;0100 CET" />)"
      R"(<meta property="article:section" content="post" />)"
      R"(<meta property="article:tag" content="go" />)"
      R"(<meta property="article:tag" content="web" />)"
      R"(<!-- Facebook Page Admin ID for Domain Insights -->)"
      R"(<meta property="fb:admins" content="adm" />)";
  EXPECT_EQ(out, want);
  site->taxonomies = Value::anyMap();  // the pages hold the site: break the cycle
}

TEST_F(BuiltinTest, OpenGraphOnANode) {
  auto node = std::make_shared<TNode>();
  node->title = "List";
  node->permalink = "http://example.org/list/";
  // The node has no description of its own, so the one from the site's parameters is used.
  node->site->params.set("description", Value::string("Site desc"));
  const std::string out = ok("_internal/opengraph.html", value::refOf(node));
  EXPECT_THAT(out, HasSubstr(R"(<meta property="og:description" content="Site desc" />)"));
  EXPECT_THAT(out, HasSubstr(R"(<meta property="og:type" content="website" />)"));
  // Article tags belong to content pages only; a list has the type "website" and must not carry
  // any of them.
  EXPECT_THAT(out, Not(HasSubstr("article:")));
  EXPECT_THAT(out, Not(HasSubstr("og:updated_time")));
}

TEST_F(BuiltinTest, TwitterCards) {
  auto p = std::make_shared<TPage>();
  p->title = "T";
  p->description = "D";
  p->site->social.set("twitter", Value::string("site"));
  p->site->social.set("twitter_domain", Value::string("example.org"));
  auto author = std::make_shared<testing::TSite>();
  author->social.set("twitter", Value::string("writer"));
  Value authors = Value::anyMap();
  authors.set("a", value::refOf(author));
  p->site->authors = authors;
  // Without images the plain "summary" card is used. Both account names are stored bare and get
  // their "@" from the template.
  EXPECT_EQ(
      ok("_internal/twitter_cards.html", value::refOf(p)),
      R"(<meta name="twitter:card" content="summary" /><!-- Twitter Card data -->)"
      R"(<meta name="twitter:title" content="T" /><meta name="twitter:description" content="D" />)"
      R"(<meta name="twitter:site" content="@site" /><meta name="twitter:domain" content="example.org" />)"
      R"(<meta name="twitter:creator" content="@writer" />)");
  // With images the card type changes and the first one, made absolute, becomes the card image.
  // Only the start of the output is compared, so the tags that follow are not checked again here.
  p->params.set("images", Value::anyList({Value::string("/a.png"), Value::string("/b.png")}));
  const std::string withImage = ok("_internal/twitter_cards.html", value::refOf(p));
  EXPECT_THAT(withImage,
              ::testing::StartsWith(
                  R"(<!-- Twitter summary card with large image must be at least 280x150px -->)"
                  R"(<meta name="twitter:card" content="summary_large_image" />)"
                  R"(<meta name="twitter:image:src" content="http://example.org/a.png" />)"));
  EXPECT_EQ(ok("_internal/twitter_cards.html", value::refOf(std::make_shared<TNode>())), "");
}

TEST_F(BuiltinTest, GoogleNews) {
  auto p = std::make_shared<TPage>();
  EXPECT_EQ(ok("_internal/google_news.html", value::refOf(p)), "");
  std::vector<Value> words;
  // Twelve keywords against a limit of ten: the list must end at k10, with commas between the
  // words and none after the last.
  for (int i = 1; i <= 12; ++i) words.push_back(Value::string("k" + std::to_string(i)));
  p->params.set("news_keywords", Value::anyList(words));
  EXPECT_EQ(ok("_internal/google_news.html", value::refOf(p)),
            R"(<meta name="news_keywords" content="k1,k2,k3,k4,k5,k6,k7,k8,k9,k10" />)");
  EXPECT_EQ(ok("_internal/google_news.html", value::refOf(std::make_shared<TNode>())), "");
}

TEST_F(BuiltinTest, Schema) {
  auto p = std::make_shared<TPage>();
  p->title = "T";
  p->summary = "S";
  p->wordCount = 42;
  p->publishDate = gotime::Date(2015, 11, 10, 23, 0, 0, 0, gotime::UTC());
  p->params.set("images", Value::anyList({Value::string("/a.png")}));
  p->site->social.set("GooglePlus", Value::string("https://plus.example/me"));
  Value taxonomies = Value::anyMap();
  // Inserted out of order on purpose of the check below: ranging over a map goes by sorted key, so
  // "categories" comes before "tags" and "go" before "web". That gives "news,go,web,", where each
  // term brings its own comma and the last one stays.
  taxonomies.set("tags", taxonomy({{"web", {}}, {"go", {}}}));
  taxonomies.set("categories", taxonomy({{"news", {}}}));
  p->site->taxonomies = taxonomies;
  EXPECT_EQ(ok("_internal/schema.html", value::refOf(p)),
            R"(<link rel="publisher" href="https://plus.example/me" />)"
            R"(<meta itemprop="name" content="T"><meta itemprop="description" content="S">)"
            R"(<meta itemprop="datePublished" content="2015-11-10T23:00:00&#43;00:00" />)"
            R"(<meta itemprop="wordCount" content="42">)"
            R"(<meta itemprop="image" content="http://example.org/a.png">)"
            R"(<!-- Output all taxonomies as schema.org keywords -->)"
            R"(<meta itemprop="keywords" content="news,go,web," />)");
  auto node = std::make_shared<TNode>();
  node->title = "N";
  // An empty description still gives its tag, unlike the publisher link, the word count and the
  // keywords, which are left out for this node.
  EXPECT_EQ(ok("_internal/schema.html", value::refOf(node)),
            R"(<meta itemprop="name" content="N"><meta itemprop="description" content="">)");
}

TEST_F(BuiltinTest, GoogleAnalytics) {
  auto p = std::make_shared<TPage>();
  // Without a tracking id on the site no script is written, not even an empty script element.
  EXPECT_EQ(ok("_internal/google_analytics.html", value::refOf(p)), "");
  p->site->googleAnalytics = "UA-1-2";
  const std::string out = ok("_internal/google_analytics.html", value::refOf(p));
  EXPECT_THAT(out, ::testing::StartsWith("<script>"));
  EXPECT_THAT(out, HasSubstr("'//www.google-analytics.com/analytics.js','ga'"));
  EXPECT_THAT(out, HasSubstr("ga('create', 'UA-1-2', 'auto');"));
  EXPECT_THAT(out, HasSubstr("ga('send', 'pageview');"));
  EXPECT_THAT(out, ::testing::EndsWith("</script>"));
}

}  // namespace
}  // namespace vorn::tpl
