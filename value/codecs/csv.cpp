#include "codecs/csv.h"

namespace vorn::codecs {
namespace {

size_t newlineLength(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

base::Error parseError(int line, size_t column, std::string_view reason) {
  return base::Error("parse error on line " + std::to_string(line) + ", column " +
                     std::to_string(column) + ": " + std::string(reason));
}

constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted field";

}  // namespace

// Each line keeps its "\n" ("\r\n" is read as "\n"); the last line may have
// none, and a "\r" that ends the input is dropped.
bool CSVReader::nextLine(std::string& line) {
  if (rest_.empty()) return false;
  ++line_;
  size_t nl = rest_.find('\n');
  if (nl == std::string_view::npos) {
    line.assign(rest_);
    rest_ = {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  line.assign(rest_.substr(0, nl + 1));
  rest_.remove_prefix(nl + 1);
  if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
  return true;
}

base::Result<std::optional<std::vector<std::string>>> CSVReader::Next() {
  // Blank lines before the record are skipped.
  for (;;) {
    if (!nextLine(buffer_)) return std::optional<std::vector<std::string>>();
    if (buffer_.size() != newlineLength(buffer_)) break;
  }
  std::vector<std::string> record;
  std::string_view line = buffer_;
  size_t column = 1;  // 1-based byte column of line[0]
  for (;;) {
    if (line.empty() || line[0] != '"') {
      // A field without quotes runs to the next separator or the line end.
      size_t sep = line.find(sep_);
      std::string_view field = sep == std::string_view::npos
                                   ? line.substr(0, line.size() - newlineLength(line))
                                   : line.substr(0, sep);
      if (size_t q = field.find('"'); q != std::string_view::npos) {
        return parseError(line_, column + q, kBareQuote);
      }
      record.emplace_back(field);
      if (sep == std::string_view::npos) break;
      line.remove_prefix(sep + 1);
      column += sep + 1;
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
        } else if (!line.empty() && line[0] == sep_) {
          line.remove_prefix(1);
          column += 1;
          fieldDone = true;
        } else if (line.size() == newlineLength(line)) {
          fieldDone = true;
          recordDone = true;
        } else {
          return parseError(line_, column, kQuote);
        }
      } else if (!line.empty()) {
        field.append(line);
        column += line.size();
        // The record goes on on the next line; the buffer is reused, so the
        // view is taken again.
        if (!nextLine(buffer_)) return parseError(line_, column, kQuote);
        column = 1;
        line = buffer_;
      } else {
        return parseError(line_, column, kQuote);
      }
    }
    record.push_back(std::move(field));
    if (recordDone) break;
  }
  return std::optional<std::vector<std::string>>(std::move(record));
}

base::Result<std::vector<std::vector<std::string>>> DecodeCSV(std::string_view text, char sep) {
  CSVReader reader(text, sep);
  std::vector<std::vector<std::string>> records;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(auto record, reader.Next());
    if (!record) break;
    if (!records.empty() && record->size() != records.front().size()) {
      return base::Error("record on line " + std::to_string(reader.Line()) +
                         ": wrong number of fields");
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vorn::codecs
