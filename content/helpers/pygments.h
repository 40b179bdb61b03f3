// Syntax highlighting through the external program `pygmentize`, with a
// disk cache in the "CacheDir" directory: one file per distinct (code,
// language, options), named "pygments-" + the SHA-1 of the three, holding
// the final HTML. Highlighting never fails: when anything goes wrong it
// logs and returns the code HTML-escaped (safe to insert as markup).
//
// Options are comma-separated key=value pairs; keys (matched in any case)
// are style, encoding, noclasses, hl_lines, linenos, classprefix and
// startinline. Sources, in rising priority: the setting "PygmentsOptions",
// the settings "PygmentsStyle" and "PygmentsUseClasses", and the call's
// option text. "encoding" defaults to utf8.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vorn::helpers {

// Whether `pygmentize` is found in $PATH (searched on every call).
bool HasPygments();

// Highlighted HTML of code in language lang ("" lets the program guess).
// On failure: the code HTML-escaped.
std::string Highlight(std::string_view code, std::string_view lang, std::string_view optsStr);

// The same, but nothing on failure (the caller picks its own fallback).
std::optional<std::string> TryHighlight(std::string_view code, std::string_view lang,
                                        std::string_view optsStr);

using PygmentsOptions = std::map<std::string, std::string>;

// The canonical option text ("encoding=utf8,noclasses=true,style=monokai").
base::Result<std::string> parsePygmentsOpts(std::string_view in);
base::Result<PygmentsOptions> parseDefaultPygmentsOpts();
// Adds the pairs of the text to the map; "invalid Pygments option: <key>".
base::Status parseOptions(PygmentsOptions& options, std::string_view in);
std::string createOptionsString(const PygmentsOptions& options);

}  // namespace vorn::helpers
