// HTML facts shared by the layout compilers: doctype declarations by their
// short names and the void elements that take no end tag.
#pragma once

#include <string>
#include <string_view>

namespace vorn::markup {

// The declaration for a doctype name: "html" and "5" give "<!DOCTYPE html>", "xml" the XML
// declaration, "transitional", "strict", "frameset", "1.1", "basic" and "mobile" their XHTML
// doctypes; any other name N gives "<!DOCTYPE N>".
std::string doctype(std::string_view kind);

// Whether an element is void (written without an end tag).
bool isVoidElement(std::string_view tag);

}  // namespace vorn::markup
