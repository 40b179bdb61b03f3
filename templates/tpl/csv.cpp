// CSV documents (RFC 4180) for getCSV.
#include "tpl/data.h"

#include <optional>
#include <vector>

namespace vorn::tpl {

using value::Value;

namespace {

// Reads records one at a time. Each physical line is copied into buf_ and parsed through a view
// that shrinks from the front, so the view is valid only until the next readLine, and field text
// must be copied out before that.
class CSVReader {
 public:
  CSVReader(std::string_view in, char sep) : in_(in), sep_(sep) {}

  // One record, or nothing at the end of the input.
  base::Result<std::optional<std::vector<std::string>>> next() {
    std::string_view line;
    // Skips blank lines between records. A line of spaces is not blank and becomes a record with
    // one field.
    do {
      if (!readLine(line)) return std::optional<std::vector<std::string>>();
    } while (line == "\n");
    std::vector<std::string> fields;
    size_t column = 1;  // 1-based byte column of line's start within its physical line
    for (;;) {
      std::string field;
      if (line.empty() || line.front() != '"') {
        // The line still ends in "\n", which is dropped from the last field. For "a," the rest
        // after the separator is just "\n", so the record ends with an empty second field.
        size_t end = line.find(sep_);
        std::string_view raw =
            end == std::string_view::npos ? line.substr(0, line.size() - 1) : line.substr(0, end);
        size_t quote = raw.find('"');
        if (quote != std::string_view::npos)
          return parseError(line_, column + quote, "bare \" in non-quoted-field");
        fields.emplace_back(raw);
        if (end == std::string_view::npos) break;
        line.remove_prefix(end + 1);
        column += end + 1;
        continue;
      }
      // A quoted field, possibly over several lines.
      line.remove_prefix(1);
      column += 1;
      bool recordDone = false;
      for (;;) {
        size_t quote = line.find('"');
        if (quote != std::string_view::npos) {
          field.append(line.substr(0, quote));
          line.remove_prefix(quote + 1);
          column += quote + 1;
          // A doubled quote stands for one quote character and the field goes on.
          if (!line.empty() && line.front() == '"') {
            field.push_back('"');
            line.remove_prefix(1);
            column += 1;
          } else if (!line.empty() && line.front() == sep_) {
            line.remove_prefix(1);
            column += 1;
            break;
          } else if (line == "\n" || line.empty()) {
            recordDone = true;
            break;
          } else {
            // column is already past the closing quote, so one is taken off: for "a"b it is 4 here
            // and the error names column 3.
            return parseError(line_, column - 1, "extraneous \" in field");
          }
        } else {
          // No closing quote on this line, so the field takes the rest with its line break and
          // continues on the next line. Input that ends inside the quotes is an error.
          field.append(line);
          if (!readLine(line))
            return parseError(line_, column + field.size(), "extraneous \" in field");
          column = 1;
        }
      }
      fields.push_back(std::move(field));
      if (recordDone) break;
    }
    return std::optional<std::vector<std::string>>(std::move(fields));
  }

  int line() const { return line_; }

 private:
  // The next physical line with a final "\n" ("\r\n" normalised); false at the end.
  bool readLine(std::string_view& line) {
    if (pos_ >= in_.size()) return false;
    size_t nl = in_.find('\n', pos_);
    std::string_view raw =
        nl == std::string_view::npos ? in_.substr(pos_) : in_.substr(pos_, nl - pos_);
    // After a final newline pos_ equals the input size, so "a\n" gives one line and no empty one
    // after it.
    pos_ = nl == std::string_view::npos ? in_.size() : nl + 1;
    ++line_;
    if (!raw.empty() && raw.back() == '\r' && nl != std::string_view::npos) raw.remove_suffix(1);
    buf_.assign(raw);
    // Added even if the input's last line lacks it, because next() relies on it to find the end of
    // a record.
    buf_.push_back('\n');
    line = buf_;
    return true;
  }

  static base::Error parseError(int line, size_t column, const char* reason) {
    return base::Error("line " + std::to_string(line) + ", column " + std::to_string(column) +
                       ": " + reason);
  }

  std::string_view in_;
  char sep_;
  size_t pos_ = 0;
  int line_ = 0;
  std::string buf_;
};

}  // namespace

base::Result<Value> parseCSV(std::string_view content, std::string_view sep) {
  if (sep.size() != 1) return base::Error("Incorrect length of csv separator: " + std::string(sep));
  char rSep = sep[0];
  // Quotes and line breaks already have a meaning to the reader and cannot also separate fields.
  if (rSep == '"' || rSep == '\r' || rSep == '\n')
    return base::Error("invalid field or comment delimiter");
  CSVReader reader(content, rSep);
  const value::Type* recordType = value::listOf(value::stringType());
  std::vector<Value> records;
  size_t fieldsPerRecord = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(auto record, reader.next());
    if (!record) break;
    if (records.empty()) {
      fieldsPerRecord = record->size();
    } else if (record->size() != fieldsPerRecord) {
      return base::Error("line " + std::to_string(reader.line()) +
                         ", column 0: wrong number of fields in line");
    }
    records.push_back(Value::stringList(*record));
  }
  return Value::list(value::listOf(recordType), std::move(records));
}

}  // namespace vorn::tpl
