#include "markup/markup.h"

#include <algorithm>
#include <iterator>

namespace vorn::markup {

std::string doctype(std::string_view kind) {
  if (kind == "html" || kind == "5") return "<!DOCTYPE html>";
  if (kind == "xml") return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
  if (kind == "transitional")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
  if (kind == "strict")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">";
  if (kind == "frameset")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Frameset//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-frameset.dtd\">";
  if (kind == "1.1")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">";
  if (kind == "basic")
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML Basic 1.1//EN\" "
           "\"http://www.w3.org/TR/xhtml-basic/xhtml-basic11.dtd\">";
  if (kind == "mobile")
    return "<!DOCTYPE html PUBLIC \"-//WAPFORUM//DTD XHTML Mobile 1.2//EN\" "
           "\"http://www.openmobilealliance.org/tech/DTD/xhtml-mobile12.dtd\">";
  std::string out = "<!DOCTYPE ";
  out += kind;
  out += '>';
  return out;
}

bool isVoidElement(std::string_view tag) {
  static const char* const kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                      "hr",    "img",    "input", "link", "meta",
                                      "param", "source", "track", "wbr",  "keygen"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

}  // namespace vorn::markup
