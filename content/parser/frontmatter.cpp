// The three front-matter notations: their marks, decoders and writers.
#include <cctype>

#include "base/ascii.h"
#include "codecs/codecs.h"
#include "parser/parser.h"

namespace vorn::parser {

using value::Value;

namespace {

base::Result<std::string> writeValue(const Value& v, char lead, bool config) {
  if (v.absent() || v.isNull()) return base::Error("input was nil");
  switch (lead) {
    case '-': {
      auto y = codecs::EncodeYAML(v);
      if (!y.ok()) return y;
      if (config) return y.value() + "...";
      return "---\n" + y.value() + "---\n";
    }
    case '+': {
      auto t = codecs::EncodeTOML(v);
      if (!t.ok()) return t;
      if (config) return t;
      return "+++\n" + t.value() + "\n+++\n";
    }
    case '{': {
      auto j = codecs::EncodeJSONStrict(v, "   ");
      if (!j.ok()) return j;
      return j.value() + "\n";
    }
    default:
      return base::Error("Unsupported Format provided");
  }
}

}  // namespace

Decoded HandleYAMLMetaData(std::string_view data) { return codecs::DecodeYAML(data); }

namespace {

// The length of a "+++" delimiter line at `at` (spaces and CR allowed before its LF, or the end
// of the data), or 0 when the line there is something else.
size_t tomlDelimiterLine(std::string_view data, size_t at) {
  if (data.compare(at, 3, "+++") != 0) return 0;
  size_t i = at + 3;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\r')) ++i;
  if (i == data.size()) return i - at;
  return data[i] == '\n' ? i + 1 - at : 0;
}

}  // namespace

// Only the delimiter lines go (they become empty lines, so the reader's line numbers stay those
// of the block): a "+++" inside a value is data.
Decoded HandleTOMLMetaData(std::string_view data) {
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size();) {
    if (size_t n = (i == 0 || data[i - 1] == '\n') ? tomlDelimiterLine(data, i) : 0) {
      if (data[i + n - 1] == '\n') text.push_back('\n');
      i += n;
    } else {
      text.push_back(data[i++]);
    }
  }
  return codecs::DecodeTOML(text);
}

Decoded HandleJSONMetaData(std::string_view data) { return codecs::DecodeJSON(data); }

std::string FormatSanitize(std::string_view name) {
  std::string n = base::AsciiLower(name);
  if (n == "yaml" || n == "yml") return "yaml";
  if (n == "json" || n == "js") return "json";
  return "toml";
}

char FormatToLeadRune(std::string_view name) {
  std::string n = FormatSanitize(name);
  if (n == "json") return '{';
  if (n == "yaml") return '-';
  return '+';
}

std::optional<FrontmatterType> DetectFrontMatter(char lead) {
  switch (lead) {
    case '+':
      return FrontmatterType{"+++", "+++", HandleTOMLMetaData, false};
    case '-':
      return FrontmatterType{"---", "---", HandleYAMLMetaData, false};
    case '{':
      return FrontmatterType{"{", "}", HandleJSONMetaData, true};
    default:
      return std::nullopt;
  }
}

base::Result<std::string> InterfaceToFrontMatter(const Value& v, char lead) {
  return writeValue(v, lead, false);
}

base::Result<std::string> InterfaceToConfig(const Value& v, char lead) {
  return writeValue(v, lead, true);
}

}  // namespace vorn::parser
