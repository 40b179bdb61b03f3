// Helpers shared by the vornlib tests.
#pragma once

#include <memory>
#include <string>

#include "notelog/notelog.h"

namespace vorn::vornlib::testing {

// Collects the log lines at or above `level` that reach the terminal, for its lifetime.
class LogCapture {
 public:
  explicit LogCapture(int level = notelog::LevelWarn)
      : h_(std::make_shared<notelog::MemoryHandle>()), old_(notelog::StdoutThreshold()) {
    notelog::SetStdoutThreshold(level);
    notelog::SetOutHandle(h_);
  }
  ~LogCapture() {
    notelog::SetOutHandle(nullptr);
    notelog::SetStdoutThreshold(old_);
  }
  std::string text() const { return h_->text(); }
  void clear() { h_->clear(); }

 private:
  std::shared_ptr<notelog::MemoryHandle> h_;
  int old_;
};

}  // namespace vorn::vornlib::testing
