// Page files and front matter.
//
// A page file is: optional white space; optionally an HTML comment line that
// wraps the front matter; optionally a front-matter block (YAML between "---"
// lines, TOML between "+++" lines, or a JSON object); then the body, byte for
// byte. ReadFrom splits a file into those parts in one forward pass; the
// decoders turn a block (or a whole data or configuration file) into dynamic
// values, and the writers turn values back into front matter or a
// configuration file in any of the three notations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "codecs/codecs.h"
#include "value/value.h"

namespace vorn::parser {

inline constexpr std::string_view DosEnding = "\r\n";
inline constexpr std::string_view UnixEnding = "\n";

// What a decoder gives: the value (possibly partly filled) and the decoder's error, both.
using Decoded = codecs::Decoded;

using Decoder = std::function<Decoded(std::string_view)>;

// One front-matter notation.
struct FrontmatterType {
  std::string markstart;
  std::string markend;
  Decoder Parse;
  bool includeMark = false;  // the marks are part of the data (JSON)
};

// Canonical format name: "yaml"/"yml" give "yaml", "json"/"js" give "json", everything else
// (the empty name included) gives "toml". Compared lower-cased.
std::string FormatSanitize(std::string_view name);
// The lead character of a format name: '{' for json, '-' for yaml, '+' for everything else.
char FormatToLeadRune(std::string_view name);
// The notation for a lead character ('+', '-' or '{'); nothing for any other.
std::optional<FrontmatterType> DetectFrontMatter(char lead);

// The value written as a front-matter block, with its marks. Errors: "input was nil" (no
// value), "Unsupported Format provided" (another lead), or the encoder's error (a value the
// notation cannot represent); never partial output.
base::Result<std::string> InterfaceToFrontMatter(const value::Value& v, char lead);
// The value written as a configuration file (no marks; YAML ends with "...").
base::Result<std::string> InterfaceToConfig(const value::Value& v, char lead);

// Decoders. They accept a whole block, delimiters included, or a whole file without them.
// TOML and YAML give a map from strings to any values (never absent), JSON any value.
Decoded HandleTOMLMetaData(std::string_view data);
Decoded HandleYAMLMetaData(std::string_view data);
Decoded HandleJSONMetaData(std::string_view data);

// The result of reading a page file. Owned by the caller.
class Page {
 public:
  const std::string& Content() const { return content_; }
  const std::string& FrontMatter() const { return frontmatter_; }
  // Hand the parts over to their owner without a copy; the page is then empty.
  std::string TakeContent() { return std::move(content_); }
  std::string TakeFrontMatter() { return std::move(frontmatter_); }
  bool IsRenderable() const { return render_; }
  // The decoded front matter: absent with no error when there is none; otherwise the
  // decoder's value and error, both.
  Decoded Metadata() const;

 private:
  friend base::Result<Page> ReadFrom(std::string_view in);
  bool render_ = false;
  std::string frontmatter_;
  std::string content_;
};

// Splits a page file into front matter and body.
base::Result<Page> ReadFrom(std::string_view in);

}  // namespace vorn::parser
