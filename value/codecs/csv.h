// CSV (RFC 4180) with a one-byte separator: records read one at a time.
//
// A field may be enclosed in double quotes, inside which a doubled quote is
// one quote and separators and line breaks are data; a quote in a field that
// is not enclosed, or after the closing quote, is an error. White space at the
// start of a field stays; there are no comment lines; "\r\n" reads as "\n" and
// a "\r" that ends the input is dropped; empty lines are skipped. Errors read
// "parse error on line %d, column %d: <reason>" (1-based byte columns).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vorn::codecs {

class CSVReader {
 public:
  CSVReader(std::string_view text, char sep) : rest_(text), sep_(sep) {}

  // The next record, or nothing at the end of the input.
  base::Result<std::optional<std::vector<std::string>>> Next();
  // The line the last record read ended on.
  int Line() const { return line_; }

 private:
  bool nextLine(std::string& line);

  std::string_view rest_;
  char sep_;
  int line_ = 0;
  std::string buffer_;
};

// Every record of the text; each must have as many fields as the first
// ("record on line %d: wrong number of fields").
base::Result<std::vector<std::vector<std::string>>> DecodeCSV(std::string_view text, char sep);

}  // namespace vorn::codecs
