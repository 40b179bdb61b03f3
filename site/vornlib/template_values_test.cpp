// The site model's values as layouts see them: a site is built with layouts that hand every
// list and table of the model (pages, weighted pages, ordered taxonomies, taxonomies, groups,
// menus, data, parameters, scratch values, pager lists) to every builtin and template function
// that accepts its kind, and reach every field and method of the template interface, on every
// kind of output (page, section, home, term, terms index, 404).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "confreg/confreg.h"
#include "testkit/testkit.h"
#include "vfs/memmapfs.h"
#include "vfs/vfs.h"
#include "vornfs/vornfs.h"
#include "vornlib/page.h"
#include "vornlib/site.h"
#include "vornlib/test_site.h"
#include "vornlib/test_util.h"

namespace vorn::vornlib {
namespace {

using value::Value;

// Starts from the shared test defaults and overrides what the cases depend on. The two Params are
// the keys expected of .Site.Params, and the empty `menu` leaves the menus to the pages' front
// matter.
void defaults(const std::string& dir) {
  testing::buildDefaults(dir, "Values");
  auto set = [](const char* k, Value v) { confreg::Set(k, std::move(v)); };
  set("LanguageCode", Value::string("en-us"));
  set("Params", Value::anyMap({{Value::string("description"), Value::string("Site text")},
                               {Value::string("subtitle"), Value::string("Sub")}}));
  set("social", Value::anyMap());
  set("author", Value::anyMap());
  set("menu", Value::anyMap());
}

// Three posts in two tags and two categories, two of them in the main menu, and a page
// outside any section.
void content(const testkit::TempDir& d) {
  // The kPage cases run on this page. Its `author` is the key looked up in .Site.Data.authors, and
  // its two tags are the list of plain values. Changing a field here changes the expected counts
  // and keys in the tables below.
  d.write("content/post/a.md",
          "+++\ntitle = \"A\"\ndate = \"2015-10-01\"\ntags = [\"go\", \"web\"]\n"
          "categories = [\"notes\"]\nmenu = \"main\"\nweight = 2\nauthor = \"ann\"\n"
          "authors = [\"ann\"]\n+++\nAlpha text.\n");
  // B comes before A in two lists for different reasons: in the main menu by weight, 1 against 2,
  // and under the tag "go" by its later date, since both entries weigh 0 there.
  d.write("content/post/b.md",
          "+++\ntitle = \"B\"\ndate = \"2015-10-02\"\ntags = [\"go\"]\n"
          "categories = [\"notes\", \"howto\"]\nmenu = \"main\"\nweight = 1\n+++\nBeta text.\n");
  d.write("content/post/c.md",
          "+++\ntitle = \"C\"\ndate = \"2015-10-03\"\ntags = [\"themes\"]\n"
          "categories = [\"howto\"]\n+++\nGamma text.\n");
  // Gives the site its root section, whose key is the empty string.
  d.write("content/about.md", "+++\ntitle = \"About\"\ndate = \"2015-09-01\"\n+++\nAbout.\n");
  // The file name becomes the key "authors" in .Site.Data, and the two tables in it become the
  // keys "ann" and "bob".
  d.write("data/authors.toml", "[ann]\nname = \"Ann\"\n[bob]\nname = \"Bob\"\n");
}

// Where a case runs: the layout that holds it and a file it writes.
// Where a case runs: the layout that holds it, the one output of that layout it runs on (the
// condition that tells that output), and the file it writes.
struct Where {
  const char* layout;
  const char* guard;
  // Path below public/. The code also uses this pointer to tell one Where from another, so cases
  // should copy the constants below and not spell the path again.
  const char* output;
};
const Where kPage{"post/single.html", "eq .Title \"A\"", "post/a/index.html"};
const Where kSection{"_default/list.html", "eq .URL \"/post/\"", "post/index.html"};
const Where kHome{"index.html", "true", "index.html"};
// The guard compares the title made from the term, "Go", and not the key "go" that the path uses.
const Where kTerm{"taxonomy/tag.html", "eq .Title \"Go\"", "tags/go/index.html"};
const Where kTerms{"_default/terms.html", "eq .Data.Plural \"tags\"", "tags/index.html"};
const Where k404{"404.html", "true", "404.html"};
// The outputs that `run` requires to exist, whichever cases it is given.
const Where kAll[] = {kPage, kSection, kHome, kTerm, kTerms, k404};

// A list of the model and what its elements have: n elements, `key` a field every element has
// (empty for plain values).
struct ListValue {
  const char* name;
  Where where;
  const char* setup;  // template text run first (scratch values)
  const char* expr;
  // Must be at least 2, as the cases read elements 0 and 1, and those two must differ for the `ne`
  // case to hold.
  int n;
  // Names a field whose value in element 1 prints as non-empty text; the last case of listCases
  // measures its length.
  const char* key;
};

// The counts follow from `content`. There are four pages, three of them in post; "go" is on A and
// B; the tags are go, themes and web, and the categories howto and notes. The home pager shows two
// of the four pages at a time, which gives two pagers.
const ListValue kLists[] = {
    {"Pages", kPage, "", ".Site.Pages", 4, "Title"},
    {"Pages.ByTitle", kPage, "", ".Site.Pages.ByTitle", 4, "Title"},
    {"WeightedPages of a term", kPage, "", ".Site.Taxonomies.tags.go", 2, "Weight"},
    {"Taxonomy.Get", kPage, "", "(.Site.Taxonomies.tags.Get \"go\")", 2, "Weight"},
    {"WeightedPages of a section", kPage, "", ".Site.Sections.post", 3, "Weight"},
    {"OrderedTaxonomy", kPage, "", ".Site.Taxonomies.tags.ByCount", 3, "Name"},
    {"OrderedTaxonomy.Reverse", kPage, "", ".Site.Taxonomies.categories.Alphabetical.Reverse", 2,
     "Name"},
    {"PagesGroup", kPage, "", "(.Site.Pages.GroupBy \"Section\")", 2, "Key"},
    {"Menu", kPage, "", ".Site.Menus.main", 2, "Weight"},
    {"page parameter list", kPage, "", ".Params.tags", 2, ""},
    {"scratch value", kPage, "{{ .Scratch.Set \"w\" .Site.Taxonomies.tags.go }}",
     "(.Scratch.Get \"w\")", 2, "Weight"},
    {"section Data.Pages", kSection, "", ".Data.Pages", 3, "Title"},
    {"home Data.Pages", kHome, "", ".Data.Pages", 4, "Title"},
    {"Paginator.Pages", kHome, "", ".Paginator.Pages", 2, "Title"},
    {"Paginator.Pagers", kHome, "", ".Paginator.Pagers", 2, "PageNumber"},
    {"term Data.tag", kTerm, "", ".Data.tag", 2, "Weight"},
    {"term Data.Pages", kTerm, "", ".Data.Pages", 2, "Title"},
    {"term Paginator.Pages", kTerm, "", ".Paginator.Pages", 2, "Title"},
    {"terms Data.Terms.Alphabetical", kTerms, "", ".Data.Terms.Alphabetical", 3, "Name"},
    {"terms Data.Terms.ByCount", kTerms, "", ".Data.Terms.ByCount", 3, "Name"},
};

// A table of the model: its keys in order.
struct MapValue {
  const char* name;
  Where where;
  const char* setup;
  const char* expr;
  // In the order that `range` visits them. A leading comma stands for an empty first key, as in
  // ",post" for the sections.
  const char* keys;  // joined with ","
};

// .Params of page A lacks its title, date and weight, so only the remaining front matter keys are
// expected. The scratch table is the tags taxonomy stored and read back, and must keep the same
// keys.
const MapValue kMaps[] = {
    {"TaxonomyList", kPage, "", ".Site.Taxonomies", "categories,tags"},
    {"Taxonomy", kPage, "", ".Site.Taxonomies.tags", "go,themes,web"},
    {"Sections", kPage, "", ".Site.Sections", ",post"},
    {"Menus", kPage, "", ".Site.Menus", "main"},
    {"Site.Data", kPage, "", ".Site.Data", "authors"},
    {"data table", kPage, "", ".Site.Data.authors", "ann,bob"},
    {"Site.Params", kPage, "", ".Site.Params", "description,subtitle"},
    {"Page.Params", kPage, "", ".Params", "author,authors,categories,menu,tags"},
    {"scratch table", kPage, "{{ .Scratch.Set \"t\" .Site.Taxonomies.tags }}",
     "(.Scratch.Get \"t\")", "go,themes,web"},
    {"terms Data.Terms", kTerms, "", ".Data.Terms", "go,themes,web"},
    {"terms Data.Index", kTerms, "", ".Data.Index", "go,themes,web"},
    {"home Data", kHome, "", ".Data", "Pages"},
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What a loop printing its index gives: digits(4) is "0123".
std::string digits(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::to_string(i);
  return out;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, because an empty text is found at every position and the loop
// would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// One case: its template (with KEY and FIRST standing for the list's key and the table's first
// key, $v bound to the value) and what it prints.
struct Case {
  std::string id;
  Where where;
  std::string text;
  // Compared exactly, except that an empty text asks only that the output ends in "ok", for
  // layouts whose markup is not spelled out here.
  std::string want;
};

// Crosses the lists with the function templates. With 20 lists and 22 templates, 5 of which need a
// key that one list lacks, this gives 19 * 22 + 17 = 435 cases.
std::vector<Case> listCases() {
  std::vector<Case> out;
  for (const ListValue& v : kLists) {
    struct F {
      const char* name;
      const char* text;
      std::string want;
      // Set for a template that contains KEY; a list of plain values has no field to put there.
      bool needsKey;
    };
    const int n = v.n;
    // Some templates need care. In `range $e, $v` the inner `if $e` proves that $e is the element:
    // an index would be 0 first and print one y too few. The dot after `delimit` makes an empty
    // result visible. "%!" is how printf marks a value it cannot format. The last case reads
    // element 1 because the first page group has the empty key, which would print nothing.
    const std::vector<F> fns = {
        {"len", "{{ len $v }}", std::to_string(n), false},
        {"range", "{{ range $v }}x{{ end }}", repeat("x", n), false},
        {"range two variables", "{{ range $i, $e := $v }}{{ $i }}{{ end }}", digits(n), false},
        {"range one variable and a comma", "{{ range $e, $v }}{{ if $e }}y{{ end }}{{ end }}",
         repeat("y", n), false},
        {"index", "{{ if index $v 0 }}ok{{ end }}", "ok", false},
        {"first", "{{ len (first 1 $v) }}", "1", false},
        {"last", "{{ len (last 1 $v) }}", "1", false},
        {"after", "{{ len (after 1 $v) }}", std::to_string(n - 1), false},
        {"where", "{{ if where $v \"KEY\" (index $v 0).KEY }}ok{{ end }}", "ok", true},
        {"sort by key", "{{ len (sort $v \"KEY\") }}", std::to_string(n), true},
        {"sort by key descending", "{{ len (sort $v \"KEY\" \"desc\") }}", std::to_string(n), true},
        // in and intersect match texts and numbers only; lists of any hold boxes.
        {"in", "{{ in $v (index $v 0) }}", v.key[0] ? "false" : "true", false},
        {"intersect", "{{ with intersect $v $v }}{{ end }}ok", "ok", false},
        // delimit joins what reads as text: records add nothing.
        {"delimit", "{{ delimit $v \", \" }}.", v.key[0] ? "." : "go, web.", false},
        {"apply", "{{ len (apply $v \"eq\" \".\" \".\") }}", std::to_string(n), false},
        {"isset", "{{ isset $v 0 }} {{ isset $v 99 }}", "true false", false},
        {"eq of elements", "{{ eq (index $v 0) (index $v 0) }}", "true", false},
        {"ne of elements", "{{ ne (index $v 0) (index $v 1) }}", "true", false},
        {"compare keys", "{{ if ge (index $v 0).KEY (index $v 0).KEY }}ok{{ end }}", "ok", true},
        {"printf %v", "{{ if in (printf \"%v\" $v) \"%!\" }}bad{{ else }}ok{{ end }}", "ok", false},
        {"with", "{{ with $v }}ok{{ end }}", "ok", false},
        {"slice by index", "{{ (index $v 1).KEY | printf \"%v\" | len | lt 0 }}", "true", true},
    };
    for (const F& f : fns) {
      // Without the skip, KEY would become an empty field name and the template would not parse.
      if (f.needsKey && !*v.key) continue;
      std::string text = replaceAll(f.text, "KEY", v.key);
      // `setup` runs inside the same partial and must print nothing, since the whole text between
      // the markers is compared with `want`.
      out.push_back({std::string(v.name) + " / " + f.name, v.where,
                     std::string(v.setup) + "{{ $v := " + v.expr + " }}" + text, f.want});
    }
  }
  return out;
}

// Does for the tables what listCases does for the lists, taking the expected text from the keys
// alone: their number, their order and the first of them.
std::vector<Case> mapCases() {
  std::vector<Case> out;
  for (const MapValue& v : kMaps) {
    std::vector<std::string> keys;
    std::stringstream ks(v.keys);
    // getline yields an empty first key for ",post", so that table has n = 2. It yields nothing
    // after a trailing comma, so an empty key cannot be written last.
    for (std::string k; std::getline(ks, k, ',');) keys.push_back(k);
    const int n = static_cast<int>(keys.size());
    std::string joined;
    // A comma follows each key, the last one too, as the two-variable loop prints it: ",post"
    // becomes ",post,".
    for (const auto& k : keys) joined += k + ",";
    struct F {
      const char* name;
      const char* text;
      std::string want;
    };
    // The entries under FIRST must be true in a template's sense, since `index` and `field` test
    // them with `if`. `in` looks for elements and not for keys, so a key that exists still gives
    // false.
    const std::vector<F> fns = {
        {"len", "{{ len $v }}", std::to_string(n)},
        {"range", "{{ range $v }}x{{ end }}", repeat("x", n)},
        {"range two variables", "{{ range $k, $e := $v }}{{ $k }},{{ end }}", joined},
        {"range one variable and a comma", "{{ range $e, $v }}y{{ end }}", repeat("y", n)},
        {"index", "{{ if index $v \"FIRST\" }}ok{{ end }}", "ok"},
        // An absent key is the key type's zero value: "" (the root section) when there is one.
        {"index of an absent key",
         "{{ with index $v .Params.nosuchkey }}found{{ else }}none{{ end }}",
         keys.front().empty() ? "found" : "none"},
        {"isset", "{{ isset $v \"FIRST\" }} {{ isset $v \"nosuchkey\" }}", "true false"},
        {"eq of entries", "{{ eq (index $v \"FIRST\") (index $v \"FIRST\") }}", "true"},
        {"field", "{{ if $v.FIRST }}ok{{ end }}", "ok"},
        {"sort of the values", "{{ len (sort $v) }}", std::to_string(n)},
        {"delimit of the values", "{{ with delimit $v \", \" }}{{ end }}ok", "ok"},
        {"in finds no key", "{{ in $v \"FIRST\" }}", "false"},
        {"printf %v", "{{ if in (printf \"%v\" $v) \"%!\" }}bad{{ else }}ok{{ end }}", "ok"},
        {"with", "{{ with $v }}ok{{ end }}", "ok"},
    };
    for (const F& f : fns) {
      // The empty key would leave "$v." with no field name. The view makes the comparison go by
      // text and not by pointer.
      if (keys.front().empty() && std::string_view(f.name) == "field") continue;
      out.push_back({std::string(v.name) + " / " + f.name, v.where,
                     std::string(v.setup) + "{{ $v := " + v.expr + " }}" +
                         replaceAll(f.text, "FIRST", keys.front()),
                     f.want});
    }
  }
  return out;
}

// The methods the model names on its lists and tables, with what they give.
std::vector<Case> methodCases() {
  // Expected texts are worked out from `content`. By title the pages run A, About, B, C, so the
  // reversed list starts with C. The list for "go" is B, A, and both Next and Prev of A give B,
  // one by wrapping round and the other as its direct neighbour. Grouping by section puts the one
  // page outside any section first, as "[:1]".
  return {
      {"Pages.Len", kPage, "{{ .Site.Pages.Len }}", "4"},
      {"Pages.Reverse", kPage, "{{ (index .Site.Pages.ByTitle.Reverse 0).Title }}", "C"},
      {"Pages.Limit", kPage, "{{ len (.Site.Pages.Limit 2) }}", "2"},
      {"WeightedPages.Count", kPage, "{{ .Site.Taxonomies.tags.go.Count }}", "2"},
      {"WeightedPages.Len", kPage, "{{ .Site.Taxonomies.tags.go.Len }}", "2"},
      {"WeightedPages.Pages", kPage,
       "{{ range .Site.Taxonomies.tags.go.Pages }}{{ .Title }}{{ end }}", "BA"},
      {"WeightedPages element", kPage,
       "{{ range .Site.Taxonomies.tags.go }}{{ .Weight }}{{ .Page.Title }} {{ end }}", "0B 0A "},
      {"WeightedPages.Next", kPage,
       "{{ with .Site.Taxonomies.tags.go.Next . }}{{ .Title }}{{ end }}", "B"},
      {"WeightedPages.Prev", kPage,
       "{{ with .Site.Taxonomies.tags.go.Prev . }}{{ .Title }}{{ end }}", "B"},
      {"Taxonomy.Count", kPage, "{{ .Site.Taxonomies.tags.Count \"go\" }}", "2"},
      {"Taxonomy.Alphabetical", kPage,
       "{{ range .Site.Taxonomies.tags.Alphabetical }}{{ .Name }}{{ .Count }} {{ end }}",
       "go2 themes1 web1 "},
      {"Taxonomy.TaxonomyArray", kPage, "{{ len .Site.Taxonomies.tags.TaxonomyArray }}", "3"},
      {"OrderedTaxonomyEntry", kPage,
       "{{ with index .Site.Taxonomies.tags.ByCount 0 }}{{ .Term }} {{ .Count }} "
       "{{ len .Pages }} {{ len .WeightedPages }}{{ end }}",
       "go 2 2 2"},
      {"tag cloud", kPage,
       "{{ range $name, $pages := .Site.Taxonomies.tags }}{{ $name }}({{ len $pages }}){{ end }}",
       "go(2)themes(1)web(1)"},
      {"PageGroup", kPage,
       "{{ range .Site.Pages.GroupBy \"Section\" }}[{{ .Key }}:{{ len .Pages }}]{{ end }}",
       "[:1][post:3]"},
      {"Menu entries", kPage, "{{ range .Site.Menus.main }}{{ .Name }}{{ end }}", "BA"},
      {"data table by a page parameter", kPage,
       "{{ (index .Site.Data.authors .Params.author).name }}", "Ann"},
      {"Paginator", kHome,
       "{{ .Paginator.TotalPages }} {{ .Paginator.PageNumber }} {{ len .Paginator.Pagers }}",
       "2 1 2"},
      {"terms Data", kTerms, "{{ .Data.Singular }} {{ .Data.Plural }} {{ len .Data.OrderedIndex }}",
       "tag tags 3"},
      {"term Data", kTerm, "{{ .Data.Singular }} {{ .Data.Plural }} {{ .Data.tag.Count }}",
       "tag tags 2"},
  };
}

// Every field and method of the template interface, by the output that has it.
std::vector<Case> fieldCases() {
  // Asked of .Site on each of the six outputs, since any layout can reach the site.
  const char* siteFields[] = {
      "BaseURL",    "Taxonomies",   "Authors",   "Social",          "Sections",
      "Pages",      "Files",        "Menus",     "Title",           "RSSLink",
      "Author",     "LanguageCode", "Copyright", "DisqusShortname", "GoogleAnalytics",
      "LastChange", "Permalinks",   "Params",    "BuildDrafts",     "Data",
      "Vorn",
  };
  // For the outputs that are lists or single nodes, which means all but the page.
  const char* nodeFields[] = {
      "RSSLink", "Site",    "Data",   "Title",     "Description", "Keywords",  "Params", "Date",
      "Lastmod", "Sitemap", "URL",    "Permalink", "Slug",        "Section",   "IsHome", "Now",
      "Vorn",    "RSSlink", "IsNode", "IsPage",    "Scratch",     "Paginator",
  };
  // Asked of page A only. Names the node list holds as well are repeated here because the page
  // must answer them itself.
  const char* pageFields[] = {
      "Params",     "Content",       "Summary",        "Aliases",
      "Status",     "Images",        "Videos",         "TableOfContents",
      "Truncated",  "Draft",         "PublishDate",    "Markup",
      "Layout",     "WordCount",     "FuzzyWordCount", "ReadingTime",
      "Weight",     "PageMeta",      "Position",       "Prev",
      "Next",       "PrevInSection", "NextInSection",  "Source",
      "File",       "Node",          "LinkTitle",      "UniqueID",
      "IsNode",     "IsPage",        "IsDraft",        "IsRenderable",
      "IsFuture",   "Author",        "Authors",        "RawContent",
      "Plain",      "PlainWords",    "Type",           "Extension",
      "TargetPath", "FullFilePath",  "Permalink",      "RelPermalink",
      "Now",        "Vorn",          "RSSlink",        "Scratch",
      "Path",       "Dir",           "LogicalName",    "BaseFileName",
      "Ext",        "Site",          "Title",          "Description",
      "Keywords",   "Date",          "Lastmod",        "Sitemap",
      "URL",        "Slug",          "Section",        "IsHome",
      "Menus",      "Data",          "RSSLink",
  };
  std::vector<Case> out;
  // Checks that an expression evaluates and formats, not what it gives, because values such as
  // dates and versions vary. A value printf cannot format makes the text "badok", which differs
  // from "ok"; a missing field shows up as a missing closing marker or in the log checks of `run`.
  auto add = [&](const Where& w, const std::string& expr) {
    out.push_back({std::string(w.output) + " " + expr, w,
                   "{{ $x := " + expr + " }}{{ if in (printf \"%v\" $x) \"%!\" }}bad{{ end }}ok",
                   "ok"});
  };
  for (const Where& w : kAll) {
    for (const char* f : siteFields) add(w, std::string(".Site.") + f);
    add(w, ".Site.Vorn");
    add(w, ".Vorn.Version");
    add(w, ".Vorn.Generator");
    add(w, ".Vorn.CommitHash");
    add(w, ".Vorn.BuildDate");
    add(w, ".Sitemap.ChangeFreq");
    add(w, ".Sitemap.Priority");
    add(w, "(.Site.GetParam \"subtitle\")");
    // Called on the site, Ref and RelRef need a page as their second argument; any page will do,
    // so the first is passed. The forms called on the dot further down take only the path.
    add(w, "(.Site.Ref \"post/a.md\" (index .Site.Pages 0))");
    add(w, "(.Site.RelRef \"post/a.md\" (index .Site.Pages 0))");
    add(w, "(.Param \"subtitle\")");
    // Reads a key that was never set, which must give a value that still formats.
    add(w, "(.Scratch.Get \"none\")");
    add(w, "(.Scratch.GetSortedMapValues \"none\")");
    add(w, "(.Scratch.SetInMap \"m\" \"k\" 1)");
    add(w, "(.Scratch.Add \"n\" 1)");
    add(w, "(.Ref \"post/a.md\")");
    add(w, "(.RelRef \"post/a.md\")");
    add(w, "(.Site.Menus.main)");
    // Both menu queries need an entry to compare with, so the main menu must not be empty; A and B
    // fill it.
    add(w, "(.IsMenuCurrent \"main\" (index .Site.Menus.main 0))");
    add(w, "(.HasMenuCurrent \"main\" (index .Site.Menus.main 0))");
    // Compares pointers, which works because each Where in kAll is a copy of the constant and
    // shares its literal.
    if (w.output == kPage.output) {
      for (const char* f : pageFields) add(w, std::string(".") + f);
      add(w, "(.GetParam \"author\")");
      add(w, ".Source.File.Path");
      add(w, ".File.UniqueID");
      add(w, ".File.Extension");
      add(w, ".File.Section");
      add(w, ".Position.Prev");
      add(w, ".PageMeta.WordCount");
      // Depends on layouts/_default/summary.html, which `run` writes for this case.
      add(w, "(.Render \"summary\")");
      add(w, "(.Site.Pages.Prev .)");
      add(w, "(.Site.Pages.Next .)");
      // These cases run with no author table, so the author of a page without a matching entry
      // must still have fields that format.
      add(w, "(.Author.DisplayName)");
      add(w, "(.Author.Social)");
    } else {
      for (const char* f : nodeFields) {
        // The terms index and the 404 page are not asked for a pager; the Paginator cases cover
        // the section, the home page and the term.
        if (std::string_view(f) == "Paginator" && w.output == kTerms.output) continue;
        if (std::string_view(f) == "Paginator" && w.output == k404.output) continue;
        add(w, std::string(".") + f);
      }
      if (w.output == kHome.output || w.output == kTerm.output || w.output == kSection.output) {
        // The outputs read are first pages, so Prev has no pager to give there and must still
        // format.
        for (const char* f : {"PageNumber", "URL", "Pages", "PageSize", "TotalPages",
                              "TotalNumberOfElements", "HasPrev", "Prev", "HasNext", "Next",
                              "First", "Last", "Pagers", "NumberOfElements"}) {
          add(w, std::string(".Paginator.") + f);
        }
      }
    }
  }
  return out;
}

// Every built-in layout that takes a page or a list node (the shortcodes run from content).
std::vector<Case> builtinCases() {
  // Gives 34 cases: seven layouts on six outputs are 42, less three for pagination.html and five
  // for disqus.html.
  std::vector<Case> out;
  for (const Where& w : kAll) {
    for (const char* name :
         {"disqus.html", "opengraph.html", "twitter_cards.html", "google_news.html", "schema.html",
          "google_analytics.html", "pagination.html"}) {
      // As a view, the name is compared by its text below.
      const std::string_view n = name;
      // The pager of lists, and the comments of pages (disqus reads page parameters).
      if (n == "pagination.html" &&
          (w.output == kPage.output || w.output == kTerms.output || w.output == k404.output)) {
        continue;
      }
      if (n == "disqus.html" && w.output != kPage.output) continue;
      // The "ok" behind the call is reached only if the built-in layout ran to its end; the markup
      // before it is not compared.
      out.push_back({std::string(w.output) + " _internal/" + name, w,
                     std::string("{{ template \"_internal/") + name + "\" . }}ok", ""});
    }
  }
  return out;
}

// Builds a whole site for each test. Sources lie in a real temporary folder, `dir_`, while the
// output goes to the in-memory `dest_`, where `run` reads it back. A test may change settings or
// content after SetUp, as the site is only built inside `run`.
class TemplateValues : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults(dir_.path());
    dest_ = std::make_shared<vfs::MemMapFs>();
    vornfs::SetDestinationFS(dest_);
    content(dir_);
  }
  void TearDown() override {
    // The destination and the settings are shared by the whole process, so what a test put there
    // must not reach the next one.
    vornfs::SetDestinationFS(nullptr);
    for (const char* k : {"social", "author", "menu", "Params"}) confreg::Set(k, Value::anyMap());
    for (const char* k : {"DisqusShortname", "GoogleAnalytics"}) confreg::Set(k, Value::string(""));
  }

  // Writes one partial per case and a layout per output that calls its cases in order, each
  // between "[[number]]" and "[[/number]]"; builds the site (with `authors` as the site's author
  // table) and checks every case, and that no layout failed.
  void run(const std::vector<Case>& cases, const AuthorList& authors = {}) {
    // Keyed by pointer, which is enough because a case's Where is a copy of one of the constants.
    std::map<const char*, std::string> layouts;
    // Gives each layout an entry even if no case uses it, because the loop that reads the outputs
    // expects all six files.
    for (const Where& w : kAll) layouts[w.layout] = "";
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string name = "c" + std::to_string(i) + ".html";
      dir_.write("layouts/partials/" + name, cases[i].text);
      const std::string n = std::to_string(i);
      // Case 0 on page A becomes {{ if eq .Title "A" }}[[0]]{{ partial "c0.html" . }}[[/0]]{{ end
      // }}. Other outputs of the same layout fail the guard and carry no markers.
      layouts[cases[i].where.layout] += std::string("{{ if ") + cases[i].where.guard + " }}[[" + n +
                                        "]]{{ partial \"" + name + "\" . }}[[/" + n +
                                        "]]{{ end }}\n";
    }
    for (const auto& [layout, text] : layouts) dir_.write(std::string("layouts/") + layout, text);
    // Serves the pages outside post, such as about.md. It prints the content, which the shortcode
    // test needs to find its markup.
    dir_.write("layouts/_default/single.html", "{{ .Title }}{{ .Content }}");
    dir_.write("layouts/_default/summary.html", "{{ .Title }}");
    // Opened before the site exists so that messages from reading the layouts are caught as well
    // as those from rendering.
    testing::LogCapture log;
    Site s;
    auto st = s.Process();
    ASSERT_TRUE(st.ok()) << st.error().message();
    // Has to stand before Render, which is when the layouts read the authors.
    s.Info.Authors = authors;
    st = s.Render();
    // Does not stop on a failure, so the cases below can still tell which template was at fault.
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
    std::map<std::string, std::map<size_t, std::string>> got;
    for (const Where& w : kAll) {
      auto text = vfs::ReadFile(*dest_, dir_.path() + "/public/" + w.output);
      ASSERT_TRUE(text.ok()) << w.output << "\n" << log.text();
      for (size_t i = 0; i < cases.size(); ++i) {
        // The brackets close the number, so the marker of case 1 does not match inside that of
        // case 11.
        const std::string open = "[[" + std::to_string(i) + "]]";
        const std::string close = "[[/" + std::to_string(i) + "]]";
        const size_t from = text->find(open);
        const size_t to = text->find(close);
        // Either the case belongs to another output, or its partial broke off before the closing
        // marker. Both leave no entry, and the check below reports it if this was the case's own
        // output.
        if (from == std::string::npos || to == std::string::npos) continue;
        // For "[[0]]ok[[/0]]", `from` is 0, the opening marker is 5 long and `to` is 7, which
        // leaves the two characters "ok".
        got[w.output][i] = text->substr(from + open.size(), to - from - open.size());
      }
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      auto& outs = got[c.where.output];
      auto it = outs.find(i);
      if (it == outs.end()) {
        // Records the failure and goes on, so one broken case does not hide the results of the
        // others.
        ADD_FAILURE() << c.id << ": not written\n"
                      << c.text << "\n"
                      << log.text() << "\n"
                      << vfs::ReadFile(*dest_, dir_.path() + "/public/" + c.where.output).value();
        continue;
      }
      const std::string want = c.want.empty() ? "ok" : c.want;
      if (c.want.empty()) {
        EXPECT_TRUE(it->second.ends_with("ok")) << c.id << ": " << it->second;
      } else {
        EXPECT_EQ(it->second, want) << c.id << "\n" << c.text;
      }
    }
    // A layout can fail and be logged while Render still returns ok, so the log is checked on its
    // own. The field message is looked for separately in case it is logged at another level.
    EXPECT_EQ(log.count("ERROR"), 0) << log.text();
    EXPECT_EQ(log.count("can't evaluate field"), 0) << log.text();
  }

  testkit::TempDir dir_;
  // Shared, because the output file system is handed to vornfs and read by the test as well.
  std::shared_ptr<vfs::MemMapFs> dest_;
};

TEST_F(TemplateValues, ListsThroughEveryFunctionThatTakesAList) { run(listCases()); }

TEST_F(TemplateValues, TablesThroughEveryFunctionThatTakesATable) { run(mapCases()); }

TEST_F(TemplateValues, MethodsOfTheListsAndTables) { run(methodCases()); }

TEST_F(TemplateValues, EveryFieldAndMethodIsReachable) { run(fieldCases()); }

// Uses the fixture's settings as they are: empty social, author and menu tables and no entry for
// "ann", though page A names her. The layouts have to cope with each of these being absent.
TEST_F(TemplateValues, BuiltInLayoutsRunWithoutAuthorsImagesOrSocialSettings) {
  run(builtinCases());
}

TEST_F(TemplateValues, BuiltInLayoutsRunWithAuthorsImagesAndSocialSettings) {
  confreg::Set("social", Value::anyMap({{Value::string("twitter"), Value::string("site")},
                                        {Value::string("twitter_domain"), Value::string("x.org")},
                                        {Value::string("facebook_admin"), Value::string("1")},
                                        {Value::string("GooglePlus"), Value::string("g")}}));
  confreg::Set("author", Value::anyMap({{Value::string("name"), Value::string("Ann")},
                                        {Value::string("email"), Value::string("a@x.org")}}));
  confreg::Set("DisqusShortname", Value::string("site"));
  // Adds `series` to the usual two taxonomies so that the series named in the rewritten a.md is
  // gathered.
  confreg::Set("Taxonomies",
               Value::anyMap({{Value::string("tag"), Value::string("tags")},
                              {Value::string("category"), Value::string("categories")},
                              {Value::string("series"), Value::string("series")}}));
  confreg::Set("GoogleAnalytics", Value::string("UA-1"));
  // Replaces the a.md written by SetUp. The title and the tag "go" must stay, because the guards
  // and output paths of kPage and kTerm rest on them.
  dir_.write("content/post/a.md",
             "+++\ntitle = \"A\"\ndate = \"2015-10-01\"\ntags = [\"go\", \"web\"]\n"
             "categories = [\"notes\"]\nmenu = \"main\"\nauthors = [\"ann\"]\n"
             "images = [\"/img/a.png\"]\nvideos = [\"/v/a.mp4\"]\nseries = [\"s\"]\n"
             "+++\nAlpha text.\n");
  Author ann;
  ann.DisplayName = "Ann";
  ann.Social = {{"twitter", "ann"}, {"facebook", "annf"}, {"googleplus", "anng"}};
  // The key "ann" has to match the page's `authors` entry for the layouts to find her name and
  // accounts.
  run(builtinCases(), {{"ann", ann}});
}

// Uses the built-in cases only as a way to build the site. The added page raises the page count to
// five, so the cases with fixed counts would not hold here, while these count nothing.
TEST_F(TemplateValues, BuiltInShortcodesRunInContent) {
  dir_.write("content/shortcodes.md",
             "+++\ntitle = \"Shortcodes\"\ndate = \"2015-09-02\"\n+++\n"
             "{{< figure src=\"/img/a.png\" title=\"A\" caption=\"C\" link=\"/a/\" >}}\n"
             "{{< youtube w7Ft2ymGmfc >}}\n{{< vimeo 146022717 >}}\n"
             "{{< gist vorn-docs 7896402 >}}\n"
             "{{< speakerdeck 4e8126e72d853c0060001f97 >}}\n"
             "[A]({{< ref \"post/a.md\" >}}) [B]({{< relref \"post/b.md\" >}})\n");
  run(builtinCases());
  // The page lies outside post, so it is written through _default/single.html, which puts out its
  // title and content.
  auto page = vfs::ReadFile(*dest_, dir_.path() + "/public/shortcodes/index.html");
  ASSERT_TRUE(page.ok());
  // The last two parts tell the link shortcodes apart: `ref` gives a full address with the host,
  // and `relref` only the path.
  for (const char* part : {"<figure", "youtube.com/embed/w7Ft2ymGmfc", "player.vimeo.com",
                           "gist.github.com/vorn-docs/7896402", "speakerdeck.com",
                           "href=\"http://example.org/post/a/\"", "href=\"/post/b/\""}) {
    EXPECT_NE(page->find(part), std::string::npos) << part << "\n" << *page;
  }
}

}  // namespace
}  // namespace vorn::vornlib
