// The first record of a comma-separated text, for string-list flags.
#include "optset/internal.h"

namespace vorn::optset::internal {
namespace {

// Line-by-line reader: each line keeps its "\n" ("\r\n" is read as "\n"); the
// last line may have none, and a "\r" that ends the input is dropped.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  bool next(std::string& line) {
    if (rest_.empty()) return false;
    size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line.assign(rest_);
      rest_ = {};
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.assign(rest_.substr(0, nl + 1));
    rest_.remove_prefix(nl + 1);
    if (line.size() >= 2 && line[line.size() - 2] == '\r') {
      line.erase(line.size() - 2, 1);
    }
    return true;
  }

 private:
  std::string_view rest_;
};

size_t newlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

base::Error parseError(int line, size_t column, std::string_view reason) {
  return base::Error("parse error on line " + std::to_string(line) + ", column " +
                     std::to_string(column) + ": " + std::string(reason));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted field";

}  // namespace

base::Result<std::vector<std::string>> readFirstCSVRecord(std::string_view text) {
  LineReader reader(text);
  std::string buffer;
  int lineNo = 0;
  // Blank lines before the record are skipped; nothing else gives the end of input.
  for (;;) {
    if (!reader.next(buffer)) return base::Error("EOF");
    ++lineNo;
    if (buffer.size() != newlineLength(buffer)) break;
  }
  std::vector<std::string> record;
  std::string_view line = buffer;
  size_t column = 1;  // 1-based byte column of line[0]
  for (;;) {
    if (line.empty() || line[0] != '"') {
      // A field without quotes runs to the next comma or the line end.
      size_t comma = line.find(',');
      std::string_view field = comma == std::string_view::npos
                                   ? line.substr(0, line.size() - newlineLength(line))
                                   : line.substr(0, comma);
      if (size_t q = field.find('"'); q != std::string_view::npos) {
        return parseError(lineNo, column + q, kBareQuote);
      }
      record.emplace_back(field);
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      column += comma + 1;
      continue;
    }
    // A quoted field runs to its closing quote, across lines if need be.
    std::string field;
    line.remove_prefix(1);
    column += 1;
    bool fieldDone = false;
    bool recordDone = false;
    while (!fieldDone) {
      size_t q = line.find('"');
      if (q != std::string_view::npos) {
        field.append(line.substr(0, q));
        line.remove_prefix(q + 1);
        column += q + 1;
        if (!line.empty() && line[0] == '"') {
          field += '"';
          line.remove_prefix(1);
          column += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          column += 1;
          fieldDone = true;
        } else if (line.size() == newlineLength(line)) {
          fieldDone = true;
          recordDone = true;
        } else {
          return parseError(lineNo, column, kQuote);
        }
      } else if (!line.empty()) {
        field.append(line);
        column += line.size();
        // The record goes on on the next line; the buffer is reused, so the
        // view is taken again.
        if (!reader.next(buffer)) {
          return parseError(lineNo, column, kQuote);
        }
        ++lineNo;
        column = 1;
        line = buffer;
      } else {
        return parseError(lineNo, column, kQuote);
      }
    }
    record.push_back(std::move(field));
    if (recordDone) break;
  }
  return record;
}

}  // namespace vorn::optset::internal
