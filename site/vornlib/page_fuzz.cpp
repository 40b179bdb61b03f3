// Arbitrary content files read into a page: front matter applied, paths,
// layouts, summary and counts computed. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "confreg/confreg.h"
#include "helpers/reader.h"
#include "vornlib/handlers.h"
#include "vornlib/site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  // The settings are shared by the whole process, so the static initialiser sets them on the first
  // input and later inputs reuse them.
  static bool once = [] {
    confreg::Set("DefaultExtension", value::Value::string("html"));
    confreg::Set("BaseURL", value::Value::string("http://example.com/"));
    return true;
  }();
  (void)once;
  // The input has no terminating zero and may contain zero bytes, so the text is built from
  // pointer and size.
  std::string text(reinterpret_cast<const char*>(data), size);
  // The path puts the page in section "post", the key of the pattern below, so the permalink calls
  // go through pattern expansion when the front matter gives no url.
  auto p = vornlib::Page::NewPage("post/fuzz.md").value();
  helpers::StringReader r(text);
  if (!p->ReadFrom(r).ok()) return 0;
  vornlib::SiteInfo info;
  info.BaseURL = "http://example.com/";
  info.Params = value::Value::anyMap();
  info.Permalinks.emplace("post", vornlib::PathPattern("/:year/:month/:slug/"));
  p->Site = &info;
  (void)p->TargetPath();
  (void)p->targetPathError();
  (void)p->Permalink();
  (void)p->RelPermalink();
  (void)p->layouts();
  (void)p->GetParam("tags");
  (void)p->Authors();
  (void)vornlib::pageMenus(*p);
  const vornlib::Handler* h = vornlib::FindHandler("md");
  (void)h->PageConvert(p, nullptr);
  p->setSummary();
  p->analyzePage();
  return 0;
}
