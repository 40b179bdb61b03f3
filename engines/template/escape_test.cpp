// Contextual escaping of HTML-mode templates, executed through the engine.
#include "template/escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "template/template.h"

namespace vorn::gotmpl {
namespace {

using value::Value;

// Each text becomes a string Value inside an any-typed list. An empty vector gives an empty list,
// which fixture stores under E so that with and range take their else branches.
Value strings(std::vector<std::string> items) {
  std::vector<Value> v;
  for (auto& s : items) {
    v.push_back(Value::string(std::move(s)));
  }
  return Value::anyList(std::move(v));
}

// The data of most cases. U is missing on purpose.
Value fixture() {
  value::MapEntries m;
  auto set = [&](const char* k, Value v) { m.emplace(Value::string(k), std::move(v)); };
  set("F", Value::boolean(false));
  set("T", Value::boolean(true));
  set("C", Value::string("<Cincinnati>"));
  set("G", Value::string("<Goodbye>"));
  set("H", Value::string("<Hello>"));
  set("A", strings({"<a>", "<b>"}));
  set("E", strings({}));
  set("N", Value::integer(42));
  set("W", Value::html(R"(&iexcl;<b class="foo">Hello</b>, <textarea>O'World</textarea>!)"));
  set("SafeURL", Value::stringOf(value::urlType(), "javascript:ok(1)"));
  set("SafeCSS", Value::stringOf(value::cssType(), "color: red; margin: 0"));
  set("SafeJS", Value::stringOf(value::jsType(), "alert('x')"));
  set("SafeAttr", Value::stringOf(value::htmlAttrType(), R"(title="x")"));
  set("SafeJSStr", Value::stringOf(value::jsStrType(), R"(line\nnext)"));
  // Without an entry for U, .U finds nothing. The cases rely on this: it prints as nothing in
  // text, as null in a script and as ZgotmplZ in an unquoted attribute.
  return Value::anyMap(std::move(m));
}

// Parses `text` as template "z" of a new HTML set and executes it; an error
// comes back as "ERROR: message".
std::string run(std::string_view text, const Value& data = fixture()) {
  // The name z is part of the messages that the Errors cases expect, such as z:1:5, so it can't be
  // changed alone. A new set for each call keeps definitions and escaping results of one case out
  // of the next.
  Template t = New("z", Mode::kHTML);
  // A text that doesn't parse gets its own prefix, so the Errors test, which wants "ERROR: " at
  // the very start, doesn't take a parse failure for an execution failure.
  if (auto st = t.Parse(text); !st.ok()) {
    return "PARSE ERROR: " + st.error().message();
  }
  std::string out;
  // On failure the text already in out is dropped and the message alone is returned. Tests that
  // look at the output after an error therefore call Execute themselves.
  if (auto st = t.Execute(out, data); !st.ok()) {
    return "ERROR: " + st.error().message();
  }
  return out;
}

// The members are C strings, so a real NUL byte would end a text early. The CSS case that needs
// one writes it as an escape, which the template's own string literal then turns into the byte.
struct Case {
  const char* rule;
  const char* text;
  // The complete output, compared byte for byte, unlike the want of the Errors table, which is
  // searched for inside the message.
  const char* want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // An error comes back from run as text, so it shows up here as an unequal string with the
    // message in view, and EXPECT lets the remaining cases run.
    EXPECT_EQ(run(c.text), c.want) << c.rule << ": " << c.text;
  }
}

// Text outside tags is HTML-escaped once: .C ends as &lt;Cincinnati&gt; with or without html in
// the pipeline, even when print follows it. In an unquoted attribute html alone is not enough,
// since the space in "a b" would end the value, so it becomes &#32;.
TEST(Escape, TextAndBranches) {
  // The injection cases put a less-than sign right before an action. Left as it is, it would join
  // the value to form a doctype, a comment or a script tag, so it is written as &lt;. In h{{3}} a
  // letter has already begun the tag, and the value may complete the element name.
  check({
      {"if", "{{if .T}}Hello{{end}}, {{.C}}!", "Hello, &lt;Cincinnati&gt;!"},
      {"else", "{{if .F}}{{.H}}{{else}}{{.G}}{{end}}!", "&lt;Goodbye&gt;!"},
      {"html not applied twice", "Hello, {{.C | html}}!", "Hello, &lt;Cincinnati&gt;!"},
      {"html call not applied twice", "Hello, {{html .C}}!", "Hello, &lt;Cincinnati&gt;!"},
      {"html before another function", "Hello, {{.C | html | print}}!",
       "Hello, &lt;Cincinnati&gt;!"},
      {"html call before another function", "Hello, {{html .C | print}}!",
       "Hello, &lt;Cincinnati&gt;!"},
      {"urlquery before another function", "Hello, {{.C | urlquery | print}}!",
       "Hello, %3CCincinnati%3E!"},
      {"urlquery then html", "Hello, {{.C | urlquery | html}}!", "Hello, %3CCincinnati%3E!"},
      {"html in an unquoted attribute still escapes spaces", "<div class={{\"a b\" | html}}>",
       "<div class=a&#32;b>"},
      {"variable", "{{with .C}}{{$msg := .}}Hello, {{$msg}}!{{end}}", "Hello, &lt;Cincinnati&gt;!"},
      {"assignment in if", "{{if $x := .H}}{{$x}}{{end}}", "&lt;Hello&gt;"},
      {"with", "{{with .H}}{{.}}{{end}}", "&lt;Hello&gt;"},
      {"with else", "{{with .E}}{{.}}{{else}}{{.H}}{{end}}", "&lt;Hello&gt;"},
      {"range", "{{range .A}}{{.}}{{end}}", "&lt;a&gt;&lt;b&gt;"},
      {"range else", "{{range .E}}{{.}}{{else}}{{.H}}{{end}}", "&lt;Hello&gt;"},
      {"range break", "{{range .A}}{{.}}{{break}}{{end}}", "&lt;a&gt;"},
      {"range continue", "{{range .A}}{{if true}}{{continue}}{{end}}x{{end}}.", "."},
      {"non-string value", "{{.T}} {{.N}}", "true 42"},
      {"missing value prints nothing", "[{{.U}}]", "[]"},
      {"text < escaped", "a < b << c", "a &lt; b &lt;&lt; c"},
      {"doctype kept", "<!DOCTYPE html>Hello", "<!DOCTYPE html>Hello"},
      {"doctype any case", "<!doCtYPE htMl>Hi", "<!doCtYPE htMl>Hi"},
      {"no doctype injection", "<!{{\"DOCTYPE\"}}", "&lt;!DOCTYPE"},
      {"no tag injection", "{{\"10$\"}}<{{\"script src,evil.org/pwnd.js\"}}...",
       "10$&lt;script src,evil.org/pwnd.js..."},
      {"no comment injection", "<{{\"!--\"}}", "&lt;!--"},
      {"dynamic element name", "<h{{3}}><t{{\"head\"}}>x</h{{3}}>", "<h3><thead>x</h3>"},
      {"bad dynamic element name", "<div><{{\"script\"}}>doEvil()</{{\"script\"}}>",
       "<div>&lt;script>doEvil()&lt;/script>"},
  });
}

// In title and textarea a browser decodes character references but reads no tags except the end
// tag. The HTML-typed W therefore keeps its &iexcl; as one reference, not &amp;iexcl;, while its
// tags are escaped and show as text.
TEST(Escape, RCDATA) {
  // Fixed template text is changed too: the b tag written inside title gets its less-than sign
  // escaped.
  check({
      {"title", "<title>{{.H}}</title>", "<title>&lt;Hello&gt;</title>"},
      {"textarea", "<textarea>{{.H}}</textarea>", "<textarea>&lt;Hello&gt;</textarea>"},
      {"trusted HTML in RCDATA", "<textarea>{{.W}}</textarea>",
       "<textarea>&iexcl;&lt;b class=&#34;foo&#34;&gt;Hello&lt;/b&gt;, "
       "&lt;textarea&gt;O&#39;World&lt;/textarea&gt;!</textarea>"},
      {"range in textarea", "<textarea>{{range .A}}{{.}}{{end}}</textarea>",
       "<textarea>&lt;a&gt;&lt;b&gt;</textarea>"},
      {"no end tag injection", "<textarea><{{\"/textarea \"}}...</textarea>",
       "<textarea>&lt;/textarea ...</textarea>"},
      {"tag-like text in title", "<title>a <b> c</title>", "<title>a &lt;b> c</title>"},
  });
}

// An unquoted value ends at a space, so "a b" is written a&#32;b. An empty unquoted value would
// let what follows be read as the value, so ZgotmplZ fills the place; between quotes it can stay
// empty. W loses its tags in an attribute and leaves &iexcl;Hello, O&#39;World! behind.
TEST(Escape, AttributeNamesAndValues) {
  // A name that comes wholly from a value is refused when it would give the attribute a special
  // meaning: onchange, Style and src turn into ZgotmplZ, and so does an empty name. The fixed
  // prefix in on{{"load"}} is enough to accept the name, and the value after it is then escaped as
  // JavaScript.
  check({
      {"unquoted value", "<a b=1 c={{.H}}>", "<a b=1 c=&lt;Hello&gt;>"},
      {"unquoted value with spaces", "<a title={{\"a b\"}}>", "<a title=a&#32;b>"},
      {"empty unquoted value", "<p name={{.U}}>", "<p name=ZgotmplZ>"},
      {"empty unquoted URL value", "<p href={{.U}}>", "<p href=ZgotmplZ>"},
      {"empty quoted value", "<p name=\"{{.U}}\">", "<p name=\"\">"},
      {"double-quoted", "<a title=\"{{.H}}\">", "<a title=\"&lt;Hello&gt;\">"},
      {"single-quoted", "<a title='{{\"O'Neil\"}}'>", "<a title='O&#39;Neil'>"},
      {"optional attributes",
       "<img class=\"{{\"iconClass\"}}\"{{if .T}} id=\"{{\"<iconId>\"}}\"{{end}} "
       "src=\"{{\"?x=<iconPath>\"}}\"{{if .T}} alt=\"{{\"<alt>\"}}\"{{end}}>",
       "<img class=\"iconClass\" id=\"&lt;iconId&gt;\" src=\"?x=%3ciconPath%3e\" "
       "alt=\"&lt;alt&gt;\">"},
      {"conditional valueless attribute", "<input{{if .T}} checked{{end}} name=n>",
       "<input checked name=n>"},
      {"dynamic valueless attribute 1", "<input{{if .T}} {{\"checked\"}}{{end}} name=n>",
       "<input checked name=n>"},
      {"dynamic valueless attribute 2", "<input {{if .T}}{{\"checked\"}} {{end}}name=n>",
       "<input checked name=n>"},
      {"dynamic attribute name", "<img on{{\"load\"}}=\"alert({{\"loaded\"}})\">",
       "<img onload=\"alert(&#34;loaded&#34;)\">"},
      {"event handler name refused", "<input {{\"onchange\"}}=\"{{\"doEvil()\"}}\">",
       "<input ZgotmplZ=\"doEvil()\">"},
      {"style name refused", "<div {{\"Style\"}}=\"{{\"color: expression(x)\"}}\">",
       "<div ZgotmplZ=\"color: expression(x)\">"},
      {"URL name refused", "<img {{\"src\"}}=\"{{\"javascript:doEvil()\"}}\">",
       "<img ZgotmplZ=\"javascript:doEvil()\">"},
      {"empty name refused", "<input checked {{\"\"}}=\"Whose value am I?\">",
       "<input checked ZgotmplZ=\"Whose value am I?\">"},
      {"trusted attribute", "<a {{.SafeAttr}}>", "<a title=\"x\">"},
      {"trusted HTML in attribute", "<div title=\"{{.W}}\">",
       "<div title=\"&iexcl;Hello, O&#39;World!\">"},
      {"trusted HTML in unsafe attribute", "<button value=\"{{.W}}\">",
       "<button value=\"&iexcl;Hello, O&#39;World!\">"},
      {"trusted HTML in unquoted attribute", "<div title={{.W}}>",
       "<div title=&iexcl;Hello,&#32;O&#39;World!>"},
  });
}

// The position in the URL decides the escaping. At the start the scheme is checked and the URL's
// punctuation kept; in the query "a&b=c d/e" becomes a%26b%3dc%20d%2fe, which keeps it a single
// parameter. The colon in /javascript:80 comes after a slash and so ends no scheme, whereas
// javascript: at the start gives #ZgotmplZ.
TEST(Escape, URLs) {
  // Branches may end in different parts of a URL if the next value would be escaped alike: query
  // and fragment agree here, while the Errors table has a query and a path that do not. In srcset
  // the parts between commas are checked one by one. The content of a meta refresh is escaped as a
  // plain attribute, so its space stays.
  check({
      {"query constant", "<a href=\"/search?q={{\"'a<b'\"}}\">",
       "<a href=\"/search?q=%27a%3cb%27\">"},
      {"relative start", "<a href='{{\"/foo/bar?a=b&c=d\"}}'>", "<a href='/foo/bar?a=b&amp;c=d'>"},
      {"absolute start", "<a href='{{\"http://example.com/foo/bar?a=b&c=d\"}}'>",
       "<a href='http://example.com/foo/bar?a=b&amp;c=d'>"},
      {"protocol-relative start", "<a href='{{\"//example.com:8000/foo/bar?a=b&c=d\"}}'>",
       "<a href='//example.com:8000/foo/bar?a=b&amp;c=d'>"},
      {"path with colon", "<a href=\"{{\"/javascript:80/foo/bar\"}}\">",
       "<a href=\"/javascript:80/foo/bar\">"},
      {"unsafe scheme", "<a href='{{\"javascript:alert(%22pwned%22)\"}}'>", "<a href='#ZgotmplZ'>"},
      {"unsafe scheme after spaces", "<a href='  {{\"javascript:alert(1)\"}}'>",
       "<a href='  #ZgotmplZ'>"},
      {"mailto unquoted",
       "<a href={{\"mailto:Muhammed \\\"The Greatest\\\" Ali <m.ali@example.com>\"}}>",
       "<a href=mailto:Muhammed%20%22The%20Greatest%22%20Ali%20%3cm.ali@example.com%3e>"},
      {"in path", "<a href='http://{{\"javascript:80\"}}/foo'>",
       "<a href='http://javascript:80/foo'>"},
      {"in query", "<a href='/search?q={{.H}}'>", "<a href='/search?q=%3cHello%3e'>"},
      {"in fragment", "<a href='/faq#{{.H}}'>", "<a href='/faq#%3cHello%3e'>"},
      {"query escaping", "<a href=\"/s?q={{\"a&b=c d/e\"}}\">",
       "<a href=\"/s?q=a%26b%3dc%20d%2fe\">"},
      {"branch", "<a href=\"{{if .F}}/foo?a=b{{else}}/bar{{end}}\">", "<a href=\"/bar\">"},
      {"branches agree after", "<a href=\"{{if .T}}/foo?a={{else}}/bar#{{end}}{{.C}}\">",
       "<a href=\"/foo?a=%3cCincinnati%3e\">"},
      {"urlquery not applied twice", "<a href=\"/s?q={{.C | urlquery}}\">",
       "<a href=\"/s?q=%3CCincinnati%3E\">"},
      {"trusted URL passes the filter", "<a href=\"{{.SafeURL}}\">",
       "<a href=\"javascript:ok%281%29\">"},
      {"trusted URL in text", "{{.SafeURL}}", "javascript:ok(1)"},
      {"srcset", "<img srcset=\"{{\"/a.png 1x\"}}, {{\"javascript:x\"}} 2x\">",
       "<img srcset=\"/a.png 1x, #ZgotmplZ 2x\">"},
      {"srcset bad second URL", "<img srcset=\"{{\"/not-an-image#,javascript:alert(1)\"}}\">",
       "<img srcset=\"/not-an-image#,#ZgotmplZ\">"},
      {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url={{\"/a b?c=<d>\"}}\" />",
       "<meta http-equiv=\"refresh\" content=\"0;url=/a b?c=&lt;d&gt;\" />"},
  });
}

TEST(Escape, JavaScript) {
  // An empty value in a regexp would leave two slashes, which start a line comment, hence (?:).
  // SafeJSStr holds a backslash and an n, which stay as they are inside quotes and gain quotes
  // outside them. SafeJS is code, so it passes unchanged in code position but is escaped inside a
  // string.
  check({
      {"string value", "<button onclick='alert({{.H}})'>",
       "<button onclick='alert(&#34;\\u003cHello\\u003e&#34;)'>"},
      {"number value", "<button onclick='alert({{.N}})'>", "<button onclick='alert( 42 )'>"},
      {"boolean value", "<button onclick='alert({{.T}})'>", "<button onclick='alert( true )'>"},
      {"missing value", "<button onclick='alert(typeof{{.U}})'>",
       "<button onclick='alert(typeof null )'>"},
      {"list value in attribute", "<button onclick='alert({{.A}})'>",
       "<button onclick='alert([&#34;\\u003ca\\u003e&#34;,&#34;\\u003cb\\u003e&#34;])'>"},
      {"list value in script", "<script>alert({{.A}})</script>",
       "<script>alert([\"\\u003ca\\u003e\",\"\\u003cb\\u003e\"])</script>"},
      {"in string", "<button onclick='alert(&quot;{{.H}}&quot;)'>",
       "<button onclick='alert(&quot;\\u003cHello\\u003e&quot;)'>"},
      {"in script string", "<script>var s = '{{\"it's </script>\"}}';</script>",
       "<script>var s = 'it\\u0027s \\u003c\\/script\\u003e';</script>"},
      {"urlquery then value", "<button onclick='alert({{.C | urlquery}})'>",
       "<button onclick='alert(&#34;%3CCincinnati%3E&#34;)'>"},
      {"regexp", "<button onclick='alert(/{{\"foo+bar\"}}/.test(\"\"))'>",
       "<button onclick='alert(/foo\\u002bbar/.test(\"\"))'>"},
      {"empty regexp", "<script>alert(/{{\"\"}}/.test(\"\"));</script>",
       "<script>alert(/(?:)/.test(\"\"));</script>"},
      {"branch in script", "<script>{{if true}}var x = 1{{end}}</script>",
       "<script>var x = 1</script>"},
      {"division after value", "<script>var x = {{.N}}/2;</script>",
       "<script>var x =  42 /2;</script>"},
      {"trusted JS", "<script>{{.SafeJS}}</script>", "<script>alert('x')</script>"},
      {"trusted JS in attribute", "<a onclick=\"{{.SafeJS}}\">",
       "<a onclick=\"alert(&#39;x&#39;)\">"},
      {"trusted JS in a string is escaped", "<script>'{{.SafeJS}}'</script>",
       "<script>'alert(\\u0027x\\u0027)'</script>"},
      {"trusted JS string", "<script>var s = \"{{.SafeJSStr}}\"; var t = {{.SafeJSStr}};</script>",
       "<script>var s = \"line\\nnext\"; var t = \"line\\nnext\";</script>"},
      {"non-JS script type is HTML", "<script type=\"text/template\">{{.H}}</script>",
       "<script type=\"text/template\">&lt;Hello&gt;</script>"},
      {"JSON script type", "<script type=\"application/ld+json\">{{.A}}</script>",
       "<script type=\"application/ld+json\">[\"\\u003ca\\u003e\",\"\\u003cb\\u003e\"]</script>"},
  });
}

// A value that spells expression becomes ZgotmplZ, even when the word is broken up by a CSS escape
// for x (\78), a NUL and an empty comment. SafeCSS and the last case hold the same declaration
// text: the CSS type lets it through, a plain string does not.
TEST(Escape, CSS) {
  // In a CSS string a hex escape runs on through hex digits, so \28 needs a space before the 1 of
  // "(1)", but \27 needs none before the R of Reilly. Inside url() parentheses and quotes are
  // percent-encoded instead, so they can't close it. The & becomes &amp; in a style attribute but
  // stays in a style element, where references aren't decoded.
  check({
      {"keyword", "<p style=\"dir: {{\"ltr\"}}\">", "<p style=\"dir: ltr\">"},
      {"property name parts", "<p style=\"border-{{\"left\"}}: 0; border-{{\"right\"}}: 1in\">",
       "<p style=\"border-left: 0; border-right: 1in\">"},
      {"expression blocked", "<p style=\"width: {{\"expression(alert(1337))\"}}\">",
       "<p style=\"width: ZgotmplZ\">"},
      {"obfuscated expression blocked",
       "<p style=\"width: {{\"  e\\\\78preS\\x00Sio/**/n(alert(1337))\"}}\">",
       "<p style=\"width: ZgotmplZ\">"},
      {"selector", "<style>{{\"p\"}} { color: pink }</style>", "<style>p { color: pink }</style>"},
      {"id selector", "<style>p{{\"#my-ID\"}} { font: Arial }</style>",
       "<style>p#my-ID { font: Arial }</style>"},
      {"quantities", "<a style=\"left: {{\"2em\"}}; top: {{0}}\">",
       "<a style=\"left: 2em; top: 0\">"},
      {"percent unquoted", "<table style=width:{{\"100%\"}}>", "<table style=width:100%>"},
      {"colours", "<p style=\"color: {{\"#8ff\"}}; background: {{\"#000\"}}\">",
       "<p style=\"color: #8ff; background: #000\">"},
      {"url query", "<p style=\"background: url(/img?name={{\"O'Reilly Animal(1)<2>.png\"}})\">",
       "<p style=\"background: url(/img?name=O%27Reilly%20Animal%281%29%3c2%3e.png)\">"},
      {"quoted url query",
       "<p style=\"background: url('/img?name={{\"O'Reilly Animal(1)<2>.png\"}}')\">",
       "<p style=\"background: url('/img?name=O%27Reilly%20Animal%281%29%3c2%3e.png')\">"},
      {"string query", "<p style=\"background: '/img?name={{\"O'Reilly Animal(1)<2>.png\"}}'\">",
       "<p style=\"background: '/img?name=O%27Reilly%20Animal%281%29%3c2%3e.png'\">"},
      {"url bad scheme", "<a style=\"background: url('{{\"javascript:alert(1)\"}}')\">",
       "<a style=\"background: url('#ZgotmplZ')\">"},
      {"string bad scheme", "<a style=\"background: '{{\"vbscript:alert(1)\"}}'\">",
       "<a style=\"background: '#ZgotmplZ'\">"},
      {"string escaped", "<a style=\"background: '{{\"javascript\\\\3a alert(1)\"}}'\">",
       "<a style=\"background: 'javascript\\\\3a alert\\28 1\\29 '\">"},
      {"string with a good URL",
       "<a style=\"background: '{{\"http://oreilly.com/O'Reilly Animals(1)<2>;{}.html\"}}'\">",
       "<a style=\"background: "
       "'http\\3a\\2f\\2foreilly.com\\2fO\\27Reilly Animals\\28 1\\29\\3c "
       "2\\3e\\3b\\7b\\7d.html'\">"},
      {"url in attribute keeps &amp;",
       "<a style=\"background: url('{{\"/search?img=foo&size=icon\"}}')\">",
       "<a style=\"background: url('/search?img=foo&amp;size=icon')\">"},
      {"url in style element",
       "<style>body { background: url('{{\"/search?img=foo&size=icon\"}}') }</style>",
       "<style>body { background: url('/search?img=foo&size=icon') }</style>"},
      {"URL keyword any case", "<p style=\"background: URL(#{{.H}})\">",
       "<p style=\"background: URL(#%3cHello%3e)\">"},
      {"trusted CSS", "<p style=\"{{.SafeCSS}}\">", "<p style=\"color: red; margin: 0\">"},
      {"plain declaration refused", "<p style=\"{{\"color: red; margin: 0\"}}\">",
       "<p style=\"ZgotmplZ\">"},
  });
}

// HTML comments vanish from the output together with the actions in them. Dropping one joins the
// text around it, so the less-than sign before a comment is escaped; otherwise the sign and the
// !-- after it would open a new comment.
TEST(Escape, Comments) {
  // A JavaScript block comment that spans lines leaves a newline and one within a line leaves a
  // space, because a line break after break ends the statement, whereas on the same line foo is
  // read as a label. In attributes the comment text is kept, but the actions inside it print
  // nothing.
  check({
      {"HTML comment", "<b>Hello, <!-- name of world -->{{.C}}</b>",
       "<b>Hello, &lt;Cincinnati&gt;</b>"},
      {"comment after <", "<<!-- -->!--", "&lt;!--"},
      {"comments between <", "a<<!-- --><!-- -->b", "a&lt;b"},
      {"split comment",
       "<b>Hello, <!-- name of {{if .T}}city -->{{.C}}{{else}}world -->{{.W}}{{end}}</b>",
       "<b>Hello, &lt;Cincinnati&gt;</b>"},
      {"action in comment", "<p><!-- {{.H}} --></p>", "<p></p>"},
      {"JS line comment",
       "<script>for (;;) { if (c()) break// foo not a label\nfoo({{.T}});}</script>",
       "<script>for (;;) { if (c()) break\nfoo( true );}</script>"},
      {"JS multi-line block comment",
       "<script>for (;;) { if (c()) break/* foo not a label\n */foo({{.T}});}</script>",
       "<script>for (;;) { if (c()) break\nfoo( true );}</script>"},
      {"JS single-line block comment",
       "<script>for (;;) {\nif (c()) break/* foo a label */foo;x({{.T}});}</script>",
       "<script>for (;;) {\nif (c()) break foo;x( true );}</script>"},
      {"JS block comment before division", "<script>var a/*b*//c\nd</script>",
       "<script>var a /c\nd</script>"},
      {"JS mixed comments", "<script>var a/*b*///c\nd</script>", "<script>var a \nd</script>"},
      {"CSS comments", "<style>p// paragraph\n{border: 1px/* color */{{\"#00f\"}}}</style>",
       "<style>p\n{border: 1px #00f}</style>"},
      {"JS comment in attribute kept", "<a onclick=\"f(&quot;&quot;); /* alert({{.H}}) */\">",
       "<a onclick=\"f(&quot;&quot;); /* alert() */\">"},
      {"JS line comment in attribute kept", "<a onclick=\"// alert({{.G}})\">",
       "<a onclick=\"// alert()\">"},
      {"CSS comment in attribute kept", "<a style=\"/* color: {{.H}} */\">",
       "<a style=\"/* color:  */\">"},
      {"comments flush with actions",
       "<!--{{.}}--><script>/*{{.}}*///{{.}}\n</script><style>/*{{.}}*///{{.}}\n</style>"
       "<a onclick='/*{{.}}*///{{.}}' style='/*{{.}}*///{{.}}'>",
       "<script> \n</script><style> \n</style><a onclick='/**///' style='/**///'>"},
  });
}

TEST(Escape, TrustedHTML) {
  check({
      {"in text", "{{.W}}", "&iexcl;<b class=\"foo\">Hello</b>, <textarea>O'World</textarea>!"},
      {"in JS string", "<script>'{{.W}}'</script>",
       "<script>'\\u0026iexcl;\\u003cb class=\\u0022foo\\u0022\\u003eHello\\u003c\\/b\\u003e, "
       "\\u003ctextarea\\u003eO\\u0027World\\u003c\\/textarea\\u003e!'</script>"},
      {"in URL query", "<a href=\"?q={{.W}}\">",
       "<a href=\"?q=%26iexcl%3b%3cb%20class%3d%22foo%22%3eHello%3c%2fb%3e%2c%20%3ctextarea%3eO%27"
       "World%3c%2ftextarea%3e%21\">"},
  });
}

// One template can be called from several contexts, and each call needs its own escaping: v gives
// &lt;Hello&gt; in the title attribute but %3cHello%3e in href.
TEST(Escape, CalledTemplates) {
  // In the recursive case .A has two items, so slice leaves one and then none, and the if stops
  // the recursion at the empty list. The template open ends inside the href value, and the .H
  // after the call must be escaped from there, as a URL.
  check({
      {"called in text and title",
       "{{define \"t\"}}{{.}}{{end}}{{template \"t\" .W}}<title>{{template \"t\" .W}}</title>",
       "&iexcl;<b class=\"foo\">Hello</b>, <textarea>O'World</textarea>!<title>&iexcl;&lt;b "
       "class=&#34;foo&#34;&gt;Hello&lt;/b&gt;, "
       "&lt;textarea&gt;O&#39;World&lt;/textarea&gt;!</title>"},
      {"called in script",
       "{{define \"list\"}}{{range .}}{{.}},{{end}}{{end}}<script>var x = [{{template \"list\" "
       ".A}}]</script>",
       "<script>var x = [\"\\u003ca\\u003e\",\"\\u003cb\\u003e\",]</script>"},
      {"called in attribute",
       "{{define \"v\"}}{{.}}{{end}}<a title=\"{{template \"v\" .H}}\" href=\"/{{template \"v\" "
       ".H}}\">",
       "<a title=\"&lt;Hello&gt;\" href=\"/%3cHello%3e\">"},
      {"recursive",
       "{{define \"r\"}}{{if .}}<b>{{index . 0}}</b>{{template \"r\" (slice . 1)}}{{end}}{{end}}"
       "{{template \"r\" .A}}",
       "<b>&lt;a&gt;</b><b>&lt;b&gt;</b>"},
      {"callee that opens an attribute",
       "{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}{{.H}}\">x</a>",
       "<a href=\"%3cHello%3e\">x</a>"},
  });
}

// Calling open from z is fine since z closes the attribute. Run by itself the same template would
// leave the attribute open, and the earlier success through z must not make that pass.
TEST(Escape, CalleeEndingElsewhereStillCheckedAlone) {
  Template t = New("z", Mode::kHTML);
  ASSERT_TRUE(
      t.Parse("{{define \"open\"}}<a href=\"{{end}}{{template \"open\"}}{{.}}\">x</a>").ok());
  std::string out;
  ASSERT_TRUE(t.Execute(out, Value::string("/p")).ok());
  EXPECT_EQ(out, "<a href=\"/p\">x</a>");
  out.clear();
  auto st = t.ExecuteTemplate(out, "open", Value());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(
      st.error().message().find("open: ends in a non-text context: {stateURL delimDoubleQuote"),
      std::string::npos)
      << st.error().message();
}

// The same address is escaped differently in two places: href is known to be a URL, so the space
// becomes %20 and the angle brackets percent codes, while the content attribute gets HTML escaping
// alone and keeps the space.
TEST(Escape, AliasPage) {
  const char* text =
      "<!DOCTYPE html><html><head><link rel=\"canonical\" href=\"{{ .Permalink }}\"/>"
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
      "<meta http-equiv=\"refresh\" content=\"0;url={{ .Permalink }}\" /></head></html>";
  value::MapEntries m;
  m.emplace(Value::string("Permalink"), Value::string("http://example.com/a b/?x=1&y=<2>"));
  EXPECT_EQ(
      run(text, Value::anyMap(std::move(m))),
      "<!DOCTYPE html><html><head><link rel=\"canonical\" "
      "href=\"http://example.com/a%20b/?x=1&amp;y=%3c2%3e\"/>"
      "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
      "<meta http-equiv=\"refresh\" content=\"0;url=http://example.com/a b/?x=1&amp;y=&lt;2&gt;\" "
      "/></head></html>");
}

TEST(Escape, Errors) {
  // The string has to outlive the table below, which keeps its c_str() pointer, so it is built in
  // full before the table.
  std::string kTooDeep;
  // Seventeen nested ranges are one more than the sixteen levels the message allows.
  for (int i = 0; i < 17; ++i) kTooDeep += "{{range .}}";
  kTooDeep += "x";
  for (int i = 0; i < 17; ++i) kTooDeep += "{{end}}";
  // Positions in the messages are line and column, the column counted from 0 at the pipeline: in
  // {{if .T}} the braces, if and the space take 0 to 4, so .T gives z:1:5. Adding text before an
  // action in a case moves its column.
  const struct {
    const char* text;
    const char* want;  // a part of the message
  } cases[] = {
      {"{{if .T}}<a>{{else}}<b{{end}}",
       "z:1:5: {{if}} branches end in different contexts: {stateText"},
      {"{{if .T}}\n{{else}}\n<a{{end}}", "z:1:5: {{if}} branches"},
      {"{{if .T}}<a href=\"foo\">{{else}}<a href=\"bar>{{end}}", "z:1:5: {{if}} branches"},
      {"<a {{if .T}}href='{{else}}title='{{end}}{{.X}}'>", "z:1:8: {{if}} branches"},
      {"\n{{with .X}}<a{{end}}", "z:2:7: {{with}} branches"},
      {"\n{{with .X}}<a>{{else}}<a{{end}}", "z:2:7: {{with}} branches"},
      {"{{range .A}}<a{{end}}",
       "html/template:z:1: on range loop re-entry: \"<\" in attribute name: \"<a\""},
      {"\n{{range .A}} x='<a{{end}}", "z:2:8: on range loop re-entry: {{range}} branches"},
      {"{{range .A}}{{if .T}}<a{{break}}{{end}}{{end}}",
       "at range loop break: {{range}} branches end in different contexts"},
      {"{{range .A}}{{if .T}}<a{{continue}}{{end}}{{end}}",
       "at range loop continue: {{range}} branches end in different contexts"},
      {"<a b=1 c={{.H}}",
       "html/template:z: ends in a non-text context: {stateAttr delimSpaceOrTagEnd"},
      {"<script>foo();", "html/template:z: ends in a non-text context: {stateJS"},
      {"<a href=\"{{if .F}}/foo?a={{else}}/bar/{{end}}{{.H}}\">",
       "z:1:47: {{.H}} appears in an ambiguous context within a URL"},
      {"<a onclick=\"alert('Hello \\", "unfinished escape sequence in JS string: \"Hello \\\\\""},
      {"<a onclick='alert(\"Hello\\, World\\",
       "unfinished escape sequence in JS string: \"Hello\\\\, World\\\\\""},
      {"<a onclick='alert(/x+\\", "unfinished escape sequence in JS string: \"x+\\\\\""},
      {"<a onclick=\"/foo[\\]/", "unfinished JS regexp charset: \"foo[\\\\]/\""},
      {"<script>{{if false}}var x = 1{{end}}/-{{\"1.5\"}}/i.test(x)</script>",
       "'/' could start a division or regexp: \"/-\""},
      {"{{template \"foo\"}}", "z:1:11: no such template \"foo\""},
      {"{{define \"z\"}}<div{{template \"y\"}}>{{end}}{{define \"y\"}} foo<b{{end}}",
       "\"<\" in attribute name: \" foo<b\""},
      {"{{define \"z\"}}<script>reverseList = [{{template \"t\"}}]</script>{{end}}"
       "{{define \"t\"}}{{if .Tail}}{{template \"t\" .Tail}}{{end}}{{.Head}}\",{{end}}",
       ": cannot compute output context for template t$htmltemplate_stateJS_elementScript"},
      {"<input type=button value=onclick=>", "\"=\" in unquoted attr: \"onclick=\""},
      {"<input type=button value= onclick=>", "\"=\" in unquoted attr: \"onclick=\""},
      {"<input type=button value= 1+1=2>", "\"=\" in unquoted attr: \"1+1=2\""},
      {"<a class=`foo>", "\"`\" in unquoted attr: \"`foo\""},
      {"<a style=font:'Arial'>", "\"'\" in unquoted attr: \"font:'Arial'\""},
      {"<a=foo>", ": expected space, attr name, or end of tag, but got \"=foo>\""},
      {"<script>var s = `{{.H}}`</script>", "z:1:19: {{.H}} appears in a JS template literal"},
      {kTooDeep.c_str(), "{{range}} nested too deeply (more than 16 levels)"},
      {"line 1\n<a x\"y>", "html/template:z:2: \"\\\"\" in attribute name: \" x\\\"y>\""},
  };
  for (const auto& c : cases) {
    std::string got = run(c.text);
    // rfind from position 0 can match at the start alone, which makes this a test for the prefix
    // and rejects both normal output and "PARSE ERROR: ".
    EXPECT_EQ(got.rfind("ERROR: ", 0), 0u) << c.text << " gave " << got;
    EXPECT_NE(got.find(c.want), std::string::npos)
        << c.text << "\n got: " << got << "\nwant: " << c.want;
  }
}

// The attribute is left open, so escaping fails before a byte is written. A second Execute must
// report the same message again and not run a half-escaped template.
TEST(Escape, ErrorIsCachedAndKind) {
  Template t = New("z", Mode::kHTML);
  ASSERT_TRUE(t.Parse("<a href=\"{{.}}").ok());
  std::string out;
  auto st1 = t.Execute(out, Value());
  auto st2 = t.Execute(out, Value());
  ASSERT_FALSE(st1.ok());
  ASSERT_FALSE(st2.ok());
  EXPECT_EQ(st1.error().message(), st2.error().message());
  // The kind tells an escaping failure from one raised while the template runs, which errorf in
  // the executor marks with kExecError.
  EXPECT_TRUE(st1.error().is(kEscapeError));
  EXPECT_EQ(out, "");
}

TEST(Escape, EscapedTreeText) {
  // The escaped tree shows the functions appended to each pipeline.
  struct Session final : EscapeSession {
    // std::less<> lets find take a string_view without first building a std::string. Sources and
    // results are kept in separate maps so the test can tell whether a source was altered.
    std::map<std::string, std::shared_ptr<const Tree>, std::less<>> trees, escaped;
    FuncMap fm;
    std::shared_ptr<const Tree> tree(std::string_view n) const override {
      auto it = trees.find(n);
      return it == trees.end() ? nullptr : it->second;
    }
    std::shared_ptr<const Tree> escapedTree(std::string_view n) const override {
      auto it = escaped.find(n);
      return it == escaped.end() ? nullptr : it->second;
    }
    void setEscapedTree(std::string_view n, std::shared_ptr<const Tree> t) override {
      escaped[std::string(n)] = std::move(t);
    }
    const FuncMap& funcs() const override { return fm; }
  } session;
  auto parsed =
      parse("z",
            "{{define \"t\"}}{{.}}{{end}}<a href=\"/?q={{.}}\" onclick=\"f({{html .X .Y}})\">"
            "<!-- c -->{{.}}<title>{{template \"t\"}}</title>");
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  // The trees are moved out of the parse result, so parsed must not be read after this loop.
  for (auto& [name, tree] : *parsed) {
    session.trees[name] = std::shared_ptr<const Tree>(std::move(tree));
  }
  ASSERT_TRUE(escapeTemplate(session, "z").ok());
  // The subscript used next would insert a null tree for a missing name and then dereference it,
  // so the entry is asserted first.
  ASSERT_EQ(session.escaped.count("z"), 1u);
  // Escapers run from the inside out: the query value is URL-escaped before the attribute
  // escaping, since the browser undoes the attribute first. The call html .X .Y is split:
  // _eval_args_ takes its arguments, the JavaScript escaper follows, and html moves to the end,
  // where it does the attribute's escaping.
  EXPECT_EQ(session.escaped["z"]->String(),
            "<a href=\"/?q={{. | _html_template_urlescaper | _html_template_attrescaper}}\" "
            "onclick=\"f({{_eval_args_ .X .Y | _html_template_jsvalescaper | html}})\">{{. | "
            "_html_template_htmlescaper}}<title>"
            "{{template \"t$htmltemplate_stateRCDATA_elementTitle\"}}</title>");
  // The call in title is redirected to a copy whose name records the context it was escaped for,
  // so another caller can have the same template escaped differently.
  ASSERT_EQ(session.escaped.count("t$htmltemplate_stateRCDATA_elementTitle"), 1u);
  EXPECT_EQ(session.escaped["t$htmltemplate_stateRCDATA_elementTitle"]->String(),
            "{{. | _html_template_rcdataescaper}}");
  // The session's own trees are untouched.
  EXPECT_EQ(session.trees["t"]->String(), "{{.}}");
  // Escaping again reuses what was installed.
  ASSERT_TRUE(escapeTemplate(session, "z").ok());
}

}  // namespace
}  // namespace vorn::gotmpl
