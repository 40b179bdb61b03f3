// JSON documents for getJSON.
#include "tpl/data.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace vorn::tpl {

using value::Value;

namespace {

// Turns JSON text into dynamic values. decodeJSON lets the nlohmann parser drive a ValueBuilder
// event by event: opening a container pushes a frame, and scalars and finished containers go
// through add into the innermost frame, or become the root when no frame is open. A handler that
// returns false stops the parse, and its message is kept for decodeJSON to report. A builder holds
// the state of a single document, so decodeJSON makes a new one per call.
constexpr size_t kMaxJSONDepth = 10000;

// Builds dynamic values straight from the parser's events, without recursion.
class ValueBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(json::number_integer_t n) {
    // Integers become doubles like other numbers, so beyond 2^53 they may round: 9007199254740993
    // turns into 9007199254740992.
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_unsigned(json::number_unsigned_t n) {
    return add(Value::float64(static_cast<double>(n)));
  }
  bool number_float(json::number_float_t f, const std::string& text) {
    if (!std::isfinite(f)) return fail("number " + text + " is out of range");
    return add(Value::float64(f));
  }
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  bool binary(json::binary_t&) { return fail("unexpected binary value"); }
  bool start_object(size_t) { return open(true); }
  bool key(std::string& k) {
    // The key waits in the object's frame until its value arrives. A nested container gets a frame
    // of its own, so the outer key survives until close adds the result.
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      size_t end = what.find("] ");
      if (end != std::string::npos) what.erase(0, end + 2);
    }
    return fail(what);
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::vector<Value> items;
    value::MapEntries entries;
    std::string key;
  };

  bool fail(std::string message) {
    // The first message wins, so a later failure cannot hide the cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().object) {
      // A repeated key keeps its last value: {"a":1,"a":2} gives 2.
      stack_.back().entries.insert_or_assign(Value::string(std::move(stack_.back().key)),
                                             std::move(v));
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }
  bool open(bool object) {
    // Checked before the push, so 10000 nested containers are accepted and the next one fails.
    if (stack_.size() >= kMaxJSONDepth) return fail("exceeded max depth");
    stack_.emplace_back();
    stack_.back().object = object;
    return true;
  }
  bool close() {
    // The frame has to leave the stack before add runs, because add must see the parent on top, or
    // an empty stack for the root.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return add(f.object ? Value::anyMap(std::move(f.entries)) : Value::anyList(std::move(f.items)));
  }

  std::vector<Frame> stack_;
  Value root_;
  std::string error_;
};

}  // namespace

base::Result<Value> decodeJSON(std::string_view content) {
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(content.data(), content.data() + content.size(), &builder);
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
  if (!ok) return base::Error(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take();
}

}  // namespace vorn::tpl
