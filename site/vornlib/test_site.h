// Settings and page helpers shared by the module's tests.
#pragma once

#include <string>

#include "confreg/confreg.h"
#include "helpers/reader.h"
#include "vornlib/page.h"

namespace vorn::vornlib::testing {

inline void set(const char* key, value::Value v) { confreg::Set(key, std::move(v)); }
inline void set(const char* key, const char* s) { confreg::Set(key, value::Value::string(s)); }
inline void set(const char* key, bool b) { confreg::Set(key, value::Value::boolean(b)); }

// The defaults a build relies on, as the command layer sets them.
inline void siteDefaults() {
  set("DefaultExtension", "html");
  set("BaseURL", "http://example.com/");
  set("UglyURLs", false);
  set("CanonifyURLs", false);
  set("BuildDrafts", false);
  set("BuildFuture", false);
  set("RSSUri", "index.xml");
  set("ContentDir", "content");
  set("LayoutDir", "layouts");
  set("StaticDir", "static");
  set("DataDir", "data");
  set("PublishDir", "public");
  set("Permalinks", value::Value::anyMap());
  set("theme", "");
}

// The settings start-up gives a whole build, with the site's root at dir.
inline void buildDefaults(const std::string& dir, const char* title) {
  set("WorkingDir", dir.c_str());
  set("ContentDir", "content");
  set("LayoutDir", "layouts");
  set("StaticDir", "static");
  set("DataDir", "data");
  set("PublishDir", "public");
  set("BaseURL", "http://example.org/");
  set("theme", "");
  set("RSSUri", "index.xml");
  set("PaginatePath", "page");
  set("DefaultExtension", "html");
  set("Title", title);
  set("Paginate", value::Value::integer(2));
  set("Taxonomies", value::Value::anyMap(
                        {{value::Value::string("tag"), value::Value::string("tags")},
                         {value::Value::string("category"), value::Value::string("categories")}}));
  for (const char* k : {"UglyURLs", "CanonifyURLs", "RelativeURLs", "BuildDrafts", "BuildFuture",
                        "DisableRSS", "DisableSitemap", "PreserveTaxonomyNames", "watch",
                        "DisablePathToLower", "RemovePathAccents", "HasCJKLanguage"}) {
    set(k, false);
  }
  set("PluralizeListTitles", true);
}

// A page read from text, as a page handler reads it.
inline PagePtr readPage(const std::string& path, const std::string& text,
                        base::Status* status = nullptr) {
  PagePtr p = Page::NewPage(path).value();
  helpers::StringReader r(text);
  auto n = p->ReadFrom(r);
  if (status) *status = n.ok() ? base::Status() : base::Status(n.error());
  return p;
}

}  // namespace vorn::vornlib::testing
