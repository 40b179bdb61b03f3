// Compiled Ace layouts parsed and executed by the template engine.
#include <string>

#include <gtest/gtest.h>

#include "ace/ace.h"
#include "template/template.h"
#include "value/value.h"

namespace vorn::ace {
namespace {

using value::Value;

// Both layouts run on this data. The tag "a<b" is there so that the expected output shows a value
// being escaped in element text.
Value page(const std::string& title) {
  Value m = Value::anyMap();
  m.set("Title", Value::string(title));
  m.set("Tags", Value::stringList({"a<b", "c"}));
  return m;
}

// Two inner files share one base inside one template set. No owner is given, so the blocks take
// the inner paths as prefix, "_default/single.ace:main" beside "_default/list.ace:main", and the
// two parses define different names.
TEST(AceExecute, InnerFilesSharingABaseLiveInOneSet) {
  const std::string base =
      "= doctype html\nhtml\n  head\n    = yield head\n      title Default\n  body\n"
      "    = yield main\n    = include partials/foot .";
  Options opts;
  // The reader ignores the name it is asked for, so "= include partials/foot ." becomes a footer
  // element showing the title of the data passed as the dot.
  opts.readInclude = [](std::string_view) -> base::Result<std::string> {
    return std::string("footer {{.Title}}");
  };
  // There is no "= content head" here, so the base's default title is expected. The list layout
  // below does define one and replaces it.
  Source single{{"_default/baseof.ace", base},
                {"_default/single.ace",
                 "= content main\n  h1 {{.Title}}\n  ul\n    {{range .Tags}}\n      li {{.}}\n    "
                 "{{end}}"},
                {}};
  Source list{{"_default/baseof.ace", base},
              {"_default/list.ace",
               "= content main\n  p list of {{.Title}}\n= content head\n  "
               "title {{.Title}}"},
              {}};
  auto singleText = compile(single, opts);
  auto listText = compile(list, opts);
  ASSERT_TRUE(singleText.ok()) << singleText.error().message();
  ASSERT_TRUE(listText.ok()) << listText.error().message();

  gotmpl::Template set = gotmpl::New("", gotmpl::Mode::kHTML);
  gotmpl::Template singleT = set.New("_default/single.html");
  gotmpl::Template listT = set.New("_default/list.html");
  ASSERT_TRUE(singleT.Parse(*singleText).ok());
  // This second parse would fail if both layouts defined a non-empty block under the same name.
  auto st = listT.Parse(*listText);
  ASSERT_TRUE(st.ok()) << st.error().message();

  std::string out;
  ASSERT_TRUE(singleT.Execute(out, page("Fish & Chips")).ok());
  EXPECT_EQ(out,
            "<!DOCTYPE html><html><head><title>Default</title></head><body>"
            "<h1>Fish &amp; Chips</h1><ul><li>a&lt;b</li><li>c</li></ul>"
            "<footer>Fish &amp; Chips</footer></body></html>");
  out.clear();
  ASSERT_TRUE(listT.Execute(out, page("Posts")).ok());
  EXPECT_EQ(out,
            "<!DOCTYPE html><html><head><title>Posts</title></head><body><p>list of Posts</p>"
            "<footer>Posts</footer></body></html>");
}

}  // namespace
}  // namespace vorn::ace
