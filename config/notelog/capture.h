// Collects what the loggers print to the terminal destination while it lives
// (for tests): lines at `threshold` and above; the previous destination
// (standard output) and threshold come back afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "notelog/notelog.h"

namespace vorn::notelog {

class LogCapture {
 public:
  explicit LogCapture(int threshold = LevelTrace)
      : handle_(std::make_shared<MemoryHandle>()), saved_(StdoutThreshold()) {
    SetOutHandle(handle_);
    SetStdoutThreshold(threshold);
  }
  ~LogCapture() {
    SetStdoutThreshold(saved_);
    SetOutHandle(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return handle_->text(); }
  void clear() { handle_->clear(); }
  // How many times `part` appears in what was printed.
  int count(std::string_view part) const {
    const std::string t = text();
    int n = 0;
    for (size_t at = t.find(part); !part.empty() && at != std::string::npos;
         at = t.find(part, at + part.size())) {
      ++n;
    }
    return n;
  }

 private:
  std::shared_ptr<MemoryHandle> handle_;
  int saved_;
};

}  // namespace vorn::notelog
