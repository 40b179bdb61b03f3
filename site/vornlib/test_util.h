// Helpers shared by the vornlib tests.
#pragma once

#include "notelog/capture.h"

namespace vorn::vornlib::testing {

// notelog::LogCapture taking warnings and above unless told otherwise, as these tests expect.
struct LogCapture : notelog::LogCapture {
  explicit LogCapture(int level = notelog::LevelWarn) : notelog::LogCapture(level) {}
};

}  // namespace vorn::vornlib::testing
